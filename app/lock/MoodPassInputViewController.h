#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/lock/MoodPassInputView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// The passcode screen: the guard over a screen, the lock screen, and the three flows of the passcode
// settings. Three four-dot fields side by side, one per stage (0 the current code, 1 a new code, 2 the new
// code again); the content view slides to the stage's third.
//
// Every current-code check goes through the wrong-code count of the delegate: while its wait runs the
// check is refused uncounted (typed keys too, since the rule sits in the check) and `currentPassLabel` counts
// down; otherwise the count is stored first and only then compared. Every fifth wrong code on one screen opens
// the recovery prompt when a key is stored; the right key leads to a new code (in Disable it counts as the
// current code). A check that cannot be made counts nothing and says so, then offers the recovery prompt,
// or, when nothing in the keychain can be checked, to reset it.
class MoodPassInputViewController : public MoodPortraitOnlyViewController {
public:
    static constexpr std::size_t kPassCodeLength = MoodPassInputView::kLength;
    using Block = std::function<void()>;
    // granted: access is allowed; withoutPrompt: it was allowed without asking.
    using AccessCompletion = std::function<void(bool granted, bool withoutPrompt)>;

    explicit MoodPassInputViewController(const std::string& nibName = "MoodPassInputViewController",
                                         std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodPassInputViewController() override;

    // Set before the screen shows.
    void setTitleText(std::string text) { titleText_ = std::move(text); }
    const std::string& titleText() const { return titleText_; }
    void setChangeCodeMode(bool mode) { changeCodeMode_ = mode; }
    bool changeCodeMode() const { return changeCodeMode_; }
    // Disable: the right recovery key stands for the current code.
    void setRecoveryKeyCountsAsCode(bool counts) { recoveryKeyCountsAsCode_ = counts; }
    // Runs once, when the code is accepted.
    void setDoneBlock(Block block) { doneBlock_ = std::move(block); }
    // Run by Cancel (shown only with a cancel block; the lock screen has none).
    void setCancelBlock(Block block);

    int changeCodeStage() const { return changeCodeStage_; }
    void setChangeCodeStage(int stage, bool animated = false);
    int tryOldCount() const { return tryOldCount_; }

    // Asks for the passcode when one is stored and it was not entered since the last background switch:
    // presents a screen from `presenter`; the right code calls completion(true, false), Cancel
    // completion(false, false), and either way the screen is dismissed (animated) half a second later, then
    // `afterDismiss` runs. Otherwise nothing shows: completion(true, true) at once, and afterDismiss is not
    // called.
    static void requestPassCodeFromViewController(const std::shared_ptr<ui::ViewController>& presenter, bool animated,
                                                  AccessCompletion completion, Block afterDismiss);

    // Actions of the interface.
    void number(ui::Button& key);
    void back();
    void cancel();
    void checkOldPassCode();
    void checkNewPassCode();
    void checkRepeatPassCode();
    void shakeView(const std::shared_ptr<MoodPassInputView>& field, int iterations, double magnitude);

    // The biometric shortcut.
    bool mustAskInputBiometric() const;
    void askInputBiometricIfCan();
    void turnIntoPreparingState();
    void turnIntoKeyboardState();

    // The field of the current stage and what it holds (how many digits).
    std::shared_ptr<MoodPassInputView> input() const { return input_; }
    std::size_t enteredDigitCount() const { return input_ ? input_->passCode().size() : 0; }
    const std::shared_ptr<MoodPassInputView>& oldPassInputView() const { return oldPassInputView_; }
    const std::shared_ptr<MoodPassInputView>& anewPassInputView() const { return anewPassInputView_; }
    const std::shared_ptr<MoodPassInputView>& againPassInputView() const { return againPassInputView_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Label>& currentPassLabel() const { return currentPassLabel_; }
    const std::shared_ptr<ui::Label>& theNewPassLabel() const { return theNewPassLabel_; }
    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<ui::View>& keyboardView() const { return keyboardView_; }
    const std::shared_ptr<ui::View>& preparingView() const { return preparingView_; }
    // Whether the delay's countdown is running.
    bool isShowingDelay() const { return delayTimer_ != nullptr; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void inputChanged(ui::Control& field);
    void finish();
    void wipeFields();
    void showDelay();
    void stopDelay();
    void openRecoveryPrompt();
    void recoveryKeyEntered(std::string key);
    void cannotCheck();
    void offerReset();
    void newCodeAfterRecovery();
    std::shared_ptr<ui::AlertController> present(std::shared_ptr<ui::AlertController> alert);

    std::string titleText_;
    bool changeCodeMode_ = false;
    bool recoveryKeyCountsAsCode_ = false;
    // A recovery or reset let the user past the current code: the new code is not compared with it.
    bool recovered_ = false;
    bool finished_ = false;
    int changeCodeStage_ = 0;
    int tryOldCount_ = 0;
    Block doneBlock_;
    Block cancelBlock_;
    std::shared_ptr<foundation::Timer> delayTimer_;

    std::shared_ptr<MoodPassInputView> input_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Label> cancelLabel_;
    std::shared_ptr<ui::Button> cancelButton_;
    std::shared_ptr<MoodPassInputView> oldPassInputView_;
    std::shared_ptr<MoodPassInputView> anewPassInputView_;
    std::shared_ptr<MoodPassInputView> againPassInputView_;
    std::shared_ptr<ui::Label> currentPassLabel_;
    std::shared_ptr<ui::Label> theNewPassLabel_;
    std::shared_ptr<ui::Label> passAgainLabel_;
    std::shared_ptr<ui::Label> againPassLabel_;
    std::shared_ptr<ui::View> contentView_;
    std::shared_ptr<ui::View> keyboardView_;
    std::vector<std::shared_ptr<ui::Button>> buttons_;
    std::shared_ptr<ui::View> preparingView_;
    std::shared_ptr<ui::ActivityIndicator> activityIndicatorView_;
    std::shared_ptr<ui::ImageView> imageIcon_;
};
