#include "platform/ui/Keyboard.h"

#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/KeyboardView.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

std::unique_ptr<Keyboard>& instance() {
    static std::unique_ptr<Keyboard> keyboard;
    return keyboard;
}

bool firstResponderTakesText() {
    return dynamic_cast<KeyInput*>(Responder::firstResponder().get()) != nullptr;
}

KeyboardType firstResponderKeyboardType() {
    auto* input = dynamic_cast<KeyInput*>(Responder::firstResponder().get());
    return input ? input->keyboardType() : KeyboardType::Default;
}

}  // namespace

Keyboard& Keyboard::shared() {
    auto& keyboard = instance();
    if (!keyboard) keyboard.reset(new Keyboard());
    return *keyboard;
}

void Keyboard::resetShared() {
    if (instance()) instance()->hideWindow();
    instance().reset();
}

Keyboard::~Keyboard() = default;

double Keyboard::heightForScreen(const Screen& screen) {
    const graphics::Size portrait = screen.profile().portraitSize;
    const bool landscape = isLandscape(screen.orientation());
    if (screen.idiom() == UserInterfaceIdiom::Pad) return landscape ? 398 : 313;
    const bool notched = portrait.height >= 812;
    if (landscape) return notched ? 209 : 200;
    if (notched) return 291;
    return portrait.width >= 414 ? 271 : (portrait.width >= 375 ? 260 : 253);
}

graphics::Rect Keyboard::shownFrame() const {
    const graphics::Rect screen = Screen::main().bounds();
    const double height = heightForScreen(Screen::main());
    return {0, screen.height() - height, screen.width(), height};
}

graphics::Rect Keyboard::hiddenFrame() const {
    const graphics::Rect screen = Screen::main().bounds();
    return {0, screen.height(), screen.width(), heightForScreen(Screen::main())};
}

graphics::Rect Keyboard::frame() const { return visible_ ? shownFrame() : hiddenFrame(); }

void Keyboard::post(const char* name, const graphics::Rect& begin, const graphics::Rect& end) const {
    foundation::UserInfo info{{kKeyboardFrameBeginUserInfoKey, begin},
                              {kKeyboardFrameEndUserInfoKey, end},
                              {kKeyboardAnimationDurationUserInfoKey, kAnimationDuration},
                              {kKeyboardAnimationCurveUserInfoKey, kAnimationCurve}};
    foundation::NotificationCenter::defaultCenter()->post(name, nullptr, std::move(info));
}

void Keyboard::inputDidBegin() {
    const graphics::Rect begin = visible_ ? shownFrame() : hiddenFrame();
    const graphics::Rect end = shownFrame();
    visible_ = true;
    showWindow();
    const unsigned generation = ++generation_;
    post(kKeyboardWillShowNotification, begin, end);
    foundation::Queue::main()->after(kAnimationDuration, [begin, end, generation] {
        auto& keyboard = shared();
        if (keyboard.generation_ == generation) keyboard.post(kKeyboardDidShowNotification, begin, end);
    });
}

void Keyboard::inputDidEnd() {
    const unsigned generation = generation_;
    foundation::Queue::main()->async([generation] {
        auto& keyboard = shared();
        if (keyboard.generation_ == generation) keyboard.hideIfNoInput();
    });
}

void Keyboard::hideIfNoInput() {
    if (!visible_ || firstResponderTakesText()) return;
    const graphics::Rect begin = shownFrame(), end = hiddenFrame();
    visible_ = false;
    hideWindow();
    const unsigned generation = ++generation_;
    post(kKeyboardWillHideNotification, begin, end);
    foundation::Queue::main()->after(kAnimationDuration, [begin, end, generation] {
        auto& keyboard = shared();
        if (keyboard.generation_ == generation) keyboard.post(kKeyboardDidHideNotification, begin, end);
    });
}

}  // namespace ui

namespace ui {

std::shared_ptr<Window> Keyboard::window() const { return visible_ ? window_ : nullptr; }

void Keyboard::showWindow() {
    if (!window_) {
        window_ = std::make_shared<Window>(shownFrame());
        view_ = std::make_shared<KeyboardView>(window_->bounds());
        window_->setRootView(view_);
    }
    // The keys follow the input that has the focus now.
    view_->setKeyboardType(firstResponderKeyboardType());
    window_->setFrame(shownFrame());
    window_->setHidden(false);
    window_->layoutIfNeeded();
    Application::shared().addWindow(window_);
    // Turning the device gives every window the screen's bounds; the keys keep to the keyboard's frame.
    turned_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kApplicationDidChangeStatusBarOrientationNotification, [](const foundation::Notification&) {
            auto& keyboard = shared();
            if (!keyboard.window_) return;
            keyboard.window_->setFrame(keyboard.frame());
            keyboard.window_->layoutIfNeeded();
        });
}

void Keyboard::hideWindow() {
    turned_.remove();
    if (!window_) return;
    window_->cancelAllTouches();
    window_->setHidden(true);
    Application::shared().removeWindow(window_.get());
}

}  // namespace ui
