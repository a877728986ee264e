#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"

class MoodAppDelegate;
class MoodTag;

class MoodSelectTagDelegate {
public:
    virtual ~MoodSelectTagDelegate() = default;
    virtual void selectionCompleatedWithSet(const std::vector<std::shared_ptr<MoodTag>>& tags) = 0;
};

// A row of the map's tag list, from the file "MoodSelectTagCell" (reuse identifier "TagCell").
class MoodSelectTagCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "TagCell";
    explicit MoodSelectTagCell(const graphics::Rect& frame = graphics::Rect(0, 0, 320, 44));
    // The first object of the interface file, or a plain row when it cannot be read.
    static std::shared_ptr<MoodSelectTagCell> make();
    // The background picture "moodAlarmCell7" over the row's bounds.
    void awakeFromNib();
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }

private:
    std::shared_ptr<ui::Label> textLabel_;
    std::shared_ptr<ui::ImageView> backgroundImageView_;
};

// The tags of the diary in name order, narrowed by the search bar; ticks mark the chosen ones. Leaving the
// screen reports the chosen set (which may be empty) to the delegate. One visit per screen.
class MoodSelectTagViewController : public MoodViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ui::SearchBarDelegate {
public:
    explicit MoodSelectTagViewController(const std::string& nibName = "MoodSelectTagViewController",
                                         std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didMoveToParentViewController(ui::ViewController* parent) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void fillTagArrayWithString(const std::optional<std::string>& text);
    void setSelectedTags(std::vector<std::shared_ptr<MoodTag>> tags) { selectedTags_ = std::move(tags); }
    const std::vector<std::shared_ptr<MoodTag>>& selectedTags() const { return selectedTags_; }
    const std::vector<std::shared_ptr<MoodTag>>& tagArray() const { return tagArray_; }
    void setDelegate(std::weak_ptr<MoodSelectTagDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::SearchBar>& searchBar() const { return searchBar_; }
    void back();

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void searchBarTextDidChange(ui::SearchBar& searchBar, const std::string& text) override;

private:
    bool isSelected(const std::shared_ptr<MoodTag>& tag) const;
    std::shared_ptr<MoodAppDelegate> appDelegate_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::SearchBar> searchBar_;
    std::vector<std::shared_ptr<MoodTag>> tagArray_, selectedTags_;
    std::weak_ptr<MoodSelectTagDelegate> delegate_;
    bool reported_ = false;
};
