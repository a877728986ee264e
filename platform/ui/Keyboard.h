#pragma once
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Screen.h"

namespace ui {

class KeyboardView;
class View;
class Window;

// Posted on the default centre (object: none) as the keyboard moves, with the frames below in the user info
// as graphics::Rect values in screen coordinates, the duration as a double and the curve as an int.
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

// The virtual keyboard: a frame at the bottom of the screen that slides up while a text input is first
// responder and down when none is. While up, its keys (a KeyboardView) show in that frame in the window of
// the first responder, just above the screen that holds it (the window's subview it lies in): an alert or a
// screen presented later, or already presented over it, lies above the keys and takes their touches. Text
// inputs report becoming and ceasing to be first responder; the hiding waits for the end of the current main-queue turn, so that moving from one field to
// the next does not hide it (the phone then posts will-show and did-show again with equal frames).
// The did- notifications follow the will- ones after kAnimationDuration on the process clock.
class Keyboard {
public:
    static constexpr double kAnimationDuration = 0.25;
    static constexpr int kAnimationCurve = 7;

    static Keyboard& shared();
    // Hidden, nothing pending (tests).
    static void resetShared();

    // A fixed height per screen: the profile's family and the orientation decide it.
    static double heightForScreen(const Screen& screen);

    // The keys alone; the frames below add the first responder's input accessory view above them.
    double keysHeight() const;
    // The accessory shown above the keys (the first responder's when the keyboard last came up), or null.
    std::shared_ptr<View> accessoryView() const { return visible_ ? accessory_ : nullptr; }

    // Up or on its way up.
    bool isVisible() const { return visible_; }
    // Where it rests: on the screen while visible, just below it otherwise.
    graphics::Rect frame() const;

    void inputDidBegin();
    void inputDidEnd();

    // The window that shows the keys while the keyboard is up (the first responder's), otherwise null.
    std::shared_ptr<Window> window() const;
    // The view in that window that holds the accessory and the keys, at the keyboard's frame.
    std::shared_ptr<View> hostView() const { return host_; }
    std::shared_ptr<KeyboardView> keyboardView() const { return view_; }

    ~Keyboard();

private:
    Keyboard() = default;
    graphics::Rect shownFrame() const;
    graphics::Rect hiddenFrame() const;
    void post(const char* name, const graphics::Rect& begin, const graphics::Rect& end) const;
    void hideIfNoInput();
    void showKeys();
    void hideKeys();
    // Puts the keys into the first responder's window above its screen and lays them out.
    void placeViews();

    bool visible_ = false;
    unsigned generation_ = 0;  // drops the delayed notifications of an earlier movement
    std::shared_ptr<View> host_;
    std::shared_ptr<KeyboardView> view_;
    std::shared_ptr<View> accessory_;
    foundation::NotificationObserver turned_;
};

}  // namespace ui
