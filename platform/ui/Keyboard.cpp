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

std::shared_ptr<View> firstResponderAccessory() {
    auto* input = dynamic_cast<KeyInput*>(Responder::firstResponder().get());
    return input ? input->inputAccessoryView() : nullptr;
}

double heightOf(const std::shared_ptr<View>& view) { return view ? view->height() : 0; }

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

double Keyboard::keysHeight() const { return heightForScreen(Screen::main()); }

graphics::Rect Keyboard::shownFrame() const {
    const graphics::Rect screen = Screen::main().bounds();
    const double height = keysHeight() + heightOf(accessory_);
    return {0, screen.height() - height, screen.width(), height};
}

graphics::Rect Keyboard::hiddenFrame() const {
    const graphics::Rect screen = Screen::main().bounds();
    return {0, screen.height(), screen.width(), keysHeight() + heightOf(accessory_)};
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
    // From where it rests now, with what it showed; coming up, it comes with the new accessory.
    if (!visible_) accessory_ = firstResponderAccessory();
    const graphics::Rect begin = visible_ ? shownFrame() : hiddenFrame();
    if (accessory_ && accessory_->superview()) accessory_->removeFromSuperview();
    accessory_ = firstResponderAccessory();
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
        auto root = std::make_shared<View>(window_->bounds());
        view_ = std::make_shared<KeyboardView>(graphics::Rect{0, 0, window_->width(), keysHeight()});
        root->addSubview(view_);
        window_->setRootView(root);
    }
    // The keys follow the input that has the focus now.
    view_->setKeyboardType(firstResponderKeyboardType());
    window_->setFrame(shownFrame());
    placeViews();
    window_->setHidden(false);
    window_->layoutIfNeeded();
    Application::shared().addWindow(window_);
    // Turning the device gives every window the screen's bounds; the keys keep to the keyboard's frame.
    turned_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kApplicationDidChangeStatusBarOrientationNotification, [](const foundation::Notification&) {
            auto& keyboard = shared();
            if (!keyboard.window_) return;
            keyboard.window_->setFrame(keyboard.frame());
            keyboard.placeViews();
            keyboard.window_->layoutIfNeeded();
        });
}

void Keyboard::placeViews() {
    const double top = heightOf(accessory_);
    const double width = window_->width();
    if (auto root = window_->rootView()) root->setFrame(window_->bounds());
    if (accessory_) {
        accessory_->setFrame({0, 0, width, top});
        if (auto root = window_->rootView(); root && accessory_->superview() != root) root->addSubview(accessory_);
    }
    view_->setFrame({0, top, width, keysHeight()});
}

void Keyboard::hideWindow() {
    turned_.remove();
    if (accessory_ && accessory_->superview()) accessory_->removeFromSuperview();
    if (!window_) return;
    window_->cancelAllTouches();
    window_->setHidden(true);
    Application::shared().removeWindow(window_.get());
}

}  // namespace ui
