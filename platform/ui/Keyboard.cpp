/*
 * Slides the on-screen keys in and out as text inputs gain and lose focus, and tells the rest of
 * the program through notifications. A gained focus shows the keys at once; a lost one only queues
 * a check, which hides them if no typing input has the focus by then. Both movements raise
 * generation_, and delayed work compares it with the number it captured, so that work from an
 * overtaken movement does nothing. The views are made at the first showing and from then on only
 * attached, moved and detached.
 */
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

// Held by pointer so that resetShared() can destroy the keyboard and the next shared() builds a
// fresh one. Queued callbacks therefore ask shared() again instead of keeping `this`.
std::unique_ptr<Keyboard>& instance() {
    static std::unique_ptr<Keyboard> keyboard;
    return keyboard;
}

// An input that answers false to showsKeyboard() counts as no input here, so moving the focus to
// it lets hideIfNoInput() take the keys down.
bool firstResponderTakesText() {
    auto* input = dynamic_cast<KeyInput*>(Responder::firstResponder().get());
    return input && input->showsKeyboard();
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

// The keys are detached first: a window holding the host view would go on showing it after the
// keyboard is gone. No will-hide or did-hide is posted.
void Keyboard::resetShared() {
    if (instance()) instance()->hideKeys();
    instance().reset();
}

Keyboard::~Keyboard() = default;

// The phone's class is read from its portrait size even in landscape, so turning does not change
// it. The height test comes before the width tests: 375 x 812 gives 291 in portrait, while 375 x
// 667 gives 260.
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

// With a 375 x 667 screen, 260 of keys and a 44 high accessory, the height is 304 and the top lies
// at 667 - 304 = 363.
graphics::Rect Keyboard::shownFrame() const {
    const graphics::Rect screen = Screen::main().bounds();
    const double height = keysHeight() + heightOf(accessory_);
    return {0, screen.height() - height, screen.width(), height};
}

// Same size as shownFrame(), with its top on the screen's lower edge, so a slide changes only y.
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
    // Taken before the accessory is exchanged. Going from a field without one to a field with a 44
    // high one, begin is 260 high and end 304.
    const graphics::Rect begin = visible_ ? shownFrame() : hiddenFrame();
    // The old accessory must leave the host before the pointer is overwritten; later calls know
    // only the new one and would leave the old one on screen.
    if (accessory_ && accessory_->superview()) accessory_->removeFromSuperview();
    accessory_ = firstResponderAccessory();
    const graphics::Rect end = shownFrame();
    // Set before showKeys(), because placeViews() asks frame(), which gives the place below the
    // screen while this is false.
    visible_ = true;
    showKeys();
    // The new number also cancels a hide check that inputDidEnd() queued earlier in this turn.
    const unsigned generation = ++generation_;
    post(kKeyboardWillShowNotification, begin, end);
    foundation::Queue::main()->after(kAnimationDuration, [begin, end, generation] {
        auto& keyboard = shared();
        if (keyboard.generation_ == generation) keyboard.post(kKeyboardDidShowNotification, begin, end);
    });
}

void Keyboard::inputDidEnd() {
    // Read, not raised: if focus goes from one field to the next, this captures say 3,
    // inputDidBegin() makes it 4, and the queued check drops out.
    const unsigned generation = generation_;
    foundation::Queue::main()->async([generation] {
        auto& keyboard = shared();
        if (keyboard.generation_ == generation) keyboard.hideIfNoInput();
    });
}

void Keyboard::hideIfNoInput() {
    // The focus may have come to a typing input by now without a new movement, so it is looked up
    // again here.
    if (!visible_ || firstResponderTakesText()) return;
    const graphics::Rect begin = shownFrame(), end = hiddenFrame();
    visible_ = false;
    hideKeys();
    const unsigned generation = ++generation_;
    post(kKeyboardWillHideNotification, begin, end);
    foundation::Queue::main()->after(kAnimationDuration, [begin, end, generation] {
        auto& keyboard = shared();
        if (keyboard.generation_ == generation) keyboard.post(kKeyboardDidHideNotification, begin, end);
    });
}

}  // namespace ui

namespace ui {

std::shared_ptr<Window> Keyboard::window() const { return visible_ && host_ ? host_->window() : nullptr; }

void Keyboard::showKeys() {
    if (!host_) {
        host_ = std::make_shared<View>(shownFrame());
        view_ = std::make_shared<KeyboardView>(graphics::Rect{0, 0, host_->width(), keysHeight()});
        host_->addSubview(view_);
    }
    // The keys follow the input that has the focus now.
    view_->setKeyboardType(firstResponderKeyboardType());
    placeViews();
    // Turning the device gives every window the screen's bounds; the keys keep to the keyboard's frame.
    turned_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kApplicationDidChangeStatusBarOrientationNotification, [](const foundation::Notification&) {
            // Looks up the current keyboard when the notification arrives; placeViews() needs
            // host_ to exist.
            auto& keyboard = shared();
            if (keyboard.visible_ && keyboard.host_) keyboard.placeViews();
        });
}

// Runs at each showing and each turn of the device, so every step has to work on views that are
// already in place. A first responder that is no View, or lies in no window, falls back to the key
// window.
void Keyboard::placeViews() {
    auto responder = std::dynamic_pointer_cast<View>(Responder::firstResponder());
    std::shared_ptr<Window> window = responder ? responder->window() : nullptr;
    if (!window) window = Application::shared().keyWindow();
    if (!window) {
        host_->removeFromSuperview();
        return;
    }
    // Just above the screen that holds the input, so that what is presented over that screen covers the keys.
    // An input on the keyboard itself (a field in the accessory) leaves them where they are.
    if (!responder || !responder->isDescendantOf(host_.get())) {
        // Climbs until the parent is the window: a field inside a form inside a screen ends at the
        // screen. If the responder is the window itself, the test below fails and the host is
        // simply added on top.
        std::shared_ptr<View> screen = responder;
        while (screen && screen->superview() && screen->superview() != window) screen = screen->superview();
        if (screen && screen->superview() == window && screen != host_)
            window->insertSubviewAbove(host_, screen.get());
        else if (host_->superview() != window)
            window->addSubview(host_);
    }
    const graphics::Rect frame = this->frame();
    const graphics::Point origin = window->frame().origin;
    // The keyboard's frame is in screen coordinates, the host's in the window's. In a window whose
    // origin is at y 20, a top of 363 becomes 343.
    host_->setFrame({frame.origin.x - origin.x, frame.origin.y - origin.y, frame.width(), frame.height()});
    const double top = heightOf(accessory_);
    const double width = host_->width();
    if (accessory_) {
        // The accessory keeps its own height and is stretched to the full width; the keys start
        // right below it.
        accessory_->setFrame({0, 0, width, top});
        if (accessory_->superview() != host_) host_->addSubview(accessory_);
    }
    view_->setFrame({0, top, width, keysHeight()});
    host_->layoutIfNeeded();
}

// Only detaches: host_, view_ and accessory_ stay set, so the next showing reuses the views. Also
// runs before any showing, when they are null.
void Keyboard::hideKeys() {
    turned_.remove();
    if (accessory_ && accessory_->superview()) accessory_->removeFromSuperview();
    if (host_) host_->removeFromSuperview();
}

}  // namespace ui
