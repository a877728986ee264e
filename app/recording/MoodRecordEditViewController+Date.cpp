// The record editor's date: the passcode gate, the wheel panel of its own file and its frames.
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/model/MoodRecord.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/InterfaceFile.h"

namespace {
constexpr const char* kLogCategory = "MoodRecordEditViewController";
// The same length as the panel's slide. When the wheel closes, the note gets its focus back just
// as the slide ends, so keyboard and panel do not cross. It also separates the passcode prompt
// from the opening of the wheel.
constexpr double kPanelDelay = 0.4;
constexpr double kPanelAnimation = 0.4;
using O = ui::InterfaceOrientation;
}  // namespace

void MoodRecordEditViewController::dateButtonClick() {
    // Clears the mark left by an earlier Cancel; otherwise textViewDidBeginEditing would ignore
    // the date of this new picking.
    timePickerCancelled_ = false;
    // Typing must not reach the note hidden behind the passcode prompt (the code typed would land in it); the
    // editor gives the note its focus back when it shows again.
    if (moodTextView_) moodTextView_->resignFirstResponder();
    showPassCodeInput();
}

void MoodRecordEditViewController::showPassCodeInput() {
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    MoodPassInputViewController::requestPassCodeFromViewController(
        sharedAs<MoodRecordEditViewController>(), true,
        [weakSelf](bool granted, bool) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (!granted) {
                // A refusal changes nothing else, so the wheel stays closed and isTimeEditing_
                // keeps its value.
                self->isUnlocked_ = false;
                return;
            }
            self->isUnlocked_ = true;
            self->allowsLandscape_ = true;
            // The wheel starts at the record's date, failing that at the current state's, and
            // failing both at the present moment.
            foundation::Date date = foundation::Date::now();
            if (self->recordInEdit_ && self->recordInEdit_->date()) date = *self->recordInEdit_->date();
            else if (self->currentState_ && self->currentState_->date()) date = *self->currentState_->date();
            // Renewed at each opening because the present moves on, and set before the date so
            // that an older limit cannot cut the date short.
            self->timePicker()->setMaximumDate(foundation::Date::now());
            self->timePicker()->setDate(date);
            // Must come before the list is cleared: setCompletionOptions would otherwise hand the
            // focus back to the note when the list slides away.
            self->becomeTextView_ = true;
            self->setCompletionOptions({});
            if (self->moodTextView_) self->moodTextView_->resignFirstResponder();
            // Set here because setPickerViewVisible clears this flag on closing but does not set
            // it on opening. It already holds during the delay before the panel appears.
            self->isTimeEditing_ = true;
            foundation::Queue::main()->after(kPanelDelay, [weakSelf] {
                if (auto me = weakSelf.lock()) me->setPickerViewVisible(true, me->currentInterfaceOrientation(), true);
            });
        },
        [] {});
}

void MoodRecordEditViewController::timePickerDone() {
    // A date is replaced, not added: a record without one is left as it is. The label is then set
    // from what the record now holds.
    if (recordInEdit_ && recordInEdit_->date()) {
        recordInEdit_->setDate(timePicker()->date());
        setDateValue(*recordInEdit_->date());
    }
    if (isTimeEditing_) timePickerCancel();
}

void MoodRecordEditViewController::timePickerCancelWithBecomeTextView(bool becomeTextView) {
    timePickerCancelled_ = true;
    // Closing also clears isTimeEditing_, so a date still on the wheel is not taken over later.
    setPickerViewVisible(false, currentInterfaceOrientation(), true);
    if (!becomeTextView) return;
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    foundation::Queue::main()->after(kPanelDelay, [weakSelf] {
        auto self = weakSelf.lock();
        if (self && self->moodTextView_) self->moodTextView_->becomeFirstResponder();
    });
}

void MoodRecordEditViewController::cancelDatePickingForCompletionList() {
    // An empty list counts: the token alone opens it.
    if (isTimeEditing_ && moodTextView_ && rangeOfIncompleteTagInTextView(*moodTextView_)) timePickerCancel();
}

void MoodRecordEditViewController::loadDatePicker() {
    // Makes the call repeatable. It also ends the recursion when setPickerViewVisible below asks
    // for the container, which is set by then.
    if (timePickerContainer_) return;
    foundation::Error error;
    auto objects = ui::InterfaceLoader::load("MoodRecordEditDateTimePickerView", this, &error);
    // The loader fills the members through `this`, so a file that loads without connecting both
    // views counts as a failure too.
    if (!objects || !timePickerContainer_ || !timePicker_) {
        foundation::logError(kLogCategory, "no date panel: " + error.localizedDescription());
        // A panel of code, so the editor still works.
        timePickerContainer_ = std::make_shared<ui::View>(graphics::Rect{0, 0, 320, 260});
        // 44 points above the wheel plus its 216 make the 260 that the portrait layout expects.
        // This panel has no Cancel or Done button, which layoutPickerButtons allows for.
        timePicker_ = std::make_shared<ui::DatePicker>(graphics::Rect{0, 44, 320, 216});
        timePickerContainer_->addSubview(timePicker_);
    }
    timePicker_->setPreferredDatePickerStyle(ui::DatePickerStyle::Wheels);
    timePicker_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    if (auto overlay = std::dynamic_pointer_cast<CVPickerOverlayView>(pickerOverlayView_)) {
        overlay->setHostPickerView(timePicker_);
        overlay->setBackgroundColor(graphics::Color::clear());
    }
    view()->addSubview(timePickerContainer_);
    // Places the new panel just below the screen, without animation, ready to slide in.
    setPickerViewVisible(false, O::Portrait, false);
}

const std::shared_ptr<ui::DatePicker>& MoodRecordEditViewController::timePicker() {
    loadDatePicker();
    return timePicker_;
}

const std::shared_ptr<ui::View>& MoodRecordEditViewController::timePickerContainer() {
    loadDatePicker();
    return timePickerContainer_;
}

void MoodRecordEditViewController::setPickerViewVisible(bool visible, O orientation, bool animated) {
    // The flags change at once, while the frames may still be moving, so other methods see the new
    // state during the slide.
    isPickerOpen_ = visible;
    if (!visible) isTimeEditing_ = false;
    if (!animated) {
        setFramePickerViewVisible(visible, orientation);
        return;
    }
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    ui::animate(kPanelAnimation, [weakSelf, visible, orientation] {
        if (auto self = weakSelf.lock()) self->setFramePickerViewVisible(visible, orientation);
    });
}

void MoodRecordEditViewController::setFramePickerViewVisible(bool visible, O orientation) {
    const std::shared_ptr<ui::View>& panel = timePickerContainer();
    // The portrait width and height, whichever way the screen is turned now.
    const graphics::Size portrait = MobileUsable::mainScreenBoundsPortrait().size;
    const double W = portrait.width, H = portrait.height;
    const double inset = MoodDeviceClass() <= 4 ? 34 : 0;
    graphics::Rect frame = panel->frame();
    graphics::Rect picker = timePicker_->frame();
    // Example with a portrait screen of 390 by 844 and an inset of 34: the open panel is 294 high
    // at y 844 - 294 = 550. Turned, the screen is 390 high, so the panel is 844 wide and 206 high
    // at y 184. Closed, y equals the screen's height in either case.
    if (MoodOrientationIsNotLandscape(static_cast<int64_t>(orientation))) {
        frame.origin.y = visible ? H - 260 - inset : H;
        frame.size = {W, 260 + inset};
        picker.size = {W, 216};
    } else {
        frame.origin.y = visible ? W - 206 : W;
        frame.size = {H, 206};
        picker.size = {H, 160};
    }
    panel->setFrame(frame);
    timePicker_->setFrame(picker);
    if (pickerOverlayView_) pickerOverlayView_->setFrame(picker);
    // Again after the panel's new width: Done follows the right edge by itself, which would add the change
    // to an x set for the new orientation before.
    layoutPickerButtons(orientation);
    if (visible) view()->bringSubviewToFront(panel.get());
}

void MoodRecordEditViewController::layoutPickerButtons(O orientation) {
    if (MoodDeviceClass() >= 5 || !cancelPickerButton_ || !donePickerButton_) return;
    // Clear of the notch and the rounded corners when turned.
    const double inset = MoodOrientationIsNotLandscape(static_cast<int64_t>(orientation)) ? 0 : 50;
    cancelPickerButton_->setX(inset);
    // On a view 844 wide, turned, a button 60 wide gets x = 844 - 60 - 1 - 50 = 733.
    donePickerButton_->setX(view()->bounds().size.width - donePickerButton_->width() - 1 - inset);
}

void MoodRecordEditViewController::textViewDidBeginEditing(ui::TextView&) {
    // Without a record there is nothing to write to, so the note gives the focus straight back.
    if (!recordInEdit_) {
        if (moodTextView_) moodTextView_->resignFirstResponder();
        return;
    }
    if (isRotated_ && !isImagePickerOpen_) {
        // Only a picking under way gives its wheel's date: after a Cancel or a refused prompt the wheel
        // still holds a date nobody chose.
        if (!timePickerCancelled_ && isTimeEditing_ && recordInEdit_->date()) {
            // Read before the panel is closed below, since closing clears isTimeEditing_, on which
            // this step depends.
            recordInEdit_->setDate(timePicker()->date());
            setDateValue(*recordInEdit_->date());
        }
        // Tests the member and not the getter, which would build the panel just to hide it.
        if (timePickerContainer_) setPickerViewVisible(false, currentInterfaceOrientation(), true);
    } else {
        if (isRotated_ && isImagePickerOpen_) updateOrientationTo(currentInterfaceOrientation(), false);
        isImagePickerOpen_ = false;
    }
    allowsLandscape_ = true;
}
