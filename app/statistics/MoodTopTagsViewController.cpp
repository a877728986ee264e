/*
 * Fills one statistics page, positive or negative, with a strip of photos and a ranked menu of
 * tags, and lets a vertical pan slide the strip away to give the menu more room. A reload copies
 * what the views need into recordsWithPhotos_ and topTags_; taps look the store objects up again
 * by identifier or name. Change notifications reload a page that is on a window and otherwise mark
 * it stale until it appears. Whether the strip is hidden is kept in user defaults under one key
 * for both kinds. The kind must be chosen before the view loads, since viewDidLoad builds its
 * texts from it.
 */
#include "app/statistics/MoodTopTagsViewController.h"

#include <algorithm>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodHistoryScreens.h"
#include "app/statistics/CarouselPhotoView.h"
#include "app/statistics/MoodSummaryLevelView.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/Screen.h"

namespace {

std::string localized(const char* key) { return foundation::localizedString(key); }

std::string withKindWord(const char* key, bool negative) {
    std::string text = localized(key);
    const std::string word = localized(negative ? "negative" : "positive");
    // Only the first placeholder is replaced; a translation without one is used as it stands.
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, word);
    return text;
}

std::shared_ptr<data::Context> mainContext() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    return delegate ? delegate->managedObjectContext() : nullptr;
}

}  // namespace

MoodTopTagsViewController::MoodTopTagsViewController(const std::string& nibName,
                                                     std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {
    auto center = foundation::NotificationCenter::defaultCenter();
    // A constructor cannot yet get a weak pointer to its own object, so the handlers carry a plain
    // this and check this token before using it.
    std::weak_ptr<bool> alive = alive_;
    for (const char* name :
         {kMoodModelHasChangedNotification, kTVSSyncActivityDidEndNotification, kTVSSyncActivityDidDataMergingEndNotification})
        observers_.push_back(center->addObserver(name, [this, alive](const foundation::Notification&) {
            if (alive.lock()) invalidate();
        }));
    // Registers the swipe observer at once, so the page also works as a positive one when nobody
    // chooses a kind.
    setNegativeFilter(false);
}

MoodTopTagsViewController::~MoodTopTagsViewController() {
    // The observers go first, so that no notification starts work on a page being taken apart.
    observers_.clear();
    swipeObserver_.remove();
    if (pan_) pan_->setDelegate({});
}

void MoodTopTagsViewController::setNegativeFilter(bool negative) {
    negativeFilter_ = negative;
    std::weak_ptr<bool> alive = alive_;
    // The notification's name depends on the kind, so each change of kind needs a new observer,
    // stored in place of the previous one.
    swipeObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        swipeNotificationName(), [this, alive](const foundation::Notification&) {
            if (alive.lock()) updateSwipe();
        });
}

const char* MoodTopTagsViewController::swipeNotificationName() const {
    return negativeFilter_ ? kMoodUpdateSwipeNegativeNotification : kMoodUpdateSwipePositiveNotification;
}

// The page listens to this name itself: the post leads to updateSwipe, which reads the state back
// from user defaults. The new state must therefore be saved before posting.
void MoodTopTagsViewController::postSwipeNotification() {
    foundation::NotificationCenter::defaultCenter()->post(swipeNotificationName());
}

// ---- loading ----

void MoodTopTagsViewController::reloadMoodRecords() {
    ++reloadCount_;
    if (auto context = mainContext()) {
        reloadPhotoRecordsWithMOC(*context);
        reloadTopTagsWithMOC(*context);
    } else {
        recordsWithPhotos_.clear();
        // An empty list and not null, because the menu and the taps read through topTags_ without
        // a check.
        topTags_ = std::make_shared<const std::vector<MoodTopTagFigures>>();
        updatePhotoViews();
        updateTopTagViews();
    }
    dataUpToDate_ = true;
}

std::vector<MoodTopTagPhoto> MoodTopTagsViewController::photosOfKind(data::Context& context, bool negative) {
    data::FetchRequest request(kMoodRecordEntityName);
    // Names that are neither nil nor empty, as the calendar counts photos.
    request.predicate = data::Predicate::parse(std::string("moodDescription.photoName != NIL && moodDescription.photoName != ''") +
                                               (negative ? " && moodLevel <= 5" : " && moodLevel >= 6"));
    // Oldest first, which makes the last item the newest; showStripAtNewest relies on this, and
    // openGalleryAt sorts the same way.
    request.sortDescriptors = {{"date", true}};
    request.relationshipKeyPathsForPrefetching = {"moodDescription"};
    foundation::Error error;
    const auto records = moodObjectsOfClass<MoodRecord>(context.executeFetchRequest(request, &error));
    std::vector<MoodTopTagPhoto> photos;
    photos.reserve(records.size());
    for (const auto& record : records) {
        auto description = record->moodDescription();
        // A record without a thumb name keeps its place in the strip, with an empty name that
        // viewForItemAtIndex turns into no image.
        photos.push_back({record->uniqueIdentifier().value_or(""), description ? description->thumbName().value_or("") : ""});
    }
    return photos;
}

void MoodTopTagsViewController::reloadPhotoRecordsWithMOC(data::Context& context) {
    recordsWithPhotos_ = photosOfKind(context, negativeFilter_);
    showStripAtNewest();
}

void MoodTopTagsViewController::showStripAtNewest() {
    // The items laid out at the old place before the scroll would only ask for pictures nobody sees.
    deferImages_ = true;
    updatePhotoViews();
    if (carousel_ && !recordsWithPhotos_.empty())
        carousel_->scrollToItemAtIndex(std::ptrdiff_t(recordsWithPhotos_.size()) - 1, false);
    deferImages_ = false;
    if (!carousel_) return;
    // Items built while loading was deferred have only been told their image name, so those in
    // view after the jump are asked to load now. With 40 photos that is the neighbourhood of index
    // 39, not the old place.
    for (std::size_t index : carousel_->indexesForVisibleItems())
        if (auto item = std::dynamic_pointer_cast<CarouselPhotoView>(carousel_->itemViewAtIndex(index))) item->loadImage();
}

void MoodTopTagsViewController::reloadTopTagsWithMOC(data::Context& context) {
    // A new list is made instead of changing the old one, because the menu's row builder may still
    // hold the old one and must find its indexes valid.
    topTags_ = std::make_shared<const std::vector<MoodTopTagFigures>>(
        MoodTopTagRanking(MoodTopTagLoadFigures(context), negativeFilter_));
    updateTopTagViews();
}

void MoodTopTagsViewController::invalidate() {
    // Notifications can arrive on other threads, while the views and the main context belong to
    // the main one. The queued call holds the page weakly, so a page gone by then is skipped and
    // not kept alive.
    if (!foundation::isMainThread()) {
        auto weak = weak_from_this();
        foundation::Queue::main()->async([weak] {
            if (auto self = std::dynamic_pointer_cast<MoodTopTagsViewController>(weak.lock())) self->invalidate();
        });
        return;
    }
    // A page out of sight only notes the change, so several changes in a row cost a single reload
    // in viewWillAppear.
    if (isViewLoaded() && view()->window()) reloadMoodRecords();
    else dataUpToDate_ = false;
}

// ---- rows and strip ----

double MoodTopTagsViewController::moodViewHeight() { return MoodScrollMenuRowHeight(); }

double MoodTopTagsViewController::visibleRows(bool stripHidden) {
    const int family = MoodDeviceClass();
    if (family >= 0 && family <= 5) return stripHidden ? 9 : 7;
    if (family == 6) return stripHidden ? 9 : 6.5;
    if (MoodIsFourInchScreen()) return stripHidden ? 9 : 6;
    return stripHidden ? 8 : 5;
}

void MoodTopTagsViewController::updateTopTagViews() {
    if (!menu_) return;
    const double height = moodViewHeight();
    const double width = menu_->bounds().width() - 9;
    // The level colours are read once for the column; a row is built when the menu brings it within reach,
    // from this load's figures.
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    // The builder owns a share of the figures and of the levels, which keeps the plain pointer
    // handed to each row valid while the menu can still build rows. With a row height of 40, row 2
    // sits at y 80 and is 39 high, leaving a gap of one point.
    menu_->setRows(topTags_->size(), [tags = topTags_, levels, height, width](std::size_t i) -> std::shared_ptr<MoodMenuItemView> {
        return std::make_shared<MoodSummaryLevelView>(graphics::Rect{0, height * double(i), width, height - 1},
                                                      (*tags)[i], levels.get());
    });
    // As wide as viewDidLoad makes the menu, so there is nothing to scroll sideways.
    menu_->setContentSize({ui::Screen::main().bounds().width() - 20, height * double(topTags_->size())});
    if (noTagsView_) noTagsView_->setHidden(!topTags_->empty());
}

void MoodTopTagsViewController::updatePhotoViews() {
    if (carousel_) carousel_->reloadData();
    if (noPhotoView_) noPhotoView_->setHidden(!recordsWithPhotos_.empty());
}

void MoodTopTagsViewController::updateVisibilTopTagViews() {
    if (!menu_) return;
    ui::animate(0.3, [&] {
        for (const auto& row : menu_->views()) row->setAlpha(1);
    });
}

void MoodTopTagsViewController::menuViewUpdateFrame() {
    if (!menu_) return;
    // Has to come before the overflow is worked out, which reads the menu's new bottom edge.
    menu_->setHeight(moodViewHeight() * visibleRows(isUpped_));
    // Where the page is shorter than the menu (notched phones), the last rows can still scroll into view.
    if (!isViewLoaded()) return;
    // The place where the panel comes to rest in the current state, not where a drag holds it at
    // the moment.
    const double panelY = isUpped_ ? kDownHiddenY : kDownShownY;
    // With the panel at 100, the menu ending at 500 inside it and a page 560 high, 40 points lie
    // below the page and become the bottom inset; a menu that fits gives a negative number and an
    // inset of 0.
    const double overflow = panelY + menu_->frame().maxY() - view()->bounds().height();
    graphics::EdgeInsets insets = menu_->contentInset();
    insets.bottom = std::max(0.0, overflow);
    menu_->setContentInset(insets);
}

std::size_t MoodTopTagsViewController::numberOfItemsInCarousel(ui::Carousel&) { return recordsWithPhotos_.size(); }

std::shared_ptr<ui::View> MoodTopTagsViewController::viewForItemAtIndex(ui::Carousel&, std::size_t index,
                                                                        std::shared_ptr<ui::View> reusing) {
    // A view of another class, or none, counts as nothing to reuse. The interface file is loaded
    // once and kept; if it yields no item, a plain 130 by 130 one is made in code.
    auto item = std::dynamic_pointer_cast<CarouselPhotoView>(reusing);
    if (!item) {
        if (!carouselViewNib_) carouselViewNib_ = ui::InterfaceNib::nibWithName("CarouselPhotoView");
        if (carouselViewNib_) item = CarouselPhotoView::fromNib(*carouselViewNib_);
        if (!item) item = std::make_shared<CarouselPhotoView>(graphics::Rect{0, 0, 130, 130});
    }
    if (index < recordsWithPhotos_.size()) {
        const std::string& name = recordsWithPhotos_[index].thumbName;
        auto imageName = name.empty() ? std::nullopt : std::optional<std::string>(name);
        if (deferImages_) item->prepareForImageNamed(std::move(imageName));
        else item->showImageNamed(std::move(imageName));
    }
    return item;
}

// ---- taps ----

std::shared_ptr<ui::NavigationController> MoodTopTagsViewController::navigation() {
    // The page is shown as a child of another controller and may have no navigation controller of
    // its own; the application's is used then.
    if (auto own = navigationController()) return own;
    auto delegate = MoodAppDelegate::sharedDelegate();
    return delegate ? delegate->navigationController() : nullptr;
}

void MoodTopTagsViewController::viewSelected(int64_t) {
    if (!menu_) return;
    // The argument is ignored and the menu's own selection is used.
    const int64_t index = menu_->selectedView();
    if (index < 0 || index >= int64_t(topTags_->size())) return;
    auto context = mainContext();
    // The tag is found again by name: a merge or restore since the load may have removed or replaced it.
    auto tag = context ? MoodStoreQueries::tagNamed(context, (*topTags_)[std::size_t(index)].tagName) : nullptr;
    // A tag that is gone or has lost its records means the list is stale, so it is reloaded and
    // nothing is opened.
    if (!tag || tag->moodRecords().empty()) {
        reloadMoodRecords();
        return;
    }
    auto navigationController = navigation();
    if (!navigationController) return;
    navigationController->pushViewController(makeMoodTagHistoryViewController(tag), true);
}

void MoodTopTagsViewController::carouselDidSelectItemAtIndex(ui::Carousel& carousel, std::size_t index) {
    // Only the current item opens the gallery; a tap on one of its neighbours does nothing here.
    if (index >= recordsWithPhotos_.size() || std::ptrdiff_t(index) != carousel.currentItemIndex()) return;
    openGalleryAt(index);
}

void MoodTopTagsViewController::openGalleryAt(std::size_t index) {
    auto context = mainContext();
    if (!context) return;
    std::vector<data::PredicateArgument> identifiers;
    identifiers.reserve(recordsWithPhotos_.size());
    // The strip keeps only identifiers, so the records are fetched again, all in one request, for
    // the gallery to page through.
    for (const auto& photo : recordsWithPhotos_) identifiers.emplace_back(foundation::Value(photo.uniqueIdentifier));
    data::FetchRequest request(kMoodRecordEntityName);
    request.predicate = data::Predicate::parse("uniqueIdentifier IN %@", {data::PredicateArgument::list(std::move(identifiers))});
    request.sortDescriptors = {{"date", true}};
    request.relationshipKeyPathsForPrefetching = {"moodDescription"};
    foundation::Error error;
    auto records = moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(request, &error));
    // Entries whose photo went since the load are no longer the strip's.
    std::erase_if(records, [](const std::shared_ptr<MoodRecord>& record) {
        auto description = record->moodDescription();
        return !description || description->photoName().value_or("").empty();
    });
    const std::string& tapped = recordsWithPhotos_[index].uniqueIdentifier;
    const auto found = std::find_if(records.begin(), records.end(), [&](const std::shared_ptr<MoodRecord>& record) {
        return record->uniqueIdentifier() == tapped;
    });
    if (found == records.end()) {
        reloadMoodRecords();
        return;
    }
    auto navigationController = navigation();
    if (!navigationController) return;
    // The place in the fresh list can differ from the strip's: if one photo before index 5 has
    // gone, the gallery starts at 4. It is worked out ahead of the call because the records are
    // moved away there.
    const int64_t start = int64_t(found - records.begin());
    navigationController->pushViewController(
        makeMoodGalleryViewController(std::move(records), start,
                                      std::weak_ptr<MoodGalleryDelegate>(sharedAs<MoodTopTagsViewController>())),
        true);
}

std::string MoodTopTagsViewController::titleForMoodGallery() {
    return localized(negativeFilter_ ? "Negative" : "Positive");
}

void MoodTopTagsViewController::selectMoodRecord(const std::shared_ptr<MoodRecord>& record) {
    // Must precede the search, since a reload changes the indexes and sends the strip to its
    // newest photo.
    if (!dataUpToDate_) reloadMoodRecords();
    if (!record || !carousel_) return;
    const auto identifier = record->uniqueIdentifier();
    if (!identifier) return;
    const auto found = std::find_if(recordsWithPhotos_.begin(), recordsWithPhotos_.end(),
                                    [&](const MoodTopTagPhoto& photo) { return photo.uniqueIdentifier == *identifier; });
    // A record of the other kind or without a photo is not found, and the strip stays where it is.
    if (found != recordsWithPhotos_.end())
        carousel_->scrollToItemAtIndex(std::ptrdiff_t(found - recordsWithPhotos_.begin()), false);
}

// ---- swipe of the panels ----

void MoodTopTagsViewController::placePanels(double upY, double downY) {
    if (upView_) upView_->setY(upY);
    if (downView_) downView_->setY(downY);
}

void MoodTopTagsViewController::hideSwipeHint() {
    if (swipeHelpView_) swipeHelpView_->setHidden(true);
}

// Follows one pan from start to end. Whether the page takes it is decided only at the start, by
// the height of the touch: up to 240 with the strip shown, up to 140 with it hidden. A start at y
// 200 thus moves the panels in the first case and is ignored until it ends in the second.
void MoodTopTagsViewController::toucheMoved(ui::PanGestureRecognizer& pan) {
    const ui::GestureState state = pan.state();
    const bool ended = state == ui::GestureState::Ended || state == ui::GestureState::Cancelled;
    if (!willHandlePan_) {
        if (state == ui::GestureState::Began) {
            const double y = pan.locationInView(nullptr).y;
            if (y > 0 && y < (isUpped_ ? 140 : 240)) {
                willHandlePan_ = panInProgress_ = true;
                if (menu_) {
                    menu_->setScrollEnabled(false);
                    // A swipe that starts over the menu must not end by opening a tag's history.
                    menu_->cancelTouchTracking();
                }
            }
        }
        if (!willHandlePan_) {
            if (ended) willHandlePan_ = panInProgress_ = false;
            return;
        }
    }
    const double ty = pan.translationInView(view().get()).y;
    const double vy = pan.velocityInView(view().get()).y;
    updateVisibilTopTagViews();
    menuViewUpdateFrame();
    // Each panel moves with the finger from its place in the current state and stops at its shown
    // and hidden places. With the strip shown, a drag of 30 upwards asks for y -30 above and
    // kDownShownY - 30 below. std::clamp needs the hidden place to be no lower on screen than the
    // shown one.
    placePanels(std::clamp(isUpped_ ? ty + kUpHiddenY : ty, kUpHiddenY, kUpShownY),
                std::clamp(isUpped_ ? ty + 26 : ty + kDownShownY, kDownHiddenY, kDownShownY));
    if (!ended) return;
    // A fast release goes by its direction, a slow one by where the upper panel was let go.
    if (std::abs(vy) > kFlickVelocity) stopTouchesByVelocity(vy);
    else stopTouches();
    willHandlePan_ = panInProgress_ = false;
}

void MoodTopTagsViewController::stopTouchesByVelocity(double velocity) {
    ui::animate(0.25, [&] {
        isUpped_ = velocity <= 0;
        auto defaults = foundation::UserDefaults::standard();
        // Saved before updateSwipe, which reads the state back from user defaults and would
        // otherwise undo the line above.
        defaults->setBool(kMoodSwipeUpKey, isUpped_);
        defaults->synchronize();
        updateSwipe();
    });
    postSwipeNotification();
}

void MoodTopTagsViewController::stopTouches() {
    ui::animate(0.5, [&] { updateFrame(); });
    // updateFrame leaves the menu's scrolling off, as toucheMoved set it; the post brings
    // updateSwipe, which turns it on again if the strip is now hidden.
    postSwipeNotification();
}

void MoodTopTagsViewController::updateFrame() {
    auto defaults = foundation::UserDefaults::standard();
    // Exactly at kSettleY, or without an upper panel, the strip counts as hidden.
    const bool shown = upView_ && upView_->y() > kSettleY;
    isUpped_ = !shown;
    defaults->setBool(kMoodSwipeUpKey, isUpped_);
    if (!shown) {
        hideSwipeHint();
        // Once the strip has been hidden the hint has done its work; the stored flag makes
        // viewWillAppear keep it away from then on.
        defaults->setBool(kMoodSwipeViewHiddenKey, true);
    }
    defaults->synchronize();
    if (shown) placePanels(kUpShownY, kDownShownY);
    else placePanels(kUpHiddenY, kDownHiddenY);
    menuViewUpdateFrame();
    updateVisibilTopTagViews();
}

void MoodTopTagsViewController::updateSwipe() {
    auto defaults = foundation::UserDefaults::standard();
    isUpped_ = defaults->boolForKey(kMoodSwipeUpKey);
    if (isUpped_) {
        hideSwipeHint();
        defaults->setBool(kMoodSwipeViewHiddenKey, true);
        defaults->synchronize();
        placePanels(kUpHiddenY, kDownHiddenY);
    } else {
        placePanels(kUpShownY, kDownShownY);
    }
    // With the strip shown the menu does not scroll, so a vertical drag moves the panels alone.
    if (menu_) menu_->setScrollEnabled(isUpped_);
    menuViewUpdateFrame();
    updateVisibilTopTagViews();
}

// ---- life cycle ----

void MoodTopTagsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("menu", menu_);
    bindings.outlet("carousel", carousel_);
    bindings.outlet("noTagsView", noTagsView_);
    bindings.outlet("noTagsLabel", noTagsLabel_);
    bindings.outlet("noPhotoView", noPhotoView_);
    bindings.outlet("noPhotoLabel", noPhotoLabel_);
    bindings.outlet("upView", upView_);
    bindings.outlet("downView", downView_);
    bindings.outlet("swipeHelpView", swipeHelpView_);
    bindings.outlet("swipeLabel", swipeLabel_);
    bindings.outlet("swipeButton", swipeButton_);
}

void MoodTopTagsViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    view()->setAccessibilityIdentifier(negativeFilter_ ? "MoodTopTagsNegative" : "MoodTopTagsPositive");
    // Needs an object already owned by a shared pointer, which is why the delegates are connected
    // here and not in the constructor.
    auto self = sharedAs<MoodTopTagsViewController>();
    if (menu_) {
        menu_->setMooddelegate(std::static_pointer_cast<MoodScrollMenuDelegate>(self));
        menu_->setShowsHorizontalScrollIndicator(false);
        menu_->setShowsVerticalScrollIndicator(true);
        // The content never scrolls sideways.
        menu_->setWidth(ui::Screen::main().bounds().width() - 20);
    }
    if (noPhotoLabel_) noPhotoLabel_->setText(withKindWord("No photos attached\nto %@ mood records", negativeFilter_));
    if (noTagsLabel_) noTagsLabel_->setText(withKindWord("No tags are associated\nwith %@ mood", negativeFilter_));
    if (swipeLabel_) swipeLabel_->setText(localized("Swipe up to hide portrait flow"));
    if (carousel_) {
        carousel_->setDataSource(std::static_pointer_cast<ui::CarouselDataSource>(self));
        carousel_->setDelegate(std::static_pointer_cast<ui::CarouselDelegate>(self));
    }
    for (const auto& label : {noPhotoLabel_, swipeLabel_}) {
        if (!label) continue;
        label->setShadowColor(graphics::Color(0, 0, 0, 0));
        label->setShadowOffset({0, 0});
    }
    if (swipeLabel_) swipeLabel_->setFont(graphics::Font::named("HelveticaNeue", 17));
    // Shows what the lists hold so far without reading the store; viewWillAppear does that if the
    // data is out of date.
    showStripAtNewest();
    updateTopTagViews();
    auto defaults = foundation::UserDefaults::standard();
    if (defaults->objectForKey(kMoodSwipeUpKey).isNull()) {
        defaults->setBool(kMoodSwipeUpKey, false);
        defaults->synchronize();
    }
    pan_ = std::make_shared<ui::PanGestureRecognizer>();
    pan_->setMaximumNumberOfTouches(1);
    // The menu and the strip still receive their touches during a pan, so toucheMoved has to
    // cancel the menu's tracking itself.
    pan_->setCancelsTouchesInView(false);
    pan_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(self));
    pan_->addTarget([this](ui::GestureRecognizer& recognizer) { toucheMoved(static_cast<ui::PanGestureRecognizer&>(recognizer)); });
    view()->addGestureRecognizer(pan_);
    willHandlePan_ = panInProgress_ = false;
    if (swipeButton_) {
        swipeButton_->setWidth(MobileUsable::mainScreenBoundsPortrait().size.width);
        if (swipeHelpView_) swipeButton_->setBackgroundColor(swipeHelpView_->backgroundColor());
    }
}

void MoodTopTagsViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    if (!dataUpToDate_) reloadMoodRecords();
    if (foundation::UserDefaults::standard()->boolForKey(kMoodSwipeViewHiddenKey)) hideSwipeHint();
    // The other page may have changed the common state meanwhile, under a notification name this
    // page does not listen to, so it is read again at each appearance.
    updateSwipe();
}

void MoodTopTagsViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    // Clears the choice left by a tap once the page is back in view; viewSelected ignores -1.
    if (menu_) menu_->setSelectedView(-1);
}
