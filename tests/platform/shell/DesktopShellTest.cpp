#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/foundation/Queue.h"
#include "platform/shell/DesktopShell.h"
#include "tests/platform/shell/ShellFixtures.h"
#include "tests/support/ManualTime.h"

// Last: Xlib's macros (None, Bool, Status) would otherwise clash with the headers above.
#include <X11/Xlib.h>

// libdbus keeps a buffer of SDL's session-bus link until dbus_shutdown(), which SDL 2.26 never calls.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using graphics::Color;
using shell::DesktopShell;
using shelltest::Delegate;
using shelltest::TextBox;
using shelltest::TouchLog;

// An X server of its own (Xvfb on a free display number) for the tests of this file.
class VirtualDisplay {
public:
    // Null when Xvfb cannot be started; `why` says so.
    static std::unique_ptr<VirtualDisplay> start(std::string& why) {
        int ready[2];
        if (pipe(ready) != 0) return why = "pipe failed", nullptr;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            freopen("/dev/null", "w", stderr);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes its display number once it accepts clients; end of file means it did not start.
        std::string number;
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        auto display = std::unique_ptr<VirtualDisplay>(new VirtualDisplay(pid));
        if (number.empty()) return why = "Xvfb is missing or did not start", nullptr;
        display->name = ":" + number;
        return display;
    }
    ~VirtualDisplay() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string name;

private:
    explicit VirtualDisplay(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

class DesktopShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { display = VirtualDisplay::start(why).release(); }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }

    void SetUp() override {
        // Xvfb is part of the set-up: without it the window goes untested, which is a failure.
        if (!display) FAIL() << why;
        setenv("DISPLAY", display->name.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        testsupport::resetProcessState();
        root->setBackgroundColor(Color(0, 1, 0));
        button->setBackgroundColor(Color(1, 0, 0));
        button->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { ++taps; });
        root->addSubview(button);
        root->addSubview(box);
    }
    void TearDown() override {
        shell.reset();
        testsupport::resetProcessState();
        ui::Application::resetShared();
        ui::Responder::resetFirstResponder();
    }

    // Opens a shell of the profile at the zoom with the app launched and its first frame drawn.
    void openShell(const char* profile, double zoom) {
        shell = std::make_unique<DesktopShell>(shell::DesktopOptions{profile, zoom});
        std::string error;
        ASSERT_TRUE(shell->open(&error)) << error;
        ASSERT_TRUE(shell->launch(delegate));
        ASSERT_TRUE(shell->pump(0));
    }

    void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
    void click(int x, int y) {
        SDL_Event event{};
        event.button.windowID = shell->windowID();
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.state = SDL_PRESSED;
        push(event);
        event.type = SDL_MOUSEBUTTONUP;
        event.button.state = SDL_RELEASED;
        push(event);
    }
    void key(SDL_Keycode code, Uint16 modifiers = KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.windowID = shell->windowID();
        event.key.keysym.sym = code;
        event.key.keysym.mod = modifiers;
        push(event);
    }

    static VirtualDisplay* display;
    static std::string why;

    std::shared_ptr<ui::View> root = std::make_shared<ui::View>();
    std::shared_ptr<ui::Control> button = std::make_shared<ui::Control>(graphics::Rect(20, 40, 100, 50));
    std::shared_ptr<TextBox> box = std::make_shared<TextBox>(graphics::Rect(20, 200, 200, 40));
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>(root);
    std::unique_ptr<DesktopShell> shell;
    int taps = 0;
};

VirtualDisplay* DesktopShellTest::display = nullptr;
std::string DesktopShellTest::why;

TEST_F(DesktopShellTest, ShowsTheTreeInAWindowOfTheProfileSizeTimesTheZoom) {
    openShell("iphonese", 1.5);
    graphics::Image pixels = shell->windowPixels();
    ASSERT_EQ(pixels.pixelWidth(), 480);
    ASSERT_EQ(pixels.pixelHeight(), 852);
    const auto inButton = pixels.premultipliedColorAt(70 * 1.5, 65 * 1.5);
    const auto outside = pixels.premultipliedColorAt(300, 700);
    EXPECT_NEAR(inButton.red, 1, 0.01);
    EXPECT_NEAR(inButton.green, 0, 0.01);
    EXPECT_NEAR(outside.green, 1, 0.01);

    // A change in the tree reaches the window at the next turn.
    button->setBackgroundColor(Color(0, 0, 1));
    ASSERT_TRUE(shell->pump(0));
    EXPECT_NEAR(shell->windowPixels().premultipliedColorAt(70 * 1.5, 65 * 1.5).blue, 1, 0.01);
}

TEST_F(DesktopShellTest, TheMouseIsAFingerAndKeysTypeIntoTheFirstResponder) {
    openShell("iphonese", 1.5);
    click(70 * 1.5, 65 * 1.5);  // the button's centre in window pixels
    click(300, 10);             // on the root only
    ASSERT_TRUE(shell->pump(0));
    EXPECT_EQ(taps, 1);

    click(100 * 1.5, 220 * 1.5);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = shell->windowID();
    std::snprintf(text.text.text, sizeof text.text.text, "%s", "h\xC3\xA9");
    push(text);
    key(SDLK_BACKSPACE);
    key(SDLK_RETURN);
    ASSERT_TRUE(shell->pump(0));
    ASSERT_TRUE(box->isFirstResponder());
    EXPECT_EQ(box->inserts, (std::vector<std::string>{"h", "\xC3\xA9", "\n"}));
    EXPECT_EQ(box->text, "h\n");
}

TEST_F(DesktopShellTest, TheWheelDragsASecondFingerFromThePointer) {
    auto pad = std::make_shared<TouchLog>(graphics::Rect(0, 250, 320, 300));
    root->addSubview(pad);
    openShell("iphonese", 2);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = shell->windowID();
    motion.motion.x = 200;
    motion.motion.y = 700;  // (100, 350) in points
    push(motion);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = shell->windowID();
    wheel.wheel.y = -1;  // towards the user: what lies below comes up, so the finger moves up
    push(wheel);
    wheel.wheel.y = 0;
    wheel.wheel.x = 1;  // to the right: the finger moves left
    push(wheel);
    ASSERT_TRUE(shell->pump(0));
    // The finger lifts 150 ms after the last notch, whenever a turn of the loop comes by then.
    ASSERT_GE(pad->entries.size(), 3u);
    pad->entries.resize(3);
    EXPECT_EQ(pad->entries, (std::vector<std::string>{"began 100,100", "moved 100,60", "moved 60,60"}));
    EXPECT_EQ(taps, 0);
}

// A click that comes while one main-queue turn runs is taken in before the turns queued behind it: a Cancel
// tapped during a report's last long step is heard before the report is written and shared.
TEST_F(DesktopShellTest, AClickDuringATurnIsTakenInBeforeTheTurnsBehindIt) {
    openShell("iphonese", 1.5);
    int tapsSeenLater = -1;
    foundation::Queue::main()->async([this] { click(70 * 1.5, 65 * 1.5); });
    foundation::Queue::main()->async([&] { tapsSeenLater = taps; });
    for (int turn = 0; turn < 3 && tapsSeenLater < 0; ++turn) ASSERT_TRUE(shell->pump(0));
    EXPECT_EQ(tapsSeenLater, 1);
    EXPECT_EQ(taps, 1);
}

// Two clicks read in one go (the program was busy while they were made): the work the first one queued runs
// before the second is taken in, so the second lands on what the first put up (an overlay's Cancel).
TEST_F(DesktopShellTest, AClickAfterAReleaseWaitsForTheWorkThatReleaseQueued) {
    auto shown = std::make_shared<ui::Control>(graphics::Rect(20, 300, 100, 50));
    shown->setHidden(true);
    int shownTaps = 0;
    shown->addAction(ui::ControlEventTouchUpInside, [&](ui::Control&) { ++shownTaps; });
    root->addSubview(shown);
    button->addAction(ui::ControlEventTouchUpInside, [shown](ui::Control&) {
        foundation::Queue::main()->async([shown] { shown->setHidden(false); });
    });
    openShell("iphonese", 1.5);
    click(70 * 1.5, 65 * 1.5);
    click(70 * 1.5, 325 * 1.5);
    for (int turn = 0; turn < 5 && shownTaps == 0; ++turn) ASSERT_TRUE(shell->pump(0));
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(shownTaps, 1);
}

TEST_F(DesktopShellTest, ShortcutsDriveBackgroundRotationAndQuit) {
    openShell("iphonese", 1);
    key(SDLK_b, KMOD_LCTRL);
    ASSERT_TRUE(shell->pump(0));
    EXPECT_EQ(ui::Application::shared().applicationState(), ui::ApplicationState::Background);
    click(70, 65);  // nothing reaches an app in the background
    key(SDLK_b, KMOD_LCTRL);
    key(SDLK_RIGHT, KMOD_LCTRL);
    ASSERT_TRUE(shell->pump(0));
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(ui::Application::shared().statusBarOrientation(), ui::InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(delegate->window->bounds().size, graphics::Size(568, 320));
    ASSERT_TRUE(shell->pump(0));
    EXPECT_EQ(shell->windowPixels().pixelWidth(), 568);
    EXPECT_EQ(shell->windowPixels().pixelHeight(), 320);

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = shell->windowID();
    push(close);
    EXPECT_EQ(shell->run(), 0);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground",
                                                         "active", "resign", "terminate"}));
}

// Minimising the window is the phone's home button, restoring it the return; Ctrl+B still toggles.
// The program's exit handlers tear down what is static, such as the animation state; a screen still alive
// then would run its destructor against it (a passcode screen laying out its dots wrote into freed memory).
TEST_F(DesktopShellTest, QuittingReleasesTheAppsScreensBeforeRunReturns) {
    std::weak_ptr<ui::View> shown;
    {
        auto view = std::make_shared<ui::View>();
        shown = view;
        shell = std::make_unique<DesktopShell>(shell::DesktopOptions{"iphonese", 1});
        std::string error;
        ASSERT_TRUE(shell->open(&error)) << error;
        ASSERT_TRUE(shell->launch(std::make_shared<Delegate>(view)));
        ASSERT_TRUE(shell->pump(0));
    }
    ASSERT_FALSE(shown.expired());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    EXPECT_EQ(shell->run(), 0);
    EXPECT_TRUE(shown.expired()) << "the app's window still holds its screen after the run";
}

TEST_F(DesktopShellTest, MinimisingIsTheBackgroundAndRestoringTheForeground) {
    openShell("iphonese", 1);
    auto windowEvent = [&](Uint8 what) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = what;
        event.window.windowID = shell->windowID();
        push(event);
        ASSERT_TRUE(shell->pump(0));
    };
    windowEvent(SDL_WINDOWEVENT_MINIMIZED);
    EXPECT_EQ(ui::Application::shared().applicationState(), ui::ApplicationState::Background);
    windowEvent(SDL_WINDOWEVENT_MINIMIZED);  // no second entry
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    EXPECT_NE(ui::Application::shared().applicationState(), ui::ApplicationState::Background);
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    key(SDLK_b, KMOD_LCTRL);
    ASSERT_TRUE(shell->pump(0));
    EXPECT_EQ(ui::Application::shared().applicationState(), ui::ApplicationState::Background);
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground",
                                                         "active", "resign", "background", "foreground", "active"}));
}

// A launch that takes long (a huge settings file, a slow disk) has no loop yet to see a quit: SIGTERM then
// ends the program at once, by the signal.
TEST_F(DesktopShellTest, ASignalDuringTheLaunchEndsTheProgramAtOnce) {
    int launching[2];
    ASSERT_EQ(pipe(launching), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(launching[0]);
        struct Stuck : shelltest::Delegate {
            explicit Stuck(int fd) : Delegate(std::make_shared<ui::View>()), fd(fd) {}
            bool didFinishLaunching(ui::Application& application, const ui::LaunchOptions& options) override {
                Delegate::didFinishLaunching(application, options);
                const char byte = '!';
                if (write(fd, &byte, 1) != 1) _exit(3);
                for (;;) pause();  // as long as the launch takes
            }
            int fd;
        };
        DesktopShell stuck({"iphonese", 1});
        if (!stuck.open()) _exit(2);
        stuck.launch(std::make_shared<Stuck>(launching[1]));
        _exit(0);
    }
    close(launching[1]);
    char byte = 0;
    ASSERT_EQ(read(launching[0], &byte, 1), 1) << "the launch did not begin";
    close(launching[0]);
    kill(child, SIGTERM);
    // Waited on with a deadline: a program that took the signal for a later quit is still launching then.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    pollfd wait{pidfd, POLLIN, 0};
    const bool ended = poll(&wait, 1, 30000) == 1;
    close(pidfd);
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(ended) << "the program was still launching 30 s after SIGTERM";
    ASSERT_TRUE(WIFSIGNALED(status)) << "it ended with status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// SDL's wake-up event sent to the window just destroyed fails with BadWindow, read only when the display is
// next flushed, which may be its last flush as SDL's video ends. The handler then in force must not end the
// program (Xlib's default exits with status 1, running the exit handlers in the middle of the teardown).
TEST_F(DesktopShellTest, ABadWindowReportedAsTheVideoEndsIsNotFatal) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        openShell("iphonese", 1);
        shell.reset();
        // What the handler does now is what it does in the display's last flush.
        // A loaded machine's server now and then turns a connection away; that is not what this test asks.
        Display* x = XOpenDisplay(nullptr);
        for (int tries = 0; !x && tries < 20; ++tries) {
            usleep(100000);
            x = XOpenDisplay(nullptr);
        }
        if (!x) _exit(2);
        const Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(x, gone);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = gone;
        event.xclient.format = 32;
        XSendEvent(x, gone, False, NoEventMask, &event);
        XSync(x, False);
        XCloseDisplay(x);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DesktopShellTest, WithoutADisplayItSaysToRunHeadless) {
    unsetenv("DISPLAY");
    DesktopShell noDisplay({"iphone8", 0});
    std::string error;
    EXPECT_FALSE(noDisplay.open(&error));
    EXPECT_NE(error.find("No display found; run the tests headless with scripts/test, or use --headless "
                         "--screenshot out.png"),
              std::string::npos);
}

// The box is one line as wide as its text: a word over 40 characters keeps its first 12 and last 27, whole
// characters, around an ellipsis; everything else stands as it was.
TEST(DesktopShellMessageBoxTest, ALongWordIsShortenedInTheMiddle) {
    const std::string path = "/home/someone/" + std::string(60, 'x') + "/mooddiary/blocked";
    const std::string accents = std::string(50, 'a') + "\u00e9\u00e9\u00e9";  // 53 characters, the last three of two bytes
    const std::string exact(40, 'y');
    struct Case {
        std::string message, shown;
    };
    const Case cases[] = {
        {"The diary is open in another mood diary already.", "The diary is open in another mood diary already."},
        {"Cannot create the data root " + path,
         "Cannot create the data root /home/someon\u2026xxxxxxxxx/mooddiary/blocked"},
        {accents + " and " + exact, std::string(12, 'a') + "\u2026" + std::string(24, 'a') + "\u00e9\u00e9\u00e9 and " + exact},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopShell::messageBoxText(c.message), c.shown) << c.message;
}

TEST(DesktopShellZoomTest, DefaultZoomFitsA1080PixelScreen) {
    struct Case {
        const char* profile;
        double zoom;
    };
    for (const Case& c : {Case{"iphone12pro", 1.15}, Case{"iphone12promax", 1.05}, Case{"iphone4s", 2},
                          Case{"ipad", 0.95}}) {
        const double zoom = DesktopShell::defaultZoom(*ui::findDeviceProfile(c.profile));
        EXPECT_DOUBLE_EQ(zoom, c.zoom) << c.profile;
    }
    EXPECT_THROW(DesktopShell({"iphone8", 9}), shell::ShellError);
    EXPECT_THROW(DesktopShell({"iphone9", 1}), shell::ShellError);
}

}  // namespace
