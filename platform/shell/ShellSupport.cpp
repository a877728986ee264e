#include "platform/shell/ShellSupport.h"

#include "platform/ui/Device.h"

#include <string>

#include "platform/graphics/BitmapContext.h"
#include "platform/services/LocationManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/NextFrame.h"
#include "platform/ui/Responder.h"

namespace shell {

namespace {
// The frame shown last: the screen's backing store, drawn over again once nothing else holds it, so that
// each frame does not take fresh memory of the system.
graphics::Image& lastFrame() {
    static graphics::Image frame;
    return frame;
}
}  // namespace

const ui::DeviceProfile& deviceProfileNamed(std::string_view name) {
    if (const ui::DeviceProfile* profile = ui::findDeviceProfile(name)) return *profile;
    std::string known;
    for (const auto& profile : ui::deviceProfiles()) known += (known.empty() ? "" : ", ") + profile.name;
    throw ShellError("Unknown device profile \"" + std::string(name) + "\"; known profiles: " + known);
}

void selectScreen(std::string_view profileName, ui::InterfaceOrientation orientation) {
    const ui::DeviceProfile& profile = deviceProfileNamed(profileName);
    ui::Screen::main().setProfile(profile);
    ui::Screen::main().setOrientation(orientation);
    ui::Device::current().setOrientation(orientation);  // rotate: the device starts as the screen
}

ui::InterfaceOrientation rotatedOrientation(ui::InterfaceOrientation orientation, bool clockwise) {
    using O = ui::InterfaceOrientation;
    // Turning the device clockwise brings the home button from the bottom to the left.
    static constexpr O kClockwise[] = {O::Portrait, O::LandscapeLeft, O::PortraitUpsideDown, O::LandscapeRight};
    int index = 0;
    for (int n = 0; n < 4; ++n)
        if (kClockwise[n] == orientation) index = n;
    return kClockwise[(index + (clockwise ? 1 : 3)) % 4];
}

void resetInterfaceState() {
    // No position until the shell or a test installs a service.
    services::LocationService::setCurrent(std::make_shared<services::NoLocationService>());
    ui::Application::resetShared();
    ui::Responder::resetFirstResponder();
    ui::Screen::resetMain();
    ui::Device::resetCurrent();  // rotate
    ui::resetFrameState();
    lastFrame() = {};
}

graphics::Image renderScreen(double scale) {
    const auto& windows = ui::Application::shared().windows();
    if (windows.empty()) return {};
    graphics::BitmapContext context(ui::Screen::main().bounds().size, scale, true,
                                    graphics::Image::releasePixels(std::move(lastFrame())));
    if (!context.isValid()) return {};
    for (const auto& window : windows) {
        if (window->isHidden()) continue;
        graphics::CanvasStateSaver saver(context.canvas());
        context.canvas().translate(window->frame().origin.x, window->frame().origin.y);
        window->render(context.canvas());
    }
    lastFrame() = context.takeImage();
    ui::frameDrawn();
    return lastFrame();
}

void TouchRouter::touch(ui::TouchPhase phase, graphics::Point screenPoint, int finger) {
    std::shared_ptr<ui::Window> window;
    if (phase == ui::TouchPhase::Began) {
        if (isDown(finger)) return;
        const auto& windows = ui::Application::shared().windows();
        for (auto it = windows.rbegin(); it != windows.rend() && !window; ++it)
            if (!(*it)->isHidden() && (*it)->frame().contains(screenPoint)) window = *it;
        if (!window) return;
        fingers_[finger] = window;
    } else {
        auto found = fingers_.find(finger);
        if (found == fingers_.end()) return;
        window = found->second.lock();
        if (phase == ui::TouchPhase::Ended || phase == ui::TouchPhase::Cancelled) fingers_.erase(found);
        if (!window) return;
    }
    const graphics::Point origin = window->frame().origin;
    window->injectTouch(phase, {screenPoint.x - origin.x, screenPoint.y - origin.y}, finger);
    // A view that refused the touch leaves the window without it; forget the finger then.
    if (phase == ui::TouchPhase::Began && window->activeTouchCount() == 0) fingers_.erase(finger);
}

void TouchRouter::cancelAll() {
    auto fingers = fingers_;
    fingers_.clear();
    for (const auto& [finger, weak] : fingers)
        if (auto window = weak.lock()) window->cancelAllTouches();
}

namespace {

ui::KeyInput* keyInput() { return dynamic_cast<ui::KeyInput*>(ui::Responder::firstResponder().get()); }

// The length of the UTF-8 sequence that starts with this byte (1 for stray bytes, which pass as they are).
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

bool typeText(std::string_view text) {
    if (!keyInput()) return false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        // The responder may resign while it takes a character (Return ends editing): look it up each time.
        ui::KeyInput* input = keyInput();
        if (!input) return true;
        input->insertText(std::string(text.substr(at, length)));
        at += length;
    }
    return true;
}

bool deleteBackward() {
    ui::KeyInput* input = keyInput();
    if (!input) return false;
    input->deleteBackward();
    return true;
}

std::string typingUnavailableReason() {
    auto first = ui::Responder::firstResponder();
    if (!first) return "there is no first responder";
    if (!dynamic_cast<ui::KeyInput*>(first.get())) return "the first responder does not take typing";
    return {};
}

}  // namespace shell

namespace shell {

bool isInBackground() { return ui::Application::shared().applicationState() == ui::ApplicationState::Background; }

bool toggleBackground(TouchRouter& touches) {
    auto& application = ui::Application::shared();
    if (isInBackground()) {
        application.enterForeground();
        return false;
    }
    touches.cancelAll();
    application.enterBackground();
    return true;
}

KeyResult pressKey(std::string_view name, TouchRouter& touches) {
    if (name == "ctrl+q") return KeyResult::Quit;
    if (name == "ctrl+b") {
        toggleBackground(touches);
        return KeyResult::Done;
    }
    if (name != "ctrl+s" && name != "Return" && name != "Backspace" && name != "Escape") return KeyResult::Unknown;
    if (isInBackground()) return KeyResult::Done;
    if (name == "ctrl+s") ui::Application::shared().shake();
    else if (name == "Return") typeText("\n");
    else if (name == "Escape") {
        if (auto first = ui::Responder::firstResponder()) first->resignFirstResponder();
    } else deleteBackward();
    return KeyResult::Done;
}

}  // namespace shell
