#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodNavBarButton.h"
#include "app/history/MoodGalleryDelegate.h"
#include "app/recording/MoodTaggedTextView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

class MoodRecord;

// The photos of entries, full screen, one page per entry, paged sideways. The few page views of its file are
// reused as the user pages; the entry on screen and up to two on each side hold their pictures. It keeps its
// entries' identifiers and finds them again after every save, merge or restore: entries gone, or whose photo
// went, leave; with none left the gallery closes.
class MoodGalleryViewController : public MoodViewController,
                                  public ui::ScrollViewDelegate,
                                  public MoodTaggedTextViewDelegate {
public:
    explicit MoodGalleryViewController(const std::string& nibName = "MoodGalleryViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodGalleryViewController() override;

    const std::vector<std::shared_ptr<MoodRecord>>& moodRecords() const { return moodRecords_; }
    void setMoodRecords(std::vector<std::shared_ptr<MoodRecord>> records);
    int64_t currentRecord() const { return currentRecord_; }
    void setCurrentRecord(int64_t index);
    std::shared_ptr<MoodGalleryDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MoodGalleryDelegate> delegate);
    std::shared_ptr<MoodRecord> selectedMoodRecord() const;
    void propagateSelectionToDelegate();

    void dismiss();
    void chooseAction();
    void taggedTextView(MoodTaggedTextView& view, const std::string& tag) override;
    bool bottomViewHidden() const { return bottomViewHidden_; }
    void setBottomViewHidden(bool hidden, bool animated = false);
    void toggleBottomViewHidden() { setBottomViewHidden(!bottomViewHidden_, true); }

    void updateViews();
    void scrollToCurrentRecord();
    void updatePhotoViewsWithRadius(int64_t radius);
    void markViewsForReuse();
    void requireViewForIndex(int64_t index);
    // "MVNImageSaved": a loaded page showing that file reads it again.
    void updateImage(const std::string& fileName);
    // Finds the entries again by their identifiers (after a save, merge or restore).
    void refetchRecords();

    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    const std::map<int64_t, std::shared_ptr<ui::ImageView>>& viewsForRecordIndices() const { return viewsForRecordIndices_; }
    const std::vector<std::shared_ptr<ui::ImageView>>& reusableViews() const { return reusableViews_; }
    const std::map<int64_t, std::string>& imageNameWithIndexDict() const { return imageNameWithIndexDict_; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::vector<std::shared_ptr<ui::ImageView>>& photoViews() const { return photoViews_; }
    const std::shared_ptr<ui::View>& topBarBackgroundView() const { return topBarBackgroundView_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Label>& dateLabel() const { return dateLabel_; }
    const std::shared_ptr<ui::Label>& editedLabel() const { return editedLabel_; }
    const std::shared_ptr<MoodTaggedTextView>& taggedTextView() const { return taggedTextView_; }
    const std::shared_ptr<ui::View>& bottomView() const { return bottomView_; }
    const std::shared_ptr<MoodBarBackButton>& backButton() const { return backButton_; }
    // The spinner of a page view (null before the gallery has appeared).
    static std::shared_ptr<ui::View> activityIndicatorOf(const ui::View& page);

private:
    void showPicture(const std::shared_ptr<ui::ImageView>& page, const graphics::Image& image);
    void releaseAllPages();

    std::vector<std::shared_ptr<MoodRecord>> moodRecords_;
    std::vector<std::string> identifiers_;
    int64_t currentRecord_ = 0;
    std::weak_ptr<MoodGalleryDelegate> delegate_;
    std::map<int64_t, std::shared_ptr<ui::ImageView>> viewsForRecordIndices_;
    std::vector<std::shared_ptr<ui::ImageView>> reusableViews_;
    std::map<int64_t, std::string> imageNameWithIndexDict_;
    bool bottomViewHidden_ = false;
    std::vector<foundation::NotificationObserver> observers_;

    std::shared_ptr<ui::ScrollView> scrollView_;
    std::vector<std::shared_ptr<ui::ImageView>> photoViews_;
    std::shared_ptr<ui::View> topBarBackgroundView_, bottomView_, shadowImageView_;
    std::shared_ptr<ui::Label> titleLabel_, dateLabel_, editedLabel_;
    std::shared_ptr<MoodBarBackButton> backButton_;
    std::shared_ptr<MoodNavBarButton> shareButton_;
    std::shared_ptr<MoodTaggedTextView> taggedTextView_;
};
