/*
 * Runs the passcode screen, both as a guard that asks for the code and as the dialog that changes
 * it. Three fields lie side by side in one wide view, and the stage (0 current code, 1 new code, 2
 * repeat) picks the field that takes input and slides the view to it. Each full field leads to a
 * check against the app delegate, which owns the stored code, the count of attempts and the wait.
 * Biometrics, the recovery key and a reset are other ways forward. Finishing and cancelling share
 * one flag, so at most one of their blocks runs, once.
 */
#include "app/lock/MoodPassInputViewController.h"

#include <algorithm>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/lock/MoodBiometricAuthenticationFacade.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {

// How long a guard screen stays after the answer, so the last dot can be seen.
constexpr double kDismissDelay = 0.5;
constexpr double kStageDuration = 0.5;
constexpr double kStageDelay = 0.5;
constexpr double kShakeStep = 0.1;
// Counts the swings before the field comes to rest. The call that reaches 0 moves it back to the
// middle, so a shake is seven steps of 0.1 seconds.
constexpr int kShakeIterations = 6;
constexpr double kShakeMagnitude = 30;
// The shake's damping is the single-precision 0.8 (-0.800000011920929 as a double).
constexpr double kShakeFactor = -static_cast<double>(0.8f);
// The recovery prompt is offered at every fifth mismatch, provided that a recovery key exists.
constexpr int kPromptEvery = 5;
constexpr double kPreparingMoveDuration = 0.25;

std::string text(const char* key) { return foundation::localizedString(key); }

std::shared_ptr<MoodAppDelegate> appDelegate() { return MoodAppDelegate::sharedDelegate(); }

// The vertical places for the current phone. An empty value means that the view keeps the position
// it already has.
struct KeypadPositions {
    std::optional<double> preparingY;
    std::optional<double> contentY;
};

KeypadPositions keypadPositions() {
    if (MobileUsable::isIphone5()) return {90, std::nullopt};
    if (MobileUsable::isPhone6()) return {140, 200};
    if (MobileUsable::isPhone6Plus()) return {170, 230};
    if (MobileUsable::isPhoneX()) return {150, 200};
    if (MobileUsable::isPhoneX_Zoomed()) return {50, 200};
    if (MobileUsable::isPhone11() || MobileUsable::isPhone12Pro() || MobileUsable::isPhone12ProMax()) return {170, 230};
    return {};
}

bool tallKeypad() {
    return MobileUsable::isPhone12Pro() || MobileUsable::isPhone12ProMax() || MobileUsable::isPhoneX() ||
           MobileUsable::isPhoneX_Zoomed() || MobileUsable::isPhone11();
}

// The shorter side of the screen, so the page width is the portrait width even if the screen
// reports landscape bounds.
double screenWidth() {
    const graphics::Rect bounds = ui::Screen::main().bounds();
    return std::min(bounds.width(), bounds.height());
}

}  // namespace

MoodPassInputViewController::MoodPassInputViewController(const std::string& nibName,
                                                         std::shared_ptr<foundation::Bundle> bundle)
    : MoodPortraitOnlyViewController(nibName, std::move(bundle)) {}

MoodPassInputViewController::~MoodPassInputViewController() {
    // Stops a pending countdown step, which would otherwise stay scheduled with nothing left to
    // update.
    if (delayTimer_) delayTimer_->invalidate();
    // No layout here: at the program's end the animation machinery may already be gone.
    for (const auto& field : {oldPassInputView_, anewPassInputView_, againPassInputView_})
        if (field) field->wipe();
}

void MoodPassInputViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodPortraitOnlyViewController::bindInterface(bindings);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("cancelLabel", cancelLabel_);
    bindings.outlet("cancelButton", cancelButton_);
    bindings.outlet("oldPassInputView", oldPassInputView_);
    bindings.outlet("anewPassInputView", anewPassInputView_);
    bindings.outlet("againPassInputView", againPassInputView_);
    bindings.outlet("currentPassLabel", currentPassLabel_);
    bindings.outlet("theNewPassLabel", theNewPassLabel_);
    bindings.outlet("passAgainLabel", passAgainLabel_);
    bindings.outlet("againPassLabel", againPassLabel_);
    bindings.outlet("contentView", contentView_);
    bindings.outlet("keyboardView", keyboardView_);
    bindings.collection("buttons", buttons_);
    bindings.outlet("preparingView", preparingView_);
    bindings.outlet("activityIndicatorView", activityIndicatorView_);
    bindings.outlet("imageIcon", imageIcon_);
    bindings.action("number", [this](ui::Control& sender) {
        // Only real buttons carry a digit in their title; any other sender is ignored.
        if (auto* key = dynamic_cast<ui::Button*>(&sender)) number(*key);
    });
    bindings.action("back", [this](ui::Control&) { back(); });
    bindings.action("cancel", [this](ui::Control&) { cancel(); });
    bindings.action("inputChanged", [this](ui::Control& sender) { inputChanged(sender); });
}

// Lays out the three pages, fills in the texts and images, then chooses between the biometric
// start and the keypad. That choice comes last because both paths show, hide or move the views
// prepared here.
void MoodPassInputViewController::viewDidLoad() {
    MoodPortraitOnlyViewController::viewDidLoad();
    view()->setBackgroundColor(graphics::Color(0.2, 0.2, 0.2, 1));
    const double w = screenWidth();
    const int deviceClass = MoodDeviceClass();
    if (contentView_ && deviceClass >= 0 && deviceClass <= 6) {
        graphics::Rect frame = contentView_->frame();
        frame.size.width = 3 * w;
        contentView_->setFrame(frame);
        const std::shared_ptr<ui::View> thirds[3][2] = {{oldPassInputView_, currentPassLabel_},
                                                        {anewPassInputView_, theNewPassLabel_},
                                                        {againPassInputView_, againPassLabel_}};
        for (int k = 0; k < 3; ++k) {
            for (const auto& part : thirds[k]) {
                if (!part) continue;
                graphics::Rect partFrame = part->frame();
                // Centres each field and its label in page k: with w = 320 and a field 240 wide,
                // page 1 gives 320 + (320 - 240) / 2 = 360.
                partFrame.origin.x = k * w + (w - partFrame.width()) / 2;
                part->setFrame(partFrame);
            }
        }
    }
    if (contentView_ && MoodIsFourInchScreen()) {
        graphics::Rect frame = contentView_->frame();
        frame.origin.y = 150;
        contentView_->setFrame(frame);
    }
    if (titleLabel_) titleLabel_->setText(titleText_.empty() ? text("Unlock") : titleText_);
    if (cancelLabel_) cancelLabel_->setText(text("Cancel"));
    if (currentPassLabel_) {
        currentPassLabel_->setText(text("Enter current passcode"));
        currentPassLabel_->layer()->setShadowOpacity(0.2);
        currentPassLabel_->layer()->setShadowRadius(1);
        currentPassLabel_->layer()->setShadowOffset({0, 1});
        currentPassLabel_->setFont(MoodAppDelegate::adjustedFont(currentPassLabel_->font()));
    }
    if (theNewPassLabel_) {
        theNewPassLabel_->setText(text("Enter new passcode"));
        theNewPassLabel_->setFont(MoodAppDelegate::adjustedFont(theNewPassLabel_->font()));
    }
    if (passAgainLabel_) passAgainLabel_->setText(text("Enter new passcode again"));
    // The two outlets may be bound to the same label; the comparison avoids setting its text
    // twice.
    if (againPassLabel_ && againPassLabel_ != passAgainLabel_) againPassLabel_->setText(text("Enter new passcode again"));
    const graphics::Image fieldPattern = ui::imageNamed("inputFields7");
    for (const auto& field : {oldPassInputView_, anewPassInputView_, againPassInputView_})
        if (field) field->layer()->setBackgroundPattern(fieldPattern);
    const graphics::Image highlight = ui::imageNamed("passcode-button-highlight.png");
    for (const auto& key : buttons_)
        if (key) key->setBackgroundImage(highlight, ui::ControlStateHighlighted);
    // The block may have been set before the view was loaded, when setCancelBlock() had no button
    // to update, so the visibility is settled again here.
    if (cancelButton_) cancelButton_->setHidden(!cancelBlock_);

    if (mustAskInputBiometric()) {
        // The waiting look is set first, because the request can fail at once and its failure path
        // must find that look in place to undo it.
        turnIntoPreparingState();
        askInputBiometricIfCan();
    } else {
        turnIntoKeyboardState();
    }
}

void MoodPassInputViewController::viewWillAppear(bool animated) {
    MoodPortraitOnlyViewController::viewWillAppear(animated);
    if (auto stack = navigationController()) stack->setNavigationBarHidden(true, false);
    // Changing the code starts at the new code when no passcode is set, as there is no current one
    // to ask for. In every other case it starts at stage 0. Each appearance begins again from
    // here, with the chosen field emptied.
    setChangeCodeStage(changeCodeMode_ && !MoodAppDelegate::passcodeEnabled() ? 1 : 0, false);
    // The content is three screens wide. Clipping keeps the neighbouring pages from being drawn
    // outside this view while it moves in; it is lifted once the screen is shown and restored
    // before it leaves.
    view()->setClipsToBounds(true);
    if (keyboardView_) {
        graphics::Rect frame = keyboardView_->frame();
        // Places the keypad at the bottom from its height: a screen 667 high with the 220-point
        // pad gives y = 447.
        frame.origin.y = ui::Screen::main().bounds().height() - (tallKeypad() ? 254 : 220);
        keyboardView_->setFrame(frame);
    }
    // A wait left from earlier wrong codes is shown at once, before the user types.
    if (changeCodeStage_ == 0) showDelay();
}

void MoodPassInputViewController::viewDidAppear(bool animated) {
    MoodPortraitOnlyViewController::viewDidAppear(animated);
    view()->setClipsToBounds(false);
    // A hardware keyboard types into the current field.
    if (input_) input_->becomeFirstResponder();
}

void MoodPassInputViewController::viewWillDisappear(bool animated) {
    MoodPortraitOnlyViewController::viewWillDisappear(animated);
    view()->setClipsToBounds(true);
    if (input_ && input_->isFirstResponder()) input_->resignFirstResponder();
}

void MoodPassInputViewController::setCancelBlock(Block block) {
    cancelBlock_ = std::move(block);
    if (cancelButton_) cancelButton_->setHidden(!cancelBlock_);
}

void MoodPassInputViewController::wipeFields() {
    // Goes through setPassCode() so that the dots vanish with the digits; the destructor uses
    // wipe() instead, which does no layout.
    for (const auto& field : {oldPassInputView_, anewPassInputView_, againPassInputView_})
        if (field) field->setPassCode(std::nullopt);
}

void MoodPassInputViewController::setChangeCodeStage(int stage, bool animated) {
    // Out-of-range stages are pulled to the nearest end, which keeps the index into the three
    // fields below valid.
    changeCodeStage_ = std::clamp(stage, 0, 2);
    if (contentView_) {
        // Moves the wide view left by whole pages: stage 2 at a width of 375 gives x = -750.
        const double x = -changeCodeStage_ * screenWidth();
        const auto move = [content = contentView_, x] {
            graphics::Rect frame = content->frame();
            frame.origin.x = x;
            content->setFrame(frame);
        };
        if (animated) ui::animate(kStageDuration, kStageDelay, ui::AnimationOptionBeginFromCurrentState, move);
        else move();
    }
    // Read before input_ changes, so that keyboard focus follows from the old field to the new
    // one, and is not taken if the old field did not have it.
    const bool hadFocus = input_ && input_->isFirstResponder();
    const std::shared_ptr<MoodPassInputView> fields[3] = {oldPassInputView_, anewPassInputView_, againPassInputView_};
    input_ = fields[changeCodeStage_];
    if (input_) {
        // Only the field being entered is emptied. The new code therefore stays in its field
        // during stage 2, where the repeat is compared with it. No event is sent, so this does not
        // start another check.
        input_->setPassCode(std::nullopt);
        if (hadFocus) input_->becomeFirstResponder();
    }
}

void MoodPassInputViewController::number(ui::Button& key) {
    // The key's visible title is the text typed. A missing title becomes an empty string, which
    // the field ignores.
    if (input_) input_->insertText(key.titleForState(ui::ControlStateNormal).value_or(""));
}

void MoodPassInputViewController::back() {
    if (input_) input_->deleteBackward();
}

void MoodPassInputViewController::cancel() {
    // Without a cancel block the screen cannot be left this way, even if the action arrives.
    if (finished_ || !cancelBlock_) return;
    finished_ = true;
    stopDelay();
    wipeFields();
    // Moved to a local before the call, so the function stays alive even if running it releases
    // this screen.
    auto block = std::move(cancelBlock_);
    block();
}

void MoodPassInputViewController::inputChanged(ui::Control& field) {
    // Events from a field that is not current, or that arrive after the end, must not start a
    // check.
    if (finished_ || &field != input_.get()) return;
    // The done block may drop the last reference to this screen (the lock screen's root is replaced).
    const auto keep = sharedAs<MoodPassInputViewController>();
    switch (changeCodeStage_) {
        case 0: checkOldPassCode(); break;
        case 1: checkNewPassCode(); break;
        default: checkRepeatPassCode(); break;
    }
}

void MoodPassInputViewController::finish() {
    if (finished_) return;
    // Set before the block runs, so that a second answer arriving during it, such as a biometric
    // reply, does nothing.
    finished_ = true;
    stopDelay();
    wipeFields();
    // The block is moved out for the same reason as in cancel(). A screen without one just ends
    // with its fields emptied.
    if (auto done = std::move(doneBlock_)) done();
}

// Checks the current code in a fixed order: wait, length, counting the attempt, comparing. The
// outcome then clears the count, keeps it, or puts the earlier one back.
void MoodPassInputViewController::checkOldPassCode() {
    auto delegate = appDelegate();
    if (!delegate || !oldPassInputView_) return;
    // While the wait runs nothing is compared or counted, and no digit stays.
    if (delegate->passCodeDelayRemaining() > 0) {
        oldPassInputView_->setPassCode(std::nullopt);
        showDelay();
        return;
    }
    // Called after each digit, so up to the third one this simply returns.
    if (oldPassInputView_->passCode().size() != kPassCodeLength) return;
    // A copy from before the count, needed to undo it if the comparison turns out to be
    // impossible.
    const MoodPassCodeAttempts before = delegate->passCodeAttempts();
    // Counted before the compare, so that ending the program in the middle still counts.
    if (!delegate->notePassCodeAttempt()) {
        cannotCheck();
        return;
    }
    const MoodSecretCheck result = delegate->verifyPassCode(oldPassInputView_->passCode());
    if (result == MoodSecretCheck::CannotCheck) {
        // Nothing was compared, so the user is not charged for this attempt.
        delegate->restorePassCodeAttempts(before);
        cannotCheck();
        return;
    }
    if (result == MoodSecretCheck::Match) {
        delegate->clearPassCodeAttempts();
        // When changing the code a match only opens the next page; as a guard it ends the screen.
        if (changeCodeMode_) {
            setChangeCodeStage(1, true);
        } else {
            finish();
        }
    } else {
        // The digits stay visible during the shake, and its last step empties the field and starts
        // the countdown if a wait now applies.
        shakeView(oldPassInputView_, kShakeIterations, kShakeMagnitude);
        if (currentPassLabel_) {
            currentPassLabel_->setHidden(false);
            currentPassLabel_->setText(text("Pass code didn't match. Try again."));
        }
        ++tryOldCount_;
    }
    // After finish() this still reads members although the done block may have released the
    // screen; the reference held by inputChanged() keeps the object alive until here. The count
    // returns to 0 when the prompt opens, so the next one needs five more mismatches.
    if (tryOldCount_ > 0 && tryOldCount_ % kPromptEvery == 0 && delegate->secretKey()) {
        tryOldCount_ = 0;
        openRecoveryPrompt();
    }
}

// Refuses a new code equal to the stored one, except after a recovery. An accepted code is not
// saved yet: it waits in its field for the repeat.
void MoodPassInputViewController::checkNewPassCode() {
    auto delegate = appDelegate();
    if (!delegate || !anewPassInputView_ || anewPassInputView_->passCode().size() != kPassCodeLength) return;
    // After a recovery the forgotten code is not compared: that would tell, unthrottled, whether a guess is it.
    if (!recovered_ && delegate->verifyPassCode(anewPassInputView_->passCode()) == MoodSecretCheck::Match) {
        shakeView(anewPassInputView_, kShakeIterations, kShakeMagnitude);
        if (theNewPassLabel_) theNewPassLabel_->setText(text("Enter new passcode"));
        return;
    }
    setChangeCodeStage(2, true);
}

void MoodPassInputViewController::checkRepeatPassCode() {
    auto delegate = appDelegate();
    if (!delegate || !againPassInputView_ || againPassInputView_->passCode().size() != kPassCodeLength) return;
    if (anewPassInputView_ && againPassInputView_->passCode() == anewPassInputView_->passCode()) {
        // Saved only once both entries agree. If the save fails, the user goes back to the new
        // code page and the screen stays open.
        if (!delegate->setPassCode(againPassInputView_->passCode())) {
            // Nothing is claimed: no unlock, no done; the user may try again.
            setChangeCodeStage(1, true);
            showAlert(text("Pass Code"), text("The passcode could not be saved."), text("OK"));
            return;
        }
        // Set before finish(), so that the done block already finds the app unlocked. The user has
        // just chosen the code and need not enter it again.
        delegate->setPassCodeUnlocked(true);
        finish();
        return;
    }
    shakeView(againPassInputView_, kShakeIterations, kShakeMagnitude);
    // Both entries are asked for again, since either could hold the typing error. This empties the
    // new code, while the end of the shake empties the repeat.
    setChangeCodeStage(1, true);
    // Set after the move, so the message is on the page the user is brought back to.
    if (theNewPassLabel_) theNewPassLabel_->setText(text("Pass code didn't match. Try again."));
}

void MoodPassInputViewController::shakeView(const std::shared_ptr<MoodPassInputView>& field, int iterations,
                                            double magnitude) {
    if (!field) return;
    std::weak_ptr<MoodPassInputViewController> weakSelf = sharedAs<MoodPassInputViewController>();
    std::weak_ptr<MoodPassInputView> weakField = field;
    // The last call, with no iterations left, uses 0 to bring the field back to its place.
    const double offset = iterations < 1 ? 0 : magnitude;
    ui::animate(
        kShakeStep, 0, ui::AnimationOptionBeginFromCurrentState,
        [field, offset] { field->setTransform(graphics::AffineTransform::translation(offset, 0)); },
        [weakSelf, weakField, iterations, magnitude](bool) {
            // The screen may be gone by now while the field is still held elsewhere. The field is
            // then still emptied at the last step, but no further step starts.
            auto self = weakSelf.lock();
            auto shaken = weakField.lock();
            if (!shaken) return;
            if (iterations < 1) {
                shaken->setPassCode(std::nullopt);
                // Only the current code is subject to a wait. The countdown starts here, after the
                // shake, so the mismatch text is readable first.
                if (self && shaken == self->oldPassInputView_) self->showDelay();
                return;
            }
            // Each step turns the direction and shrinks the swing: from 30 the offsets run about
            // 30, -24, 19.2, -15.4, 12.3, -9.8 and then 0.
            if (self) self->shakeView(shaken, iterations - 1, magnitude * kShakeFactor);
        });
}

// ---- the wait after wrong codes ----

void MoodPassInputViewController::showDelay() {
    auto delegate = appDelegate();
    const double remaining = delegate ? delegate->passCodeDelayRemaining() : 0;
    if (remaining <= 0) {
        // A timer still held means that a countdown was on display and has just ended, so the
        // normal text returns. Without one the label is left alone, which keeps a mismatch message
        // that has no wait after it.
        if (delayTimer_) {
            stopDelay();
            if (currentPassLabel_) currentPassLabel_->setText(text("Enter current passcode"));
        }
        return;
    }
    if (currentPassLabel_) {
        std::string format = text("Try again in %@");
        const auto at = format.find("%@");
        const std::string shown = MoodPassCodeAttempts::formatRemaining(remaining);
        // A translation without the placeholder still shows the time, added at the end.
        currentPassLabel_->setText(at == std::string::npos ? format + " " + shown : format.replace(at, 2, shown));
        currentPassLabel_->setHidden(false);
    }
    // The next firing falls just past the moment the shown second changes.
    double next = remaining - (std::ceil(remaining - 1e-6) - 1);
    // A gap under a millisecond would fire again almost at once, so it is stretched by a second:
    // 12.0005 left gives 1.0005.
    if (next < 1e-3) next += 1;
    if (delayTimer_) delayTimer_->invalidate();
    std::weak_ptr<MoodPassInputViewController> weakSelf = sharedAs<MoodPassInputViewController>();
    // A one-shot timer that calls this method again, which asks the delegate for the remaining
    // time afresh, so late firings do not add up. The weak reference keeps the timer from holding
    // the screen.
    delayTimer_ = foundation::Timer::scheduledTimer(next, false, [weakSelf](foundation::Timer&) {
        if (auto self = weakSelf.lock()) self->showDelay();
    });
}

void MoodPassInputViewController::stopDelay() {
    if (delayTimer_) delayTimer_->invalidate();
    // Dropping the pointer matters as much as stopping it, because showDelay() takes a held timer
    // as a sign that a countdown is on display.
    delayTimer_.reset();
}

// ---- recovery and reset ----

std::shared_ptr<ui::AlertController> MoodPassInputViewController::present(std::shared_ptr<ui::AlertController> alert) {
    presentViewController(alert, true);
    return alert;
}

void MoodPassInputViewController::openRecoveryPrompt() {
    auto alert = ui::AlertController::make(
        text("Password recovery key"),
        text("Please enter your password recovery key so that you can set a new passcode"),
        ui::AlertControllerStyle::Alert);
    alert->addTextField([](ui::TextField& field) {
        field.setPlaceholder(text("Password recovery key"));
        field.setSecureTextEntry(true);
    });
    std::weak_ptr<MoodPassInputViewController> weakSelf = sharedAs<MoodPassInputViewController>();
    // The alert owns the action and the action owns its block, so a strong reference to the alert
    // in there would form a cycle that is never released.
    std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction(ui::AlertAction::make(text("Cancel"), ui::AlertActionStyle::Cancel));
    alert->addAction(ui::AlertAction::make(text("Done"), ui::AlertActionStyle::Default, [weakSelf, weakAlert](ui::AlertAction&) {
        auto self = weakSelf.lock();
        auto shown = weakAlert.lock();
        if (!self || !shown || shown->textFields().empty()) return;
        std::string key = shown->textFields().front()->text();
        // Empties the visible field once the key has been copied out; the copy is then moved on to
        // be checked and overwritten.
        shown->textFields().front()->setText("");
        self->recoveryKeyEntered(std::move(key));
    }));
    present(alert);
}

// Takes the key by value so that it can overwrite its own copy.
void MoodPassInputViewController::recoveryKeyEntered(std::string key) {
    auto delegate = appDelegate();
    if (!delegate) return;
    const MoodSecretCheck result = delegate->verifySecretKey(key);
    // Done right after the check and before the branches, so that each of them leaves with the
    // copy overwritten.
    std::fill(key.begin(), key.end(), '\0');
    if (result == MoodSecretCheck::CannotCheck) {
        cannotCheck();
        return;
    }
    if (result == MoodSecretCheck::Mismatch) {
        showAlert(text("Password recovery key"), text("You entered the wrong password recovery key"), text("OK"));
        return;
    }
    // A correct key also ends any wait, so earlier wrong codes do not hold up what follows.
    delegate->clearPassCodeAttempts();
    // In this mode the key opens the screen just as the code would; otherwise the user must choose
    // a new code.
    if (recoveryKeyCountsAsCode_) {
        finish();
        return;
    }
    newCodeAfterRecovery();
}

void MoodPassInputViewController::newCodeAfterRecovery() {
    // Must be set before stage 1 takes input, because checkNewPassCode() reads it to skip the
    // comparison with the stored code.
    recovered_ = true;
    stopDelay();
    if (currentPassLabel_) currentPassLabel_->setText(text("Enter current passcode"));
    setChangeCodeStage(1, true);
}

// Reports that no comparison was possible, then offers what is left: the recovery key if that can
// be checked, else a reset if the code cannot be checked either. If the code itself is still
// checkable, only the message appears and the user can type again.
void MoodPassInputViewController::cannotCheck() {
    if (oldPassInputView_) oldPassInputView_->setPassCode(std::nullopt);
    if (currentPassLabel_) {
        currentPassLabel_->setHidden(false);
        currentPassLabel_->setText(text("The passcode cannot be checked"));
    }
    auto delegate = appDelegate();
    if (!delegate) return;
    if (delegate->secretKeyCanBeChecked()) {
        openRecoveryPrompt();
    } else if (!delegate->passCodeCanBeChecked()) {
        // Nothing left to check with: whoever can damage the file can delete it, so a reset grants nothing
        // new, while refusing it would lock the owner out.
        offerReset();
    }
}

void MoodPassInputViewController::offerReset() {
    auto alert = ui::AlertController::make(
        text("Reset Pass Code"),
        text("The stored passcode is damaged. A reset removes the passcode and the recovery key; your entries, "
             "photos and settings stay."),
        ui::AlertControllerStyle::Alert);
    std::weak_ptr<MoodPassInputViewController> weakSelf = sharedAs<MoodPassInputViewController>();
    alert->addAction(ui::AlertAction::make(text("Cancel"), ui::AlertActionStyle::Cancel));
    alert->addAction(ui::AlertAction::make(text("Reset"), ui::AlertActionStyle::Destructive, [weakSelf](ui::AlertAction&) {
        auto self = weakSelf.lock();
        auto delegate = appDelegate();
        if (!self || !delegate) return;
        // The attempts are cleared only after the reset succeeds; on failure the count stays as it
        // was and the screen remains open.
        if (!delegate->resetDamagedKeychain()) {
            self->showAlert(text("Pass Code"), text("The passcode could not be saved."), text("OK"));
            return;
        }
        delegate->clearPassCodeAttempts();
        // Follows the same two ways as a correct recovery key: finish, or go on to a new code.
        if (self->recoveryKeyCountsAsCode_) {
            self->finish();
            return;
        }
        self->newCodeAfterRecovery();
    }));
    present(alert);
}

// ---- the biometric shortcut ----

bool MoodPassInputViewController::mustAskInputBiometric() const {
    MoodBiometricAuthenticationFacade facade;
    // All conditions must hold, including the app-wide switch, which the request itself does not
    // test. Changing the code is left out because a biometric match must not replace typing the
    // current one.
    return facade.isAuthenticationAvailable() && facade.biometricEnabledForThisApp() &&
           facade.isAuthenticationEnabledForFeature(MoodBiometricAuthenticationFacade::kPasscodeFeature) &&
           MoodAppDelegate::passcodeEnabled() && !changeCodeMode_;
}

void MoodPassInputViewController::askInputBiometricIfCan() {
    std::weak_ptr<MoodPassInputViewController> weakSelf = sharedAs<MoodPassInputViewController>();
    MoodBiometricAuthenticationFacade facade;
    const bool asked = facade.authenticateForAccessToFeature(
        MoodBiometricAuthenticationFacade::kPasscodeFeature, text("UNLOCK_APPLICATION"),
        [weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            // A biometric pass clears the count like a correct code does, so old mistakes cause no
            // wait at the next lock.
            if (auto delegate = appDelegate()) delegate->clearPassCodeAttempts();
            self->finish();
        },
        [weakSelf](const foundation::Error&) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (self->activityIndicatorView_) {
                self->activityIndicatorView_->stopAnimating();
                self->activityIndicatorView_->setHidden(true);
            }
            // Empty on phones without a set position. The animation then moves nothing, but its
            // completion still brings up the keypad.
            const std::optional<double> y = keypadPositions().preparingY;
            ui::animate(
                kPreparingMoveDuration,
                [self, y] {
                    if (self->preparingView_ && y) {
                        graphics::Rect frame = self->preparingView_->frame();
                        frame.origin.y = *y;
                        self->preparingView_->setFrame(frame);
                    }
                },
                [weakSelf](bool) {
                    if (auto shown = weakSelf.lock()) shown->turnIntoKeyboardState();
                });
        });
    // False means that a prompt is already on screen somewhere in the app and neither block will
    // run, so without this the screen would stay in its waiting look.
    if (!asked) turnIntoKeyboardState();
}

void MoodPassInputViewController::turnIntoPreparingState() {
    const graphics::Rect portrait = MobileUsable::mainScreenBoundsPortrait();
    // Given the portrait size explicitly, because the centre computed below relies on those
    // bounds.
    view()->setFrame({view()->frame().origin, portrait.size});
    if (contentView_) contentView_->setHidden(true);
    if (keyboardView_) keyboardView_->setHidden(true);
    if (preparingView_) preparingView_->setCenter({portrait.width() / 2, portrait.height() / 2});
    if (activityIndicatorView_) {
        activityIndicatorView_->setHidden(false);
        activityIndicatorView_->startAnimating();
    }
}

// Also used directly when no biometric check is wanted, so it sets the final positions itself.
// After the failure animation the preparing view is already there and does not move again.
void MoodPassInputViewController::turnIntoKeyboardState() {
    const KeypadPositions positions = keypadPositions();
    if (preparingView_ && positions.preparingY) {
        graphics::Rect frame = preparingView_->frame();
        frame.origin.y = *positions.preparingY;
        preparingView_->setFrame(frame);
    }
    if (contentView_ && positions.contentY) {
        graphics::Rect frame = contentView_->frame();
        frame.origin.y = *positions.contentY;
        contentView_->setFrame(frame);
    }
    if (contentView_) contentView_->setHidden(false);
    if (keyboardView_) keyboardView_->setHidden(false);
    if (activityIndicatorView_) {
        activityIndicatorView_->stopAnimating();
        activityIndicatorView_->setHidden(true);
    }
}

// ---- the guard ----

void MoodPassInputViewController::requestPassCodeFromViewController(const std::shared_ptr<ui::ViewController>& presenter,
                                                                    bool animated, AccessCompletion completion,
                                                                    Block afterDismiss) {
    auto delegate = appDelegate();
    if (!delegate || !MoodAppDelegate::passcodeEnabled() || delegate->passCodeUnlocked()) {
        // The first argument says whether access is granted; the second is true only here, where
        // nobody had to be asked.
        if (completion) completion(true, true);
        return;
    }
    // A code is needed but nothing can show the screen: no access.
    if (!presenter) {
        if (completion) completion(false, false);
        return;
    }
    auto prompt = std::make_shared<MoodPassInputViewController>();
    // The blocks below are stored in the prompt itself, so a strong reference in them would keep
    // it alive for ever.
    std::weak_ptr<MoodPassInputViewController> weakPrompt = prompt;
    auto dismissLater = [weakPrompt, afterDismiss] {
        // The caller learns the result at once and only the dismissal waits; afterDismiss is
        // handed to the dismissal, and is dropped if the prompt is gone by then.
        foundation::Queue::main()->after(kDismissDelay, [weakPrompt, afterDismiss] {
            if (auto shown = weakPrompt.lock()) shown->dismissViewController(true, afterDismiss);
        });
    };
    prompt->setDoneBlock([completion, dismissLater] {
        // Recorded before the completion runs, so that code started from there and asking for
        // access again gets it without a second prompt.
        if (auto shared = appDelegate()) shared->setPassCodeUnlocked(true);
        if (completion) completion(true, false);
        dismissLater();
    });
    // Having a cancel block is also what makes the Cancel button visible. Cancelling refuses
    // access and does not touch the unlocked state.
    prompt->setCancelBlock([completion, dismissLater] {
        if (completion) completion(false, false);
        dismissLater();
    });
    // Presented only after both blocks are set, so that an immediate biometric answer finds them.
    presenter->presentViewController(prompt, animated);
}
