#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/core/controls/MoodNavBarButton.h"
#include "app/history/MoodHistoryViewController.h"
#include "platform/data/ObjectID.h"
#include "platform/foundation/Date.h"

class MoodTag;

// What the histories of one tag and of one day share: the list mode of the History with their own predicate,
// title bar, layout, share sheet (Edit only) and the period panel alone.
class MoodNarrowHistoryViewController : public MoodHistoryViewController {
public:
    using MoodHistoryViewController::MoodHistoryViewController;

    // Edit only.
    int64_t shareActionChoice() const override { return 2; }
    bool keepsListBySaves() const override { return false; }
    void invalidate() override;
    virtual void updateTagViews() = 0;
    void layoutTitle();
    void layoutControls() override;
    void dismiss();
    std::string titleForMoodGallery() override;
    void filterButtonClicked() override;
    void filterDoneClicked() override;
    void filterResetClicked() override;
    void adjustDatePicker() override;
    void backgroundClicked() { backgroundClick(); }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // The four values of the layout by phone: bar width per level, grid shift, detail and bar list heights.
    struct Layout {
        double widthPerLevel, gridShift, scrollHeight, historyHeight;
    };
    virtual Layout layoutForDevice() const = 0;
    static Layout deviceLayout(bool tagHistory);

    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<ui::ImageView>& contentSnapshotImageView() const { return contentSnapshotImageView_; }
    const std::shared_ptr<MoodNavBarBackButton>& backButton() const { return backButton_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::View>& topBarBackgroundView() const { return topBarBackgroundView_; }

protected:
    // The title's text, measured for its placement.
    virtual std::string titleText() = 0;
    // Records within [start of the first day, start of the day after the last) of the period, else of `fallback`.
    data::PredicatePtr periodPredicate(const std::optional<foundation::Date>& fallback, const std::string& extra,
                                       const std::vector<data::PredicateArgument>& extraArguments);
    void setOwnFilterImage(bool filtered);
    // The screen leaves the stack: at once when on top, else when it next appears.
    void popWhenPossible();

    std::shared_ptr<ui::View> contentView_, topBarBackgroundView_, shadowImageView_;
    std::shared_ptr<ui::ImageView> contentSnapshotImageView_, historyScrollSeparator_;
    std::shared_ptr<MoodNavBarBackButton> backButton_;
    std::shared_ptr<ui::Label> titleLabel_;
    bool popPending_ = false;
};

// The history of one tag. It keeps the tag's object ID and name and finds the tag again at each refresh:
// by the ID, so a renamed tag keeps its history, and by the name once that object is gone (or after a
// restore), so a tag of a replaced store is never read; when neither finds one, the screen leaves.
class MoodTagHistoryViewController : public MoodNarrowHistoryViewController {
public:
    explicit MoodTagHistoryViewController(const std::string& nibName = "MoodTagHistoryViewController",
                                          std::shared_ptr<foundation::Bundle> bundle = nullptr);
    const std::shared_ptr<MoodTag>& moodTag() const { return moodTag_; }
    const std::optional<std::string>& moodTagName() const { return tagName_; }
    // Another tag selects nothing and refreshes; the same one changes nothing.
    void setMoodTag(std::shared_ptr<MoodTag> tag);

    data::PredicatePtr recordsFilterPredicate() override;
    void invalidate() override;
    void updateTagViews() override;
    void taggedTextViewDidSelectTag(const std::string& tagName) override;
    Layout layoutForDevice() const override;
    void viewWillAppear(bool animated) override;

protected:
    std::string titleText() override;

private:
    // The tag in the current store: the kept object, else the kept name's; false when there is none.
    bool resolveTag();
    std::shared_ptr<MoodTag> tagOfKeptID();

    std::shared_ptr<MoodTag> moodTag_;
    std::optional<std::string> tagName_;
    data::ObjectID tagID_;
};

// The history of one day (a day start, set by the opener).
class MoodDateHistoryViewController : public MoodNarrowHistoryViewController {
public:
    explicit MoodDateHistoryViewController(const std::string& nibName = "MoodDateHistoryViewController",
                                           std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodNarrowHistoryViewController(nibName, std::move(bundle)) {}
    const std::optional<foundation::Date>& date() const { return date_; }
    void setDate(std::optional<foundation::Date> date) { date_ = date; }

    data::PredicatePtr recordsFilterPredicate() override;
    void updateTagViews() override;
    void taggedTextViewDidSelectTag(const std::string& tagName) override { (void)tagName; }
    Layout layoutForDevice() const override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

protected:
    std::string titleText() override;

private:
    std::optional<foundation::Date> date_;
};
