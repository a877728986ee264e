/*
 * Pages through photo entries in a horizontal scroll view, using a small pool of image views.
 * Scrolling or setCurrentRecord changes currentRecord_, and updatePhotoViewsWithRadius then
 * refreshes the bars for that entry, returns distant pages to the pool and fills the near ones.
 * Between calls a page in use is held in viewsForRecordIndices_ and a free one in reusableViews_.
 * Notifications cause the entries to be fetched again by identifier, or a saved picture to be
 * shown in its page. The dismiss action and a tap on a known tag first hand the entry on screen to
 * the delegate.
 */
#include "app/history/MoodGalleryViewController.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/String.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace {

// Pages kept on each side of the current one, so at most 2 * 2 + 1 = 5 image views are in use at
// once.
constexpr int64_t kLoadedRadius = 2;
// In page widths. It lies above one half, so a drag has to go well past the midpoint before the
// current entry changes, and small movements back and forth do not switch it repeatedly.
constexpr double kPageChangeThreshold = 0.8;
constexpr double kBottomFadeDuration = 0.4;
constexpr double kTitleColourDuration = 0.2;

// The main thread, or a main-queue block running for it.
bool onMainThread() { return foundation::Queue::main()->isCurrent() || foundation::isMainThread(); }

}  // namespace

MoodGalleryViewController::MoodGalleryViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {
    auto center = foundation::NotificationCenter::defaultCenter();
    // The date label's text depends on the locale, the time zone and the current day, and
    // scrolling to the current entry writes it anew.
    for (const char* name : {foundation::kCurrentLocaleDidChangeNotification, foundation::kSystemTimeZoneDidChangeNotification,
                             ui::kApplicationDidBecomeActiveNotification}) {
        observers_.push_back(center->addObserver(name, [this](const foundation::Notification&) { scrollToCurrentRecord(); }));
    }
    // Saves, merges and a restore may delete entries or replace the store: the entries are found again first.
    for (const char* name : {kMoodModelHasChangedNotification, kTVSSyncActivityDidDataMergingEndNotification,
                             kMoodBackupWasLoadedNotification}) {
        observers_.push_back(center->addObserver(name, [this](const foundation::Notification&) {
            if (onMainThread()) {
                refetchRecords();
                return;
            }
            // The queued block holds the controller weakly, so a gallery closed in the meantime is
            // not kept alive and the fetch is skipped.
            std::weak_ptr<MoodGalleryViewController> weakSelf = sharedAs<MoodGalleryViewController>();
            foundation::Queue::main()->async([weakSelf] {
                if (auto self = weakSelf.lock()) self->refetchRecords();
            });
        }));
    }
    observers_.push_back(center->addObserver(kMVNImageSavedNotification, [this](const foundation::Notification& n) {
        if (const auto* name = n.objectAs<std::string>()) updateImage(*name);
    }));
}

MoodGalleryViewController::~MoodGalleryViewController() = default;

void MoodGalleryViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("scrollView", scrollView_);
    bindings.collection("photoViews", photoViews_);
    bindings.outlet("topBarBackgroundView", topBarBackgroundView_);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("backButton", backButton_);
    bindings.outlet("shareButton", shareButton_);
    bindings.outlet("bottomView", bottomView_);
    bindings.outlet("dateLabel", dateLabel_);
    bindings.outlet("taggedTextView", taggedTextView_);
    bindings.outlet("editedLabel", editedLabel_);
    bindings.outlet("shadowImageView", shadowImageView_);
    bindings.action("dismiss", [this](ui::Control&) { dismiss(); });
    bindings.action("chooseAction", [this](ui::Control&) { chooseAction(); });
    bindings.action("toggleBottomViewHidden", [this](ui::Control&) { toggleBottomViewHidden(); });
}

// Both maps are keyed by position in moodRecords_, so they are emptied when that list is replaced;
// the image views go back to the pool.
void MoodGalleryViewController::releaseAllPages() {
    for (auto& [index, page] : viewsForRecordIndices_) reusableViews_.push_back(page);
    viewsForRecordIndices_.clear();
    imageNameWithIndexDict_.clear();
}

// identifiers_ runs parallel to moodRecords_ and is what refetchRecords searches by once the
// objects themselves may be gone. currentRecord_ is left as it is, so the caller sets it
// separately when the new list needs another position.
void MoodGalleryViewController::setMoodRecords(std::vector<std::shared_ptr<MoodRecord>> records) {
    moodRecords_ = std::move(records);
    identifiers_.clear();
    for (const auto& record : moodRecords_) identifiers_.push_back(record ? record->uniqueIdentifier().value_or("") : "");
    releaseAllPages();
    updateViews();
}

// The index is stored before scrolling, so a scrollViewDidScroll caused by the new offset finds no
// distance to cover and returns. Before the view is loaded the index is merely kept, and
// viewDidLoad scrolls to it.
void MoodGalleryViewController::setCurrentRecord(int64_t index) {
    currentRecord_ = index;
    scrollToCurrentRecord();
}

void MoodGalleryViewController::setDelegate(std::weak_ptr<MoodGalleryDelegate> delegate) {
    delegate_ = std::move(delegate);
    if (backButton_) backButton_->resizeWithTitle(this->delegate() ? this->delegate()->titleForMoodGallery() : foundation::localizedString("Back"));
}

std::shared_ptr<MoodRecord> MoodGalleryViewController::selectedMoodRecord() const {
    if (currentRecord_ < 0 || std::size_t(currentRecord_) >= moodRecords_.size()) return nullptr;
    return moodRecords_[std::size_t(currentRecord_)];
}

void MoodGalleryViewController::propagateSelectionToDelegate() {
    auto record = selectedMoodRecord();
    auto target = delegate();
    if (record && target) target->selectMoodRecord(record);
}

// The selection is handed over before the pop, so the delegate knows the entry before the screen
// changes.
void MoodGalleryViewController::dismiss() {
    propagateSelectionToDelegate();
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

void MoodGalleryViewController::chooseAction() {
    auto record = selectedMoodRecord();
    if (!record) return;
    if (auto app = MoodAppDelegate::sharedDelegate()) app->chooseActionForRecord(record, 0, 2, sharedAs<MoodGalleryViewController>());
}

void MoodGalleryViewController::setBottomViewHidden(bool hidden, bool animated) {
    bottomViewHidden_ = hidden;
    if (!bottomView_) return;
    auto bottom = bottomView_;
    const double alpha = hidden ? 0 : 1;
    if (animated) {
        ui::animate(kBottomFadeDuration, [bottom, alpha] { bottom->setAlpha(alpha); });
    } else {
        bottom->setAlpha(alpha);
    }
}

// Sets the content width before the offset: five entries at a page width of 320 give 1600, and
// entry 4 starts at 1280. Without a loaded scroll view it does nothing, and viewDidLoad calls it
// again.
void MoodGalleryViewController::updateViews() {
    if (!scrollView_) return;
    scrollView_->setContentSize({scrollView_->width() * double(moodRecords_.size()), scrollView_->contentSize().height});
    scrollToCurrentRecord();
    if (backButton_) backButton_->resizeWithTitle(delegate() ? delegate()->titleForMoodGallery() : foundation::localizedString("Back"));
}

void MoodGalleryViewController::scrollToCurrentRecord() {
    // Calls from other threads are dropped, as everything below touches views.
    if (!onMainThread() || !scrollView_) return;
    scrollView_->setContentOffset({scrollView_->width() * double(currentRecord_), 0});
    updatePhotoViewsWithRadius(kLoadedRadius);
}

// radius limits how far pages are loaded, not how far they are kept. Without a current entry the
// bars keep their former content.
void MoodGalleryViewController::updatePhotoViewsWithRadius(int64_t radius) {
    if (auto record = selectedMoodRecord()) {
        auto description = record->moodDescription();
        auto levels = MoodLevelsPresentation::defaultMoodLevels();
        if (titleLabel_ && levels) {
            auto presentation = levels->presentationForMoodLevel(record->moodLevel());
            titleLabel_->setText(presentation ? presentation->text().value_or("") : "");
        }
        if (topBarBackgroundView_ && levels) {
            auto bar = topBarBackgroundView_;
            const auto colour = levels->interpolatedColorForMoodLevel(double(record->moodLevel()));
            ui::animate(kTitleColourDuration, [bar, colour] { bar->setBackgroundColor(colour); });
        }
        if (taggedTextView_) taggedTextView_->setTaggedText(description ? description->comment().value_or("") : "");
        if (dateLabel_) {
            foundation::DateFormatter formatter;
            formatter.setDateStyle(foundation::DateFormatterStyle::Long);
            formatter.setTimeStyle(foundation::DateFormatterStyle::Short);
            formatter.setDoesRelativeDateFormatting(true);
            const auto date = record->date();
            dateLabel_->setText(date ? formatter.stringFromDate(*date) : "");
        }
        if (editedLabel_) editedLabel_->setHidden(!(description && description->wasEdited()));
    }
    // Distant pages are released first, because requireViewForIndex takes from the pool and gives
    // up when it is empty.
    markViewsForReuse();
    const int64_t count = int64_t(moodRecords_.size());
    // At entry 0 with radius 2 this asks for 0, 1 and 2; at entry 3 of 5 it asks for 1 to 4.
    for (int64_t i = std::max<int64_t>(currentRecord_ - radius, 0); i <= currentRecord_ + radius && i < count; ++i) requireViewForIndex(i);
}

void MoodGalleryViewController::markViewsForReuse() {
    for (auto it = viewsForRecordIndices_.begin(); it != viewsForRecordIndices_.end();) {
        // Measured with kLoadedRadius even when the caller loads a radius of 1, so a page two away
        // is kept during scrolling instead of being loaded again. erase returns the next iterator,
        // hence no increment in this branch.
        if (std::llabs(it->first - currentRecord_) > kLoadedRadius) {
            reusableViews_.push_back(it->second);
            it = viewsForRecordIndices_.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<ui::View> MoodGalleryViewController::activityIndicatorOf(const ui::View& page) {
    for (const auto& subview : page.subviews()) {
        if (std::dynamic_pointer_cast<ui::ActivityIndicator>(subview)) return subview;
    }
    return nullptr;
}

// A null picture counts as still loading and starts the spinner; a page without a spinner just
// gets the picture.
void MoodGalleryViewController::showPicture(const std::shared_ptr<ui::ImageView>& page, const graphics::Image& image) {
    page->setImage(image);
    if (auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicator>(activityIndicatorOf(*page))) {
        if (image.isNull()) spinner->startAnimating();
        else spinner->stopAnimating();
    }
}

void MoodGalleryViewController::requireViewForIndex(int64_t index) {
    if (index < 0 || std::size_t(index) >= moodRecords_.size()) return;
    if (viewsForRecordIndices_.count(index) || reusableViews_.empty() || !scrollView_) return;
    auto page = reusableViews_.back();
    auto record = moodRecords_[std::size_t(index)];
    auto description = record ? record->moodDescription() : nullptr;
    if (description) {
        // Remembered so that updateImage can find the page when this file is saved later.
        if (auto name = description->photoName(); name && !name->empty()) imageNameWithIndexDict_[index] = *name;
    }
    // The picture is read before the refresh below, which drops the description's loaded data.
    showPicture(page, description ? description->photo() : graphics::Image{});
    // The photo's data are not kept in memory; changes not yet saved (a place written after Done) stay.
    if (description && !description->hasChanges()) {
        if (auto* context = description->managedObjectContext()) context->refreshObject(description, false);
    }
    page->setX(scrollView_->width() * double(index));
    viewsForRecordIndices_[index] = page;
    reusableViews_.pop_back();
}

void MoodGalleryViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    const double width = scrollView.width();
    if (width <= 0 || moodRecords_.empty()) return;
    const double p = scrollView.contentOffset().x / width;
    // From entry 3, an offset of 3.75 page widths still counts as 3 and one of 3.85 as 4. A fast
    // move to 5.4 goes straight to 5.
    if (std::fabs(p - double(currentRecord_)) < kPageChangeThreshold) return;
    // The clamp covers overscroll: from entry 0 an offset of -0.9 widths rounds to -1 and becomes
    // 0.
    currentRecord_ = std::clamp<int64_t>(int64_t(std::round(p)), 0, int64_t(moodRecords_.size()) - 1);
    updatePhotoViewsWithRadius(1);
}

void MoodGalleryViewController::scrollViewDidEndDecelerating(ui::ScrollView&) { updatePhotoViewsWithRadius(kLoadedRadius); }

void MoodGalleryViewController::updateImage(const std::string& fileName) {
    for (const auto& [index, name] : imageNameWithIndexDict_) {
        if (name != fileName) continue;
        auto page = viewsForRecordIndices_.find(index);
        // A name stays in the map after its page has gone back to the pool, so there may be no
        // page to update; the picture is read when that entry is next shown.
        if (page == viewsForRecordIndices_.end()) return;
        auto image = MoodDescription::imageForName(name);
        showPicture(page->second, image);
        if (scrollView_) page->second->setX(scrollView_->width() * double(index));
        return;
    }
}

// Rebuilds the list from identifiers_, since the old objects may be deleted or belong to a
// replaced store. Without a context, or when the fetch fails, the gallery stays as it was.
void MoodGalleryViewController::refetchRecords() {
    if (identifiers_.empty()) return;
    auto app = MoodAppDelegate::sharedDelegate();
    auto context = app ? app->managedObjectContext() : nullptr;
    if (!context) return;
    data::FetchRequest request(kMoodRecordEntityName);
    std::vector<data::PredicateArgument> ids;
    for (const auto& identifier : identifiers_) ids.emplace_back(foundation::Value(identifier));
    request.predicate = data::Predicate::parse("uniqueIdentifier IN %@", {data::PredicateArgument::list(ids)});
    request.relationshipKeyPathsForPrefetching = {"moodDescription"};
    foundation::Error error;
    auto found = moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(request, &error));
    if (!error.domain.empty()) return;
    std::map<std::string, std::shared_ptr<MoodRecord>> byIdentifier;
    for (const auto& record : found) byIdentifier[record->uniqueIdentifier().value_or("")] = record;
    std::vector<std::shared_ptr<MoodRecord>> kept;
    std::vector<std::string> keptIdentifiers;
    std::vector<int64_t> keptOldIndex;
    // Walking identifiers_ rather than the fetch result keeps the former order. Entries that no
    // longer name a photo are dropped as well.
    for (std::size_t i = 0; i < identifiers_.size(); ++i) {
        auto it = byIdentifier.find(identifiers_[i]);
        if (it == byIdentifier.end()) continue;
        auto description = it->second->moodDescription();
        if (!description || description->photoName().value_or("").empty()) continue;
        kept.push_back(it->second);
        keptIdentifiers.push_back(identifiers_[i]);
        keptOldIndex.push_back(int64_t(i));
    }
    releaseAllPages();
    if (kept.empty()) {
        // Nothing left to show: the gallery closes, and no entry is handed back.
        moodRecords_.clear();
        identifiers_.clear();
        currentRecord_ = 0;
        auto navigation = navigationController();
        if (!navigation) return;
        // This reference keeps the controller alive while the navigation controller lets go of it.
        auto self = sharedAs<ui::ViewController>();
        // On top, the gallery is popped with animation; beneath other controllers it is taken out
        // of the stack, so that going back does not lead to it.
        if (navigation->topViewController() == self) {
            navigation->popViewController(true);
        } else {
            auto stack = navigation->viewControllers();
            std::erase(stack, self);
            navigation->setViewControllers(stack, false);
        }
        return;
    }
    // The nearest remaining entry: the one on screen, else the closest, the following one first.
    int64_t next = 0;
    int64_t best = -1;
    for (std::size_t k = 0; k < keptOldIndex.size(); ++k) {
        const int64_t distance = std::llabs(keptOldIndex[k] - currentRecord_);
        // If old positions 0, 1 and 3 remain and the current one was 2, the distances are 2, 1 and
        // 1; the tie goes to 3, giving new index 2.
        if (best < 0 || distance < best || (distance == best && keptOldIndex[k] > currentRecord_)) {
            best = distance;
            next = int64_t(k);
        }
    }
    moodRecords_ = std::move(kept);
    identifiers_ = std::move(keptIdentifiers);
    currentRecord_ = next;
    updateViews();
}

// Replaces the gallery with the tag's history; an unknown tag changes nothing.
void MoodGalleryViewController::taggedTextView(MoodTaggedTextView&, const std::string& tagName) {
    auto app = MoodAppDelegate::sharedDelegate();
    auto tag = app ? app->tagNamed(tagName) : nullptr;
    if (!tag) return;
    propagateSelectionToDelegate();
    auto navigation = navigationController();
    if (!navigation) return;
    auto self = sharedAs<ui::ViewController>();
    std::vector<std::shared_ptr<ui::ViewController>> stack;
    std::shared_ptr<MoodTagHistoryViewController> tagHistory;
    for (const auto& controller : navigation->viewControllers()) {
        if (controller == self) continue;
        // The first tag history already in the stack is reused and moved to the top: history, tag
        // history, another screen, gallery becomes history, another screen, tag history.
        if (!tagHistory) tagHistory = std::dynamic_pointer_cast<MoodTagHistoryViewController>(controller);
        stack.push_back(controller);
    }
    if (!tagHistory) tagHistory = std::make_shared<MoodTagHistoryViewController>("MoodTagHistoryViewController");
    tagHistory->setMoodTag(tag);
    // Removed from its old place first, or the same controller would stand in the stack twice.
    std::erase(stack, std::static_pointer_cast<ui::ViewController>(tagHistory));
    stack.push_back(tagHistory);
    navigation->setViewControllers(stack, true);
}

void MoodGalleryViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    view()->setWidth(MobileUsable::mainScreenBoundsPortrait().width());
    reusableViews_ = photoViews_;
    for (const auto& page : photoViews_) {
        if (scrollView_) page->setFrame({0, 0, scrollView_->width(), scrollView_->height()});
        page->setContentMode(ui::ContentMode::ScaleAspectFit);
        page->setClipsToBounds(true);
    }
    if (scrollView_) {
        scrollView_->setPagingEnabled(true);
        scrollView_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { toggleBottomViewHidden(); }));
        scrollView_->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(sharedAs<MoodGalleryViewController>()));
    }
    if (taggedTextView_) {
        taggedTextView_->setMaxLinesCount(2);
        taggedTextView_->setTextColor(graphics::Color(1, 1, 1, 1));
        taggedTextView_->setDelegate(std::weak_ptr<MoodTaggedTextViewDelegate>(sharedAs<MoodGalleryViewController>()));
    }
    updateViews();
    if (shadowImageView_) shadowImageView_->setHidden(true);
    if (shareButton_) shareButton_->setImage(ui::imageNamed("moodBarActionButton7"), ui::ControlStateNormal);
}

void MoodGalleryViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // Shown at once and then faded out by viewDidAppear, so each appearance shows the details
    // briefly; a tap brings them back.
    setBottomViewHidden(false, false);
}

void MoodGalleryViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    setBottomViewHidden(true, true);
    for (const auto& page : photoViews_) {
        // The former spinner is removed, as viewDidAppear can run again for the same pages.
        if (auto old = activityIndicatorOf(*page)) old->removeFromSuperview();
        auto spinner = std::make_shared<ui::ActivityIndicator>();
        spinner->setHidesWhenStopped(true);
        spinner->setCenter({page->bounds().width() / 2, page->bounds().height() / 2});
        page->addSubview(spinner);
        // Pages filled before this point may have had no spinner to control, so its state is set
        // from the picture here.
        if (page->image().isNull()) spinner->startAnimating();
    }
}
