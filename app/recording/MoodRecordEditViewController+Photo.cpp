// The record editor's photo: the sheet, the library picker and the scaling of a picked image.
#include <algorithm>
#include <cmath>

#include "app/core/support/MoodImageScaling.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/recording/MoodRecordState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace {
constexpr const char* kLogCategory = "MoodRecordEditViewController";
// The photo limits are compared with pixel counts, because imagePickerController multiplies the
// image's size by its scale first. They bound the photo, while the thumb is always asked for as a
// 264 by 264 square.
constexpr double kPhotoMaxWidth = 640, kPhotoMaxHeight = 860, kThumbSide = 264;
// The numbers travel back as the sheet's result, so a row is known by its value and not by its
// position. pickerFromType tests the literal 0 for the camera, so kTakePhoto must keep that value.
enum : int64_t { kTakePhoto = 0, kChooseFromLibrary = 2, kDelete = 4, kCancel = 5 };
}  // namespace

// Ends date picking and drops the note's focus before showing the sheet. The focus comes back here
// only through Cancel.
std::shared_ptr<ui::AlertController> MoodRecordEditViewController::actionButtonClicked() {
    if (isTimeEditing_ || isPickerOpen_) timePickerCancelWithBecomeTextView(false);
    if (moodTextView_) moodTextView_->resignFirstResponder();
    std::vector<std::shared_ptr<MoodActionItem>> items = {
        MoodActionItem::actionItem(foundation::localizedString("Take Photo..."), kTakePhoto),
        MoodActionItem::actionItem(foundation::localizedString("Choose from Library..."), kChooseFromLibrary)};
    // Delete is offered only while the current state has a thumb, so the sheet has three or four
    // rows.
    if (currentState_ && !currentState_->thumb().isNull())
        items.push_back(MoodActionItem::actionItem(foundation::localizedString("Delete"), kDelete));
    items.push_back(MoodActionItem::actionItem(foundation::localizedString("Cancel"), kCancel));
    // The sheet's handler holds the editor weakly, so an open sheet does not keep it alive. A
    // choice made after the editor has gone does nothing.
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    return showActionSheet(std::nullopt, std::nullopt, items, [weakSelf](int64_t result) {
        auto self = weakSelf.lock();
        if (!self) return;
        switch (result) {
        case kTakePhoto:
        case kChooseFromLibrary:
            // A null picker means that no usable camera was found, and the choice then ends
            // without presenting anything.
            if (auto picker = self->pickerFromType(int(result))) self->presentViewController(picker, false);
            break;
        case kDelete:
            if (self->faceImage_) self->faceImage_->setImage({});
            if (self->currentState_) self->currentState_->removePhotoAndThumb();
            break;
        case kCancel:
            if (self->moodTextView_) self->moodTextView_->becomeFirstResponder();
            break;
        default: break;
        }
    });
}

// Type 0 asks for the camera and gives null unless a camera is available that takes still images.
// Any other value, such as kChooseFromLibrary (2), opens the photo library.
std::shared_ptr<services::ImagePickerController> MoodRecordEditViewController::pickerFromType(int type) {
    using services::ImagePickerSourceType;
    if (type == 0) {
        // This desktop has no camera, so the camera picker is never shown.
        const auto media = services::ImagePickerController::availableMediaTypesForSourceType(ImagePickerSourceType::Camera);
        if (!services::ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera) ||
            std::find(media.begin(), media.end(), services::kMediaTypeImage) == media.end())
            return nullptr;
    }
    auto picker = services::ImagePickerController::make();
    picker->setAllowsEditing(false);
    picker->setDelegate(std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>()));
    if (type == 0) {
        picker->setMediaTypes({services::kMediaTypeImage});
        picker->setSourceType(ImagePickerSourceType::Camera);
    } else {
        // The library lists movies too, but imagePickerController keeps still images only and
        // merely logs a movie.
        picker->setMediaTypes({services::kMediaTypeImage, services::kMediaTypeMovie});
        picker->setSourceType(ImagePickerSourceType::PhotoLibrary);
    }
    return picker;
}

// Puts a picked image into currentState_ as photo and thumb, shows the thumb and saves. Whatever
// was picked, the picker is dismissed at the end.
void MoodRecordEditViewController::imagePickerController(services::ImagePickerController&, const services::ImagePickerInfo& info) {
    if (info.mediaType == services::kMediaTypeImage && !info.originalImage.isNull() && currentState_) {
        const graphics::Image& original = info.originalImage;
        const double w = original.size().width * original.scale(), h = original.size().height * original.scale();
        // The smallest ratio makes both sides fit, and the 1.0 keeps small images from being
        // enlarged. For 4000 by 3000 pixels the ratios are 0.16 and about 0.287, so 0.16 wins and
        // the photo becomes 640 by 480. An image of 320 by 200 keeps its size.
        const double s = std::min({kPhotoMaxWidth / w, kPhotoMaxHeight / h, 1.0});
        currentState_->setPhoto(image(original, {std::round(w * s), std::round(h * s)}));
        markEdited();
        graphics::Image thumb = image(original, {kThumbSide, kThumbSide});
        currentState_->setThumb(thumb);
        setMoodPhotoThumb(thumb);
        // Saving comes after both images are set, so the record gets photo and thumb together.
        // Cancel can still undo this by applying initialState_.
        saveChanges();
    } else if (info.mediaType != services::kMediaTypeImage) {
        foundation::logInfo(kLogCategory, "a picked movie is left out");
    }
    isImagePickerOpen_ = true;
    dismissViewController(false);
}

void MoodRecordEditViewController::imagePickerControllerDidCancel(services::ImagePickerController&) {
    dismissViewController(false);
}

graphics::Image MoodRecordEditViewController::image(const graphics::Image& source, graphics::Size byScalingToSize) const {
    return MoodImageScaling::image(source, byScalingToSize);
}
