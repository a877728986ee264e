#pragma once
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Event.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

// What the desktop shell and the headless driver share: choosing the screen, routing touches to the
// windows, typing to the first responder and rendering the whole screen.
namespace shell {

// A request the shell or driver cannot carry out (unknown profile, missing view, nothing to type into).
class ShellError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The profile of that name; throws ShellError naming the known profiles when there is none.
const ui::DeviceProfile& deviceProfileNamed(std::string_view name);
// The main screen takes the profile, upright or in the orientation given.
void selectScreen(std::string_view profileName, ui::InterfaceOrientation orientation);

// The next interface orientation when the device is turned a quarter clockwise or counter-clockwise.
ui::InterfaceOrientation rotatedOrientation(ui::InterfaceOrientation orientation, bool clockwise);

// Drops the application, its windows, the first responder, the screen choice and the location service.
void resetInterfaceState();

// Every visible window of the application, in the order shown, composited on black at the scale: what
// the screen shows. Null when there is no window.
graphics::Image renderScreen(double scale);

// Touches in screen points go to the front-most visible window under them; each finger stays with the
// window it went down in.
class TouchRouter {
public:
    void touch(ui::TouchPhase phase, graphics::Point screenPoint, int finger = 0);
    bool isDown(int finger) const { return fingers_.count(finger) > 0; }
    // Cancels every finger that is down (the shell lost focus, the app went to the background).
    void cancelAll();

private:
    std::map<int, std::weak_ptr<ui::Window>> fingers_;
};

// Sends text to the first responder when it takes typing, one character (code point) at a time, as a
// keyboard does. False when nothing takes typing.
bool typeText(std::string_view text);
bool deleteBackward();
// Why typing cannot go anywhere now, or empty when it can.
std::string typingUnavailableReason();

}  // namespace shell

namespace shell {

// Keys both the window and a script press, by name: "Return", "Backspace", "ctrl+s" (shake), "ctrl+b" (to
// the background and back), "ctrl+q" (quit). Typing keys go nowhere while the app is in the background.
enum class KeyResult { Done, Quit, Unknown };
KeyResult pressKey(std::string_view name, TouchRouter& touches);
// To the background (touches cancelled) or back to the foreground; answers whether it is now in the background.
bool toggleBackground(TouchRouter& touches);
bool isInBackground();

}  // namespace shell
