#include "platform/shell/DesktopShell.h"

#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "platform/ui/Screen.h"

namespace shell {

namespace {

constexpr int kWheelFinger = 1;
constexpr double kWheelPointsPerNotch = 40;
constexpr std::uint64_t kWheelLiftMilliseconds = 150;
constexpr int kPinchFingers[2] = {2, 3};
constexpr double kPinchStartSpread = 100;
constexpr double kPinchFactorPerNotch = 1.25;
// The longest the loop sleeps: work that other threads hand to the main queue waits at most this long.
constexpr double kIdleWait = 0.05;
constexpr double kFrameWait = 1.0 / 60;
// The longest the main queue runs before the window's events are read again.
constexpr std::uint64_t kMainQueueSliceMilliseconds = 50;
constexpr double kMinZoom = 0.25, kMaxZoom = 4;

// Set by SIGTERM and SIGINT; the loop quits as Ctrl+Q does. While the launch runs there is no loop to ask,
// and a second signal means the quit itself is not wanted: then the signal ends the program at once (every
// file is written atomically, so nothing is left half-written).
volatile std::sig_atomic_t quitSignalled = 0;
volatile std::sig_atomic_t launching = 0;
extern "C" void onQuitSignal(int signal) {
    if (launching || quitSignalled) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    quitSignalled = 1;
}

bool hasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

std::string DesktopShell::noDisplayMessage() {
    return "No display found; run the tests headless with scripts/test, or use --headless --screenshot out.png";
}

double DesktopShell::defaultZoom(const ui::DeviceProfile& profile) {
    const double side = std::max(profile.portraitSize.width, profile.portraitSize.height);
    if (!(side > 0)) return 1;
    return std::clamp(std::floor(1000 / side * 20) / 20, kMinZoom, 2.0);
}

std::string DesktopShell::shortcutsHelp() {
    return "Mouse: one finger; wheel: scroll (a drag from the pointer)\n"
           "Ctrl+wheel: pinch about the pointer\n"
           "Escape: end typing (the keyboard goes)\n"
           "Ctrl+S: shake\n"
           "Ctrl+Left / Ctrl+Right: turn the device counter-clockwise / clockwise\n"
           "Ctrl+B: to the background and back\n"
           "Ctrl+Q or closing the window: quit\n";
}

std::string DesktopShell::messageBoxText(const std::string& message) {
    constexpr std::size_t kLongestWord = 40, kHead = 12, kTail = kLongestWord - kHead - 1;
    // Byte offsets of the code points of one word.
    const auto starts = [](std::string_view word) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < word.size(); ++i)
            if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) at.push_back(i);
        return at;
    };
    std::string out;
    std::size_t begin = 0;
    while (begin <= message.size()) {
        std::size_t end = message.find(' ', begin);
        if (end == std::string::npos) end = message.size();
        const std::string_view word(message.data() + begin, end - begin);
        const auto at = starts(word);
        if (at.size() > kLongestWord)
            out.append(word.substr(0, at[kHead])).append("\u2026").append(word.substr(at[at.size() - kTail]));
        else
            out.append(word);
        if (end == message.size()) break;
        out += ' ';
        begin = end + 1;
    }
    return out;
}

namespace {
using XErrorHandlerFunction = int (*)(Display*, XErrorEvent*);
XErrorHandlerFunction previousXErrorHandler = nullptr;

// SDL wakes its waiting loop by sending an event to the window it waited on; one sent just after the window
// was destroyed fails with BadWindow, which Xlib's default handler answers by ending the program.
extern "C" int onXError(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return previousXErrorHandler ? previousXErrorHandler(display, error) : 0;
}

// Ends the box's process group: the box process and the one SDL forks to draw the box.
extern "C" void endMessageBoxGroup(int) { ::kill(0, SIGKILL); }
}  // namespace

bool DesktopShell::showMessageBox(const std::string& title, const std::string& message) {
    if (!hasEnvironment("DISPLAY") && !hasEnvironment("WAYLAND_DISPLAY")) return false;
    // SDL draws the box in a child of its own, which would outlive this program's end by a signal. So the box
    // lives in a process group of its own that ends when this program does, however it ends.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), messageBoxText(message).c_str(), nullptr) == 0;
    if (child == 0) {
        ::setpgid(0, 0);
        struct sigaction action {};
        action.sa_handler = endMessageBoxGroup;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);  // the program ended before the line above
        const std::string text = messageBoxText(message);
        const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) == 0;
        ::_exit(shown ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

DesktopShell::DesktopShell(DesktopOptions options) : options_(std::move(options)) {
    const ui::DeviceProfile& profile = deviceProfileNamed(options_.profile);
    zoom_ = options_.zoom == 0 ? defaultZoom(profile) : options_.zoom;
    if (!std::isfinite(zoom_) || zoom_ < kMinZoom || zoom_ > kMaxZoom)
        throw ShellError("The zoom must lie between 0.25 and 4");
    resetInterfaceState();
    selectScreen(options_.profile, ui::InterfaceOrientation::Portrait);
}

DesktopShell::~DesktopShell() {
    if (window_) SDL_DestroyWindow(window_);
    if (!videoStarted_) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // SDL's helpers (its D-Bus link) go only with SDL_Quit, which must wait until no subsystem is left.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool DesktopShell::open(std::string* error) {
    if (window_) return true;
    const auto fail = [&](const std::string& cause) {
        if (error) *error = noDisplayMessage() + " (" + cause + ")";
        return false;
    };
    // Without either variable SDL would try framebuffer drivers, which are no display for people.
    if (!hasEnvironment("DISPLAY") && !hasEnvironment("WAYLAND_DISPLAY"))
        return fail("neither DISPLAY nor WAYLAND_DISPLAY is set");
    // The window surface is a plain shared-memory image: a GL-backed one costs seconds of software
    // rendering on machines without a GPU and buys nothing for one blit a frame.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Ours from before the launch, so a signal during a long launch still quits at the loop's first turn.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    launching = 1;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Ours before SDL's: SDL keeps the handler it found and puts it back when its video ends, in time for the
    // display's last flush, which is where a late wake-up's BadWindow arrives. Installed after SDL, Xlib's
    // default would be back by then and end the program from inside that flush.
    if (hasEnvironment("DISPLAY")) {
        XErrorHandlerFunction previous = XSetErrorHandler(onXError);
        if (previous != onXError) previousXErrorHandler = previous;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(SDL_GetError());
    videoStarted_ = true;
    const graphics::Size size = ui::Screen::main().bounds().size;
    shownScreenSize_ = size;
    window_ = SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               static_cast<int>(std::ceil(size.width * zoom_)),
                               static_cast<int>(std::ceil(size.height * zoom_)), SDL_WINDOW_SHOWN);
    if (!window_) return fail(SDL_GetError());
    SDL_StartTextInput();
    // SDL keeps the screen saver off by default; the app's idle timer decides instead.
    SDL_EnableScreenSaver();
    ui::Application::setIdleTimerObserver([](bool disabled) {
        if (disabled) SDL_DisableScreenSaver();
        else SDL_EnableScreenSaver();
    });
    exposed_ = true;
    return true;
}

bool DesktopShell::launch(std::shared_ptr<ui::ApplicationDelegate> delegate, const ui::LaunchOptions& options) {
    auto& application = ui::Application::shared();
    application.setDelegate(std::move(delegate));
    const bool result = application.launch(options);
    foundation::RunLoop::runUntilIdle();
    launching = 0;
    return result;
}

int DesktopShell::run() {
    std::fputs(shortcutsHelp().c_str(), stdout);
    std::fflush(stdout);
    while (pump(nextWait())) {
    }
    touches_.cancelAll();
    ui::Application::shared().terminate();
    foundation::RunLoop::runUntilIdle();
    // The app's windows and screens go now, while all they may touch on the way out still exists; left to
    // the exit handlers, they would outlive state (animations, queues) torn down before them.
    ui::Application::shared().setDelegate(nullptr);
    foundation::RunLoop::runUntilIdle();
    return 0;
}

bool DesktopShell::inputWaiting() {
    // Presses, not moves: a pointer moving over the window would end every slice after one turn.
    return SDL_HasEvents(SDL_KEYDOWN, SDL_TEXTINPUT) == SDL_TRUE || SDL_HasEvents(SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL) == SDL_TRUE;
}

void DesktopShell::runMainQueueSlice() {
    // Work that keeps handing the main queue its next step (a report built one entry per turn) yields to
    // the window between slices, so that a tap on its Cancel is read while it runs. A slice also ends as soon
    // as a key or a button is waiting: what a person did while one long turn ran is taken in before the
    // turns queued behind it (the report's write and its sheet), not after them.
    std::uint64_t now = SDL_GetTicks64(), pumped = now;
    const std::uint64_t until = now + kMainQueueSliceMilliseconds;
    mainQueueBusy_ = true;
    while (now < until) {
        if (!foundation::RunLoop::runOnce()) {
            mainQueueBusy_ = false;
            break;
        }
        now = SDL_GetTicks64();
        // The display's events are taken in at most once a millisecond: thousands of short turns may run.
        if (now != pumped) {
            pumped = now;
            SDL_PumpEvents();
        }
        if (inputWaiting()) break;
    }
}

void DesktopShell::runWorkQueuedSoFar() {
    // A mark queued behind it: the blocks before the mark run, not the ones they queue in turn.
    auto reached = std::make_shared<bool>(false);
    foundation::Queue::main()->async([reached] { *reached = true; });
    while (!*reached && foundation::RunLoop::runOnce()) {
    }
}

double DesktopShell::nextWait() const {
    if (mainQueueBusy_) return 0;
    double wait = kIdleWait;
    // Animations redraw frame after frame; keep their pace while they do.
    if (SDL_GetTicks64() - lastPresentTicks_ < 100 || (touches_.isDown(kWheelFinger) || touches_.isDown(kPinchFingers[0]))) wait = kFrameWait;
    if (auto next = foundation::Scheduler::shared().nextFireDate())
        wait = std::min(wait, std::max(0.0, next->timeIntervalSince(foundation::processClock().now())));
    return wait;
}

bool DesktopShell::pump(double waitSeconds) {
    if (!window_) return false;
    SDL_Event event;
    const int milliseconds = static_cast<int>(std::ceil(std::clamp(waitSeconds, 0.0, 1.0) * 1000));
    if (SDL_WaitEventTimeout(&event, milliseconds)) {
        do {
            handle(event);
            // What a release set going (an overlay with its Cancel) runs before the next event is read, as
            // on a phone, even when both waited here together because a long turn ran.
            if (event.type == SDL_MOUSEBUTTONUP) runWorkQueuedSoFar();
        } while (!quit_ && SDL_PollEvent(&event));
    }
    if (quitSignalled) quit_ = true;
    endWheelWhenIdle();
    runMainQueueSlice();
    const bool background = isInBackground();
    if (background != wasInBackground_) {
        SDL_SetWindowTitle(window_, background ? (options_.title + " (in the background: Ctrl+B)").c_str()
                                               : options_.title.c_str());
        // Brought to the front from outside the window (a notification opened): the window comes up with it.
        if (!background) {
            SDL_RestoreWindow(window_);
            SDL_RaiseWindow(window_);
        }
    }
    wasInBackground_ = background;
    present();
    return !quit_;
}

void DesktopShell::handle(const SDL_Event& event) {
    const bool ours = [&] {
        switch (event.type) {
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: return event.button.windowID == windowID();
            case SDL_MOUSEMOTION: return event.motion.windowID == windowID();
            case SDL_MOUSEWHEEL: return event.wheel.windowID == windowID();
            case SDL_WINDOWEVENT: return event.window.windowID == windowID();
            default: return true;
        }
    }();
    if (!ours) return;
    switch (event.type) {
        case SDL_QUIT: quit_ = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                exposed_ = true;
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) touches_.cancelAll();
            // Minimising is the phone's home button; the window restored is the return to the app.
            if ((event.window.event == SDL_WINDOWEVENT_MINIMIZED && !isInBackground()) ||
                (event.window.event == SDL_WINDOWEVENT_RESTORED && isInBackground()))
                toggleBackground(touches_);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT) mouseTouch(ui::TouchPhase::Began, event.button.x, event.button.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT) mouseTouch(ui::TouchPhase::Ended, event.button.x, event.button.y);
            break;
        case SDL_MOUSEMOTION:
            pointer_ = {event.motion.x / zoom_, event.motion.y / zoom_};
            if (event.motion.state & SDL_BUTTON_LMASK) mouseTouch(ui::TouchPhase::Moved, event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEWHEEL: {
            const double flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            // Wheel up shows what lies above: the finger moves down.
            if (SDL_GetModState() & KMOD_CTRL)
                pinchWheel(event.wheel.y * flip);
            else
                wheel(-event.wheel.x * flip * kWheelPointsPerNotch, event.wheel.y * flip * kWheelPointsPerNotch);
            break;
        }
        case SDL_TEXTINPUT:
            if (acceptsInput() && !(SDL_GetModState() & KMOD_CTRL)) typeText(event.text.text);
            break;
        case SDL_KEYDOWN: handleKey(event); break;
        default: break;
    }
}

void DesktopShell::handleKey(const SDL_Event& event) {
    const SDL_Keycode key = event.key.keysym.sym;
    std::string name;
    if (event.key.keysym.mod & KMOD_CTRL) {
        if (event.key.repeat) return;
        switch (key) {
            case SDLK_LEFT: rotate(false); return;
            case SDLK_RIGHT: rotate(true); return;
            case SDLK_s: name = "ctrl+s"; break;
            case SDLK_b: name = "ctrl+b"; break;
            case SDLK_q: name = "ctrl+q"; break;
            default: return;
        }
    } else if (key == SDLK_BACKSPACE) {
        name = "Backspace";
    } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        name = "Return";
    } else if (key == SDLK_ESCAPE) {
        name = "Escape";
    } else {
        return;
    }
    if (pressKey(name, touches_) == KeyResult::Quit) quit_ = true;
    if (name == "ctrl+b")
        SDL_SetWindowTitle(window_, isInBackground() ? (options_.title + " (in the background: Ctrl+B)").c_str()
                                                     : options_.title.c_str());
}

bool DesktopShell::acceptsInput() const { return !isInBackground(); }

void DesktopShell::mouseTouch(ui::TouchPhase phase, int x, int y, int finger) {
    if (!acceptsInput()) return;
    touches_.touch(phase, {x / zoom_, y / zoom_}, finger);
}

void DesktopShell::wheel(double dx, double dy) {
    if (!acceptsInput() || (dx == 0 && dy == 0)) return;
    if (!touches_.isDown(kWheelFinger)) {
        wheelPoint_ = pointer_;
        touches_.touch(ui::TouchPhase::Began, wheelPoint_, kWheelFinger);
    }
    wheelPoint_ = {wheelPoint_.x + dx, wheelPoint_.y + dy};
    touches_.touch(ui::TouchPhase::Moved, wheelPoint_, kWheelFinger);
    lastWheelTicks_ = SDL_GetTicks64();
}

void DesktopShell::pinchWheel(double notches) {
    if (!acceptsInput() || notches == 0) return;
    auto place = [&](ui::TouchPhase phase) {
        touches_.touch(phase, {pinchCenter_.x - pinchSpread_ / 2, pinchCenter_.y}, kPinchFingers[0]);
        touches_.touch(phase, {pinchCenter_.x + pinchSpread_ / 2, pinchCenter_.y}, kPinchFingers[1]);
    };
    if (!touches_.isDown(kPinchFingers[0])) {
        pinchCenter_ = pointer_;
        pinchSpread_ = kPinchStartSpread;
        place(ui::TouchPhase::Began);
    }
    // Wheel up spreads the fingers: the content grows.
    pinchSpread_ = std::clamp(pinchSpread_ * std::pow(kPinchFactorPerNotch, notches), 2.0, 4000.0);
    place(ui::TouchPhase::Moved);
    lastWheelTicks_ = SDL_GetTicks64();
}

void DesktopShell::endWheelWhenIdle() {
    if (SDL_GetTicks64() - lastWheelTicks_ < kWheelLiftMilliseconds) return;
    if (touches_.isDown(kWheelFinger)) touches_.touch(ui::TouchPhase::Ended, wheelPoint_, kWheelFinger);
    if (touches_.isDown(kPinchFingers[0])) {
        touches_.touch(ui::TouchPhase::Ended, {pinchCenter_.x - pinchSpread_ / 2, pinchCenter_.y}, kPinchFingers[0]);
        touches_.touch(ui::TouchPhase::Ended, {pinchCenter_.x + pinchSpread_ / 2, pinchCenter_.y}, kPinchFingers[1]);
    }
}

void DesktopShell::rotate(bool clockwise) {
    touches_.cancelAll();
    // rotate: the device turns; the interface follows as far as the top controller allows.
    auto& device = ui::Device::current();
    device.setOrientation(rotatedOrientation(device.orientation(), clockwise));
    auto window = ui::Application::shared().keyWindow();
    if (window && window->rootViewController()) ui::rotateInterface(device.orientation());
    else ui::Application::shared().setStatusBarOrientation(device.orientation());
    resizeWindow();
}

void DesktopShell::resizeWindow() {
    const graphics::Size size = ui::Screen::main().bounds().size;
    shownScreenSize_ = size;
    SDL_SetWindowSize(window_, static_cast<int>(std::ceil(size.width * zoom_)),
                      static_cast<int>(std::ceil(size.height * zoom_)));
    // A turned window stays on the screen as a whole.
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    exposed_ = true;
}

void DesktopShell::present() {
    // A presentation or dismissal may turn the interface; the window follows as for Ctrl+Left/Right.
    if (ui::Screen::main().bounds().size != shownScreenSize_) resizeWindow();
    const auto& windows = ui::Application::shared().windows();
    bool needed = exposed_ || windows.size() != windowCount_;
    for (const auto& window : windows) needed = needed || window->needsRedraw();
    if (!needed) return;
    exposed_ = false;
    windowCount_ = windows.size();
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target) {
        foundation::logWarning("shell", std::string("no window surface: ") + SDL_GetError());
        return;
    }
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
    const graphics::Image image = renderScreen(zoom_);
    if (!image.isNull()) {
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(image.data()),
                                                                 image.pixelWidth(), image.pixelHeight(), 32,
                                                                 image.stride(), SDL_PIXELFORMAT_ARGB8888);
        if (source) {
            SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
            SDL_BlitSurface(source, nullptr, target, nullptr);
            SDL_FreeSurface(source);
        }
    }
    SDL_UpdateWindowSurface(window_);
    lastPresentTicks_ = SDL_GetTicks64();
}

std::uint32_t DesktopShell::windowID() const { return window_ ? SDL_GetWindowID(window_) : 0; }

graphics::Image DesktopShell::windowPixels() const {
    if (!window_) return {};
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return {};
    SDL_Surface* copy = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!copy) return {};
    SDL_LockSurface(copy);
    graphics::PixelBuffer pixels(static_cast<std::size_t>(copy->pitch) * copy->h);
    std::memcpy(pixels.data(), copy->pixels, pixels.size());
    // The window shows opaque pixels whatever its format says of alpha.
    for (int y = 0; y < copy->h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels.data() + static_cast<std::size_t>(y) * copy->pitch);
        for (int x = 0; x < copy->w; ++x) row[x] |= 0xFF000000u;
    }
    graphics::Image image = graphics::Image::fromPixels(copy->w, copy->h, copy->pitch, std::move(pixels));
    SDL_UnlockSurface(copy);
    SDL_FreeSurface(copy);
    return image;
}

}  // namespace shell
