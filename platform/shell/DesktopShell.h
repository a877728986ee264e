#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Image.h"
#include "platform/shell/ShellSupport.h"
#include "platform/ui/Application.h"

struct SDL_Window;
union SDL_Event;

namespace shell {

struct DesktopOptions {
    std::string profile = ui::kDefaultDeviceProfile;
    // Screen pixels per point; 0 picks defaultZoom(profile).
    double zoom = 0;
    std::string title = "Mood diary";
};

// The running program in an SDL2 window of the profile's size in points times the zoom, on the system
// clock. Input, as the phone would get it:
// - the left mouse button is one finger (down, drag, up);
// - the wheel is a drag of a second finger from the pointer, 40 points a notch, lifted 150 ms after the
//   last notch (so a scroll view scrolls; over a plain control it is a short drag);
// - Ctrl+wheel is a pinch of two fingers about the pointer, 100 points apart at first, each notch
//   spreading them by a quarter (or closing them), lifted as the wheel's finger is;
// - typed text goes to the first responder when it takes typing (ui::KeyInput); Escape ends the typing
//   (the first responder resigns); Backspace deletes,
//   Return types "\n";
// - Ctrl+S shakes, Ctrl+Left and Ctrl+Right turn the device a quarter, Ctrl+B sends the app to the
//   background and brings it back, Ctrl+Q or closing the window quits (the app terminates).
// Touches and typing are ignored while the app is in the background. The screen is drawn again when the
// tree signals a change (ui::Window::needsRedraw) or the window is exposed.
class DesktopShell {
public:
    // The exit status of a program that found no display.
    static constexpr int kNoDisplayStatus = 2;
    static std::string noDisplayMessage();
    // The largest zoom in steps of 0.05, at most 2, at which the profile's long side fits in 1000 pixels
    // (a 1080-pixel-high screen with room for the title bar).
    static double defaultZoom(const ui::DeviceProfile& profile);
    // The shortcuts, one per line, printed when the shell starts.
    static std::string shortcutsHelp();
    // Tells a person in front of a display a start-up failure in a message box; false without a display. The
    // box ends with the program, also when a signal ends it.
    static bool showMessageBox(const std::string& title, const std::string& message);
    // The message as the box shows it: a word (a path) longer than 40 characters keeps its start and end
    // with "…" between, since the box is one line as wide as its text.
    static std::string messageBoxText(const std::string& message);

    // Chooses the screen; throws ShellError for an unknown profile or a zoom outside 0.25...4.
    explicit DesktopShell(DesktopOptions options);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Opens the window. False, with noDisplayMessage() and the cause in `error`, when there is no display.
    bool open(std::string* error = nullptr);
    bool isOpen() const { return window_ != nullptr; }
    // Hands the application its delegate and launches it.
    bool launch(std::shared_ptr<ui::ApplicationDelegate> delegate, const ui::LaunchOptions& options = {});

    // Prints the shortcuts, then runs until a quit; terminates the app and answers the exit status.
    int run();
    // One turn of the loop: waits up to `waitSeconds` for an event, handles every waiting event, runs the
    // main queue and draws when needed. False once a quit was asked for.
    bool pump(double waitSeconds);

    double zoom() const { return zoom_; }
    std::uint32_t windowID() const;
    // The window's pixels as last drawn (read back from its surface); null when closed.
    graphics::Image windowPixels() const;

private:
    void handle(const SDL_Event& event);
    void handleKey(const SDL_Event& event);
    void mouseTouch(ui::TouchPhase phase, int x, int y, int finger = 0);
    void wheel(double dx, double dy);
    void pinchWheel(double notches);
    void endWheelWhenIdle();
    void rotate(bool clockwise);
    void resizeWindow();
    bool acceptsInput() const;
    void present();
    double nextWait() const;
    // Runs the main queue for at most one slice; mainQueueBusy_ tells whether it was left with work.
    void runMainQueueSlice();
    // Runs the blocks queued on the main queue until now, not those they queue.
    void runWorkQueuedSoFar();
    // Whether a key or a mouse button or wheel event waits in the window's queue.
    static bool inputWaiting();
    bool mainQueueBusy_ = false;

    DesktopOptions options_;
    double zoom_;
    graphics::Size shownScreenSize_;
    SDL_Window* window_ = nullptr;
    bool videoStarted_ = false;
    bool quit_ = false;
    bool wasInBackground_ = false;
    bool exposed_ = true;
    std::size_t windowCount_ = 0;
    TouchRouter touches_;
    graphics::Point pointer_;
    graphics::Point wheelPoint_;
    graphics::Point pinchCenter_;
    double pinchSpread_ = 0;
    std::uint64_t lastWheelTicks_ = 0;
    std::uint64_t lastPresentTicks_ = 0;
};

}  // namespace shell
