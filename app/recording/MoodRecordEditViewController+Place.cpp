// The record editor's place: the sheet, the place picker and the small map.
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodRecord.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/foundation/Bundle.h"

namespace {
// Row values of the place sheet. The handler compares them by value; kCancel has no branch there,
// so it changes nothing.
enum : int64_t { kEdit = 0, kDelete = 4, kCancel = 5 };
constexpr double kSmallMapSpan = 0.05;
}  // namespace

// Goes straight to the place picker when the entry has no place yet, and asks what to do only when
// there is one. Null therefore means that no sheet was shown, either for want of a description or
// because the picker opened instead.
std::shared_ptr<ui::AlertController> MoodRecordEditViewController::locationButtonClicked() {
    std::shared_ptr<MoodDescription> description = recordInEdit_ ? recordInEdit_->moodDescription() : nullptr;
    if (!description) return nullptr;
    // One rule with the small map and the location helper: a coordinate of -1 means no place.
    if (!description->hasPlace()) {
        takeLocation();
        return nullptr;
    }
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    return showActionSheet(std::nullopt, std::nullopt,
                           {MoodActionItem::actionItem(foundation::localizedString("Edit..."), kEdit),
                            MoodActionItem::actionItem(foundation::localizedString("Delete"), kDelete),
                            MoodActionItem::actionItem(foundation::localizedString("Cancel"), kCancel)},
                           [weakSelf](int64_t result) {
                               auto self = weakSelf.lock();
                               if (!self) return;
                               if (result == kEdit) {
                                   self->takeLocation();
                               } else if (result == kDelete && self->recordInEdit_) {
                                   // The place is written directly to the record's description and
                                   // does not pass through currentState_, so it changes before any
                                   // saveChanges.
                                   if (auto place = self->recordInEdit_->moodDescription()) {
                                       place->setLatitude(-1);
                                       place->setLongitude(-1);
                                   }
                                   // No automatic fix arrives afterwards.
                                   LocationHelper::sharedInstance()->setRecord(nullptr);
                                   // The map has to be hidden here, because showPlaceOnSmallMap
                                   // returns early for an entry without a place and would leave
                                   // the old map in view.
                                   if (self->mapView_) self->mapView_->setHidden(true);
                               }
                           });
}

// Serves both the first choice of a place and the editing of an old one. The editor is the
// picker's delegate, and the new coordinates come back through
// didMoodLocationViewControllerLocationChanged.
std::shared_ptr<MoodLocationViewController> MoodRecordEditViewController::takeLocation() {
    std::shared_ptr<MoodDescription> description = recordInEdit_ ? recordInEdit_->moodDescription() : nullptr;
    // Typing must not reach the note hidden behind the picker; the editor gives it back on coming on screen.
    if (moodTextView_) moodTextView_->resignFirstResponder();
    auto picker = std::make_shared<MoodLocationViewController>("MoodLocationViewController");
    picker->setDelegate(std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>()));
    // Without a description the picker gets -1 for both coordinates, the same mark that stands for
    // no place.
    picker->setCoordinates(description ? description->latitude() : -1, description ? description->longitude() : -1);
    presentViewController(picker, true);
    return picker;
}

// Stores the new coordinates in the model and leaves the map alone. The map follows when
// viewDidAppear calls showPlaceOnSmallMap.
void MoodRecordEditViewController::didMoodLocationViewControllerLocationChanged(double latitude, double longtitude) {
    std::shared_ptr<MoodDescription> description = recordInEdit_ ? recordInEdit_->moodDescription() : nullptr;
    if (!description) return;
    description->setLatitude(latitude);
    description->setLongitude(longtitude);
}

void MoodRecordEditViewController::showPlaceOnSmallMap() {
    std::shared_ptr<MoodDescription> description = recordInEdit_ ? recordInEdit_->moodDescription() : nullptr;
    if (!mapView_ || !description || !description->hasPlace()) return;
    mapView_->setHidden(false);
    // This runs on each appearance of the editor, so the earlier pin is taken off first; otherwise
    // pins would pile up on the map.
    if (mapPin_) mapPin_->removeFromSuperview();
    mapView_->setRegion({{description->latitude(), description->longitude()}, {kSmallMapSpan, kSmallMapSpan}}, false);
    graphics::Image pin = ui::imageNamed("myLocation");
    mapPin_ = std::make_shared<ui::ImageView>(graphics::Rect{{0, 0}, pin.size()});
    mapPin_->setImage(pin);
    // The region is centred on the place, so the pin belongs in the middle of the map's own
    // bounds. On a map of 200 by 120 its centre is (100, 60).
    mapPin_->setCenter({mapView_->bounds().size.width / 2, mapView_->bounds().size.height / 2});
    mapView_->addSubview(mapPin_);
}
