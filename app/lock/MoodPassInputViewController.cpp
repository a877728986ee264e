#include "app/lock/MoodPassInputViewController.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Queue.h"

namespace {
// How long the prompt stays after the answer, so the last dot can be seen.
constexpr double kDismissDelay = 0.5;
constexpr double kEmptyDotAlpha = 0.3;
}  // namespace

MoodPassInputViewController::MoodPassInputViewController(const std::string& nibName,
                                                         std::shared_ptr<foundation::Bundle> bundle)
    : MoodPortraitOnlyViewController(nibName, std::move(bundle)) {}

MoodPassInputViewController::~MoodPassInputViewController() { clearEntry(); }

void MoodPassInputViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodPortraitOnlyViewController::bindInterface(bindings);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("cancelButton", cancelButton_);
    bindings.collection("codeDots", codeDots_);
    bindings.collection("digitButtons", digitButtons_);
    bindings.action("digit", [this](ui::Control& sender) { enterDigit(static_cast<int>(sender.tag())); });
    bindings.action("deleteDigit", [this](ui::Control&) { deleteDigit(); });
    bindings.action("cancel", [this](ui::Control&) { cancel(); });
}

void MoodPassInputViewController::viewDidLoad() {
    MoodPortraitOnlyViewController::viewDidLoad();
    if (cancelButton_) cancelButton_->setHidden(!cancelBlock_);
    updateDots();
}

void MoodPassInputViewController::setCancelBlock(Block block) {
    cancelBlock_ = std::move(block);
    if (cancelButton_) cancelButton_->setHidden(!cancelBlock_);
}

void MoodPassInputViewController::clearEntry() {
    // The digits are a secret: overwrite them before letting the memory go.
    std::fill(entered_.begin(), entered_.end(), '\0');
    entered_.clear();
}

void MoodPassInputViewController::updateDots() {
    for (std::size_t i = 0; i < codeDots_.size(); ++i) {
        if (codeDots_[i]) codeDots_[i]->setAlpha(i < entered_.size() ? 1.0 : kEmptyDotAlpha);
    }
}

void MoodPassInputViewController::enterDigit(int digit) {
    if (finished_ || digit < 0 || digit > 9 || entered_.size() >= kPassCodeLength) return;
    entered_.push_back(static_cast<char>('0' + digit));
    updateDots();
    if (entered_.size() == kPassCodeLength) verify();
}

void MoodPassInputViewController::deleteDigit() {
    if (finished_ || entered_.empty()) return;
    entered_.back() = '\0';
    entered_.pop_back();
    updateDots();
}

void MoodPassInputViewController::verify() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    const bool right = delegate && delegate->verifyPassCode(entered_);
    if (!right) {
        clearEntry();
        updateDots();
        if (titleLabel_) titleLabel_->setText(foundation::localizedString("Wrong passcode, try again"));
        return;
    }
    clearEntry();
    finished_ = true;
    delegate->setPassCodeUnlocked(true);
    if (auto done = std::move(doneBlock_)) done();
}

void MoodPassInputViewController::cancel() {
    if (finished_ || !cancelBlock_) return;
    finished_ = true;
    clearEntry();
    auto block = std::move(cancelBlock_);
    block();
}

void MoodPassInputViewController::requestPassCodeFromViewController(const std::shared_ptr<ui::ViewController>& presenter,
                                                                    bool animated, AccessCompletion completion,
                                                                    Block afterDismiss) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    const auto stored = delegate ? delegate->passCode() : std::nullopt;
    if (!stored || stored->empty() || delegate->passCodeUnlocked()) {
        if (completion) completion(true, true);
        return;
    }
    // A code is needed but nothing can show the prompt: no access.
    if (!presenter) {
        if (completion) completion(false, false);
        return;
    }
    auto prompt = std::make_shared<MoodPassInputViewController>();
    std::weak_ptr<MoodPassInputViewController> weakPrompt = prompt;
    auto dismissLater = [weakPrompt, afterDismiss] {
        foundation::Queue::main()->after(kDismissDelay, [weakPrompt, afterDismiss] {
            if (auto shown = weakPrompt.lock()) shown->dismissViewController(true, afterDismiss);
        });
    };
    prompt->setDoneBlock([completion, dismissLater] {
        if (completion) completion(true, false);
        dismissLater();
    });
    prompt->setCancelBlock([completion, dismissLater] {
        if (completion) completion(false, false);
        dismissLater();
    });
    presenter->presentViewController(prompt, animated);
}
