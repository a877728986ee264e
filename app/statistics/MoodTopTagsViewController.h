#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/history/MoodGalleryDelegate.h"
#include "app/statistics/MoodScrollMenu.h"
#include "app/statistics/MoodTopTagRanking.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Carousel.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace data {
class Context;
}
namespace ui {
class InterfaceNib;
class PanGestureRecognizer;
}  // namespace ui

inline constexpr const char* kMoodSwipeUpKey = "swipeUp";
inline constexpr const char* kMoodSwipeViewHiddenKey = "swipeViewHidden";
inline constexpr const char* kMoodUpdateSwipePositiveNotification = "MoodUpdateSwipePositiveNotification";
inline constexpr const char* kMoodUpdateSwipeNegativeNotification = "MoodUpdateSwipeNegativeNotification";

// What the page keeps of one entry of its photo strip.
struct MoodTopTagPhoto {
    std::string uniqueIdentifier;
    std::string thumbName;
    bool operator==(const MoodTopTagPhoto&) const = default;
};

// A top-tags page of the Summary tab (interface file "MoodTopTagsViewController"): the positive page, or the
// negative one with negativeFilter. The tags of its kind, ranked, as coloured rows that open the tag's history;
// the photos of its entries, oldest first, in a carousel whose centred photo opens the gallery. A
// vertical swipe slides the strip up out of view and back, remembered for both pages.
//
// It keeps copies (names and figures, entry identifiers and thumbnail names), never store objects: a tap
// resolves its tag or entries again in the current main context, and finding them gone opens nothing and
// reloads.
class MoodTopTagsViewController : public MoodViewController,
                                  public MoodScrollMenuDelegate,
                                  public MoodGalleryDelegate,
                                  public ui::CarouselDataSource,
                                  public ui::CarouselDelegate,
                                  public ui::GestureRecognizerDelegate {
public:
    // Panel positions (y of the frames) and the swipe's thresholds.
    static constexpr double kUpShownY = 0, kUpHiddenY = -153;
    static constexpr double kDownShownY = 169, kDownHiddenY = 30;
    static constexpr double kSettleY = -77;
    static constexpr double kFlickVelocity = 600;

    explicit MoodTopTagsViewController(const std::string& nibName = "MoodTopTagsViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodTopTagsViewController() override;

    bool negativeFilter() const { return negativeFilter_; }
    // Set by the container right after creating the page; the page then hears its kind's swipe notice.
    void setNegativeFilter(bool negative);

    void reloadMoodRecords();
    void reloadPhotoRecordsWithMOC(data::Context& context);
    void reloadTopTagsWithMOC(data::Context& context);
    // The entries with a photo of a page's kind, oldest first, as the strip keeps them. A failed fetch gives none.
    static std::vector<MoodTopTagPhoto> photosOfKind(data::Context& context, bool negative);
    // Reloads at once while on screen, else marks the page out of date; from another thread it is handed to
    // the main queue.
    void invalidate();
    bool dataUpToDate() const { return dataUpToDate_; }

    // The row height of the device class.
    static double moodViewHeight();
    // Rows the menu shows for a state of the strip.
    static double visibleRows(bool stripHidden);

    void updateTopTagViews();
    void updatePhotoViews();
    void updateVisibilTopTagViews();
    void menuViewUpdateFrame();

    void toucheMoved(ui::PanGestureRecognizer& pan);
    void stopTouches();
    void stopTouchesByVelocity(double velocity);
    void updateFrame();
    void updateSwipe();

    const std::vector<MoodTopTagFigures>& topTags() const { return *topTags_; }
    const std::vector<MoodTopTagPhoto>& recordsWithPhotos() const { return recordsWithPhotos_; }
    bool isUpped() const { return isUpped_; }
    bool panInProgress() const { return panInProgress_; }
    bool willHandlePan() const { return willHandlePan_; }

    // MoodScrollMenuDelegate
    void viewSelected(int64_t index) override;
    // MoodGalleryDelegate
    std::string titleForMoodGallery() override;
    void selectMoodRecord(const std::shared_ptr<MoodRecord>& record) override;
    // Carousel
    std::size_t numberOfItemsInCarousel(ui::Carousel& carousel) override;
    std::shared_ptr<ui::View> viewForItemAtIndex(ui::Carousel& carousel, std::size_t index,
                                                 std::shared_ptr<ui::View> reusing) override;
    void carouselDidSelectItemAtIndex(ui::Carousel& carousel, std::size_t index) override;
    // The pan recogniser's delegate: together with every other recogniser.
    bool shouldRecognizeSimultaneously(ui::GestureRecognizer&, ui::GestureRecognizer&) override { return true; }

    const std::shared_ptr<MoodScrollMenu>& menu() const { return menu_; }
    const std::shared_ptr<ui::Carousel>& carousel() const { return carousel_; }
    const std::shared_ptr<ui::View>& noTagsView() const { return noTagsView_; }
    const std::shared_ptr<ui::Label>& noTagsLabel() const { return noTagsLabel_; }
    const std::shared_ptr<ui::View>& noPhotoView() const { return noPhotoView_; }
    const std::shared_ptr<ui::Label>& noPhotoLabel() const { return noPhotoLabel_; }
    const std::shared_ptr<ui::View>& upView() const { return upView_; }
    const std::shared_ptr<ui::View>& downView() const { return downView_; }
    const std::shared_ptr<ui::View>& swipeHelpView() const { return swipeHelpView_; }
    const std::shared_ptr<ui::Label>& swipeLabel() const { return swipeLabel_; }
    const std::shared_ptr<ui::ImageView>& swipeButton() const { return swipeButton_; }
    const std::shared_ptr<ui::PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    std::size_t reloadCount() const { return reloadCount_; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    const char* swipeNotificationName() const;
    void postSwipeNotification();
    void showStripAtNewest();
    void placePanels(double upY, double downY);
    void hideSwipeHint();
    void openGalleryAt(std::size_t index);
    std::shared_ptr<ui::NavigationController> navigation();

    bool negativeFilter_ = false;
    // Shared with the menu's row maker, which builds rows from the load that made them.
    std::shared_ptr<const std::vector<MoodTopTagFigures>> topTags_ = std::make_shared<const std::vector<MoodTopTagFigures>>();
    std::vector<MoodTopTagPhoto> recordsWithPhotos_;
    bool dataUpToDate_ = false;
    bool isUpped_ = false;
    bool panInProgress_ = false;
    bool willHandlePan_ = false;
    bool deferImages_ = false;
    std::size_t reloadCount_ = 0;
    std::shared_ptr<const ui::InterfaceNib> carouselViewNib_;
    std::shared_ptr<ui::PanGestureRecognizer> pan_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<foundation::NotificationObserver> observers_;
    foundation::NotificationObserver swipeObserver_;

    std::shared_ptr<MoodScrollMenu> menu_;
    std::shared_ptr<ui::Carousel> carousel_;
    std::shared_ptr<ui::View> noTagsView_;
    std::shared_ptr<ui::Label> noTagsLabel_;
    std::shared_ptr<ui::View> noPhotoView_;
    std::shared_ptr<ui::Label> noPhotoLabel_;
    std::shared_ptr<ui::View> upView_;
    std::shared_ptr<ui::View> downView_;
    std::shared_ptr<ui::View> swipeHelpView_;
    std::shared_ptr<ui::Label> swipeLabel_;
    std::shared_ptr<ui::ImageView> swipeButton_;
};
