#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

// The passcode prompt: four digits typed on its keypad are compared with the stored passcode; the right
// code unlocks until the program next goes to the background and runs the done block once. A wrong code
// empties the entry. The Cancel key shows only when a cancel block is set (the lock screen has none).
class MoodPassInputViewController : public MoodPortraitOnlyViewController {
public:
    static constexpr std::size_t kPassCodeLength = 4;
    using Block = std::function<void()>;
    // granted: access is allowed; withoutPrompt: it was allowed without asking.
    using AccessCompletion = std::function<void(bool granted, bool withoutPrompt)>;

    explicit MoodPassInputViewController(const std::string& nibName = "MoodPassInputViewController",
                                         std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodPassInputViewController() override;

    // Runs once, when the right code has been entered.
    void setDoneBlock(Block block) { doneBlock_ = std::move(block); }
    // Runs once, when the user cancels.
    void setCancelBlock(Block block);

    // Asks for the passcode when one is stored and it was not entered since the last background switch:
    // presents a prompt from `presenter`; the right code calls completion(true, false), Cancel
    // completion(false, false), and either way the prompt is dismissed (animated) half a second later, then
    // `afterDismiss` runs. Otherwise nothing shows: completion(true, true) at once, and afterDismiss is not
    // called.
    static void requestPassCodeFromViewController(const std::shared_ptr<ui::ViewController>& presenter, bool animated,
                                                  AccessCompletion completion, Block afterDismiss);

    // Keypad input.
    void enterDigit(int digit);
    void deleteDigit();
    void cancel();
    std::size_t enteredDigitCount() const { return entered_.size(); }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;

private:
    void clearEntry();
    void updateDots();
    void verify();

    std::string entered_;
    bool finished_ = false;
    Block doneBlock_;
    Block cancelBlock_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Button> cancelButton_;
    std::vector<std::shared_ptr<ui::View>> codeDots_;
    std::vector<std::shared_ptr<ui::Button>> digitButtons_;
};
