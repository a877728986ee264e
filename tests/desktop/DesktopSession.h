#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"

// The real program in a window on a private Xvfb, driven through XTEST by xdotool as a person would, with
// the window's pixels read back by `import` and decoded by our own PNG code. Everything it starts it ends.
namespace desktoptest {

inline std::string binDirectory() {
    const char* resources = std::getenv("MOODDIARY_RESOURCES");
    if (!resources) throw std::runtime_error("MOODDIARY_RESOURCES is not set");
    std::string path = resources;
    return path.substr(0, path.rfind('/'));
}

inline pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   int keepFd = -1, const std::string& directory = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (keepFd < 0) {
            // Quiet children: what the program prints is not what these tests read.
            freopen("/dev/null", "w", stdout);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `seconds` for the process; answers its exit status, or -1 when it is still running.
inline int waitFor(pid_t pid, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

inline graphics::Image readPNG(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty()) return {};
    return graphics::decodePNG(data);
}

// Pixels of two frames that differ by more than a little in any channel; every pixel when the sizes differ.
inline int differingPixels(const graphics::Image& a, const graphics::Image& b) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return std::max(a.pixelWidth() * a.pixelHeight(), b.pixelWidth() * b.pixelHeight());
    int count = 0;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x) {
            const std::uint32_t p = a.pixel(x, y) | 0xFF000000u, q = b.pixel(x, y) | 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 2) {
                    ++count;
                    break;
                }
        }
    return count;
}

// The program headless on `home`, in `directory` (where a script's shots go); answers its exit status.
inline int runHeadless(const std::vector<std::string>& arguments, const std::string& home, const std::string& directory,
                       double seconds = 120) {
    std::vector<std::string> all = {binDirectory() + "/mooddiary", "--headless"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn(all, {"MOODDIARY_HOME=" + home}, -1, directory);
    const int status = waitFor(pid, seconds);
    if (status < 0) kill(pid, SIGKILL), waitFor(pid, 5);
    return status;
}

// Quotes a word for the shell.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Sends WM_DELETE_WINDOW to a window on that display.
void sendDeleteWindow(const std::string& display, unsigned long window);

class DesktopSession {
public:
    static constexpr double kZoom = 2;
    inline static const std::string kProfile = "iphonese";

    explicit DesktopSession(std::string home) : home_(std::move(home)) { startServer(); }
    // A screen of its own size ("WIDTHxHEIGHTxDEPTH"), for walks whose window turns to landscape.
    DesktopSession(std::string home, std::string screen) : home_(std::move(home)), screen_(std::move(screen)) {
        startServer();
    }
    ~DesktopSession() {
        stop();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            if (waitFor(server_, 5) < 0) kill(server_, SIGKILL), waitFor(server_, 5);
        }
    }

    std::string display() const { return ":" + display_; }
    std::vector<std::string> environment() const {
        std::vector<std::string> all = {"DISPLAY=" + display(), "MOODDIARY_HOME=" + home_, "XAUTHORITY=/dev/null"};
        all.insert(all.end(), extraEnvironment_.begin(), extraEnvironment_.end());
        return all;
    }
    // More "NAME=value" entries for the program, such as a home whose folders it may write into.
    void setExtraEnvironment(std::vector<std::string> entries) { extraEnvironment_ = std::move(entries); }
    std::string program() const { return binDirectory() + "/mooddiary"; }

    // Starts the program in a window and waits until the window is there and the launch has settled.
    void start() {
        window_.clear();
        app_ = spawn({program(), "--profile", kProfile, "--zoom", "2"}, environment());
        // Looked for until it shows (a loaded machine can take a while), or until the program has ended.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (window_.empty() && std::chrono::steady_clock::now() < end) {
            const int status = waitFor(app_, 0);
            if (status >= 0) {
                app_ = -1;
                throw std::runtime_error("the program ended with status " + std::to_string(status) +
                                         " before its window appeared");
            }
            window_ = run("xdotool search --onlyvisible --name '^Mood diary' 2>/dev/null | head -1");
            if (window_.empty()) pause(0.2);
        }
        if (window_.empty()) throw std::runtime_error("the window did not appear");
        pause(1.5);
    }
    pid_t pid() const { return app_; }
    // A second program on the same home; answers its exit status (-1: still running after `seconds`).
    int startAnother(double seconds) {
        // Headless, so that the refusal goes to stderr only and no message box waits for a person.
        const pid_t other = spawn({program(), "--headless", "--screenshot", home_ + "/second.png"}, environment());
        const int status = waitFor(other, seconds);
        if (status < 0) kill(other, SIGKILL), waitFor(other, 5);
        return status;
    }

    // A finger down and up at a point of the screen in points, with a person's pause between.
    void tap(double x, double y) {
        xdotool(pointerAt(x, y) + " sleep 0.1 mousedown 1 sleep 0.12 mouseup 1");
        pause(0.3);
    }
    // Two taps in one go, the second `seconds` after the first lifts, with nothing of the test's own (a
    // screenshot, a process started) between them to stretch that pause.
    void tapThenTap(double x1, double y1, double seconds, double x2, double y2) {
        const std::string press = " sleep 0.1 mousedown 1 sleep 0.12 mouseup 1";
        xdotool(pointerAt(x1, y1) + press + " sleep " + std::to_string(seconds) + " " + pointerAt(x2, y2) + press);
        pause(0.3);
    }
    void key(const std::string& keys) {
        // Through XTEST to the focused window, as a keyboard would.
        xdotool("windowfocus --sync " + window_ + " key --delay 80 " + keys);
        pause(0.3);
    }
    void type(const std::string& text) { xdotool("type --delay 60 " + quoted(text)); }
    // A finger down at one point, moved evenly to another over `seconds`, and lifted there.
    void drag(double x1, double y1, double x2, double y2, double seconds) { dragAndHold(x1, y1, x2, y2, seconds, 0); }
    // As drag, but the finger rests at the end for `hold` seconds before it lifts, so nothing flings on.
    void dragAndHold(double x1, double y1, double x2, double y2, double seconds, double hold) {
        constexpr int kSteps = 10;
        std::string moves = pointerAt(x1, y1) + " sleep 0.1 mousedown 1";
        for (int n = 1; n <= kSteps; ++n)
            moves += " sleep " + std::to_string(seconds / kSteps) + " " +
                     pointerAt(x1 + (x2 - x1) * n / kSteps, y1 + (y2 - y1) * n / kSteps);
        if (hold > 0) moves += " sleep " + std::to_string(hold);
        xdotool(moves + " mouseup 1");
        pause(0.3);
    }
    // Ctrl held while the wheel turns at a point: notches up (> 0, spreading a pinch) or down.
    void ctrlWheel(double x, double y, int notches) {
        const std::string button = notches > 0 ? "4" : "5";
        std::string clicks;
        for (int n = 0; n < std::abs(notches); ++n) clicks += " click " + button + " sleep 0.05";
        xdotool("windowfocus --sync " + window_ + " " + pointerAt(x, y) + " keydown ctrl" + clicks + " keyup ctrl");
        pause(0.5);
    }
    // What a window manager sends when a person clicks the window's close box.
    void closeWindow() const { sendDeleteWindow(display(), std::stoul(window_)); }
    std::string title() const { return run("xdotool getwindowname " + window_); }
    // The title once it satisfies `wanted`, or the last one read after `seconds`: a loaded machine may
    // handle a key well after xdotool sent it.
    template <class Wanted>
    std::string waitForTitle(Wanted wanted, double seconds = 10) const {
        std::string now = title();
        for (double waited = 0; !wanted(now) && waited < seconds; waited += 0.05) {
            pause(0.05);
            now = title();
        }
        return now;
    }

    // The window's pixels as a person sees them.
    graphics::Image shot() const {
        const std::string file = home_ + "/shot.png";
        run("import -display " + display() + " -window " + window_ + " png:" + file);
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.empty()) throw std::runtime_error("import wrote no picture");
        return graphics::decodePNG(data);
    }
    // Looks again until the window shows `expected` or `seconds` have passed (a loaded machine draws an
    // animation's end later than the app clock of a headless run reaches it); answers the last look.
    graphics::Image shotLike(const graphics::Image& expected, double seconds = 10) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        graphics::Image image = shot();
        while (differingPixels(image, expected) != 0 && std::chrono::steady_clock::now() < end) {
            pause(0.25);
            image = shot();
        }
        return image;
    }

    // Plays a script of the headless driver in the window with mouse and keyboard, as a person would: taps
    // and drags at its points, its typing and keys, its waits as real pauses. At each "shot NAME" the
    // window is compared with the headless run's NAME in `shots` (see shotLike) and `onShot` is told the
    // name and what the window showed. "expect" lines are the headless run's to check; a tap by name has
    // no point here and throws.
    void play(const std::string& script, const std::string& shots,
              const std::function<void(const std::string&, const graphics::Image&)>& onShot) {
        std::ifstream in(script);
        if (!in) throw std::runtime_error("cannot read " + script);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            // "#" starts a comment except in the text a type command types, as the driver reads it.
            if (line.find_first_not_of(" \t") != line.find("type ")) line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command.empty() || command == "expect" || command == "expect-not") continue;
            const auto numbers = [&](int count) {
                std::vector<double> out(static_cast<std::size_t>(count));
                for (auto& value : out)
                    if (!(words >> value)) throw std::runtime_error(script + ":" + std::to_string(number) + ": needs points");
                return out;
            };
            if (command == "tap") {
                const auto p = numbers(2);
                tap(p[0], p[1]);
            } else if (command == "drag") {
                const auto p = numbers(5);
                drag(p[0], p[1], p[2], p[3], p[4]);
            } else if (command == "wait") {
                pause(numbers(1)[0]);
            } else if (command == "type") {
                std::string text;
                std::getline(words >> std::ws, text);
                type(text);
                pause(0.3);
            } else if (command == "key") {
                std::string name;
                words >> name;
                key(name == "Backspace" ? "BackSpace" : name);
                if (name == "ctrl+q") return;
            } else if (command == "shot") {
                std::string name;
                words >> name;
                onShot(name, shotLike(readPNG(shots + "/" + name)));
            } else {
                throw std::runtime_error(script + ":" + std::to_string(number) + ": cannot play \"" + command + "\"");
            }
        }
    }

    // Ends the program with a signal; answers its exit status (-1: it did not end within `seconds`).
    int stop(int signal = SIGTERM, double seconds = 5) {
        if (app_ <= 0) return 0;
        kill(app_, signal);
        const int status = waitFor(app_, seconds);
        if (status < 0) kill(app_, SIGKILL), waitFor(app_, 5);
        app_ = 0;
        return status;
    }
    // Waits for the program to end by itself.
    int waitForExit(double seconds) {
        const int status = waitFor(app_, seconds);
        if (status >= 0) app_ = 0;
        return status;
    }

    std::string run(const std::string& command) const {
        std::string full = "DISPLAY=" + display() + " XAUTHORITY=/dev/null " + command;
        FILE* pipe = popen(full.c_str(), "r");
        if (!pipe) return {};
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

private:
    void xdotool(const std::string& arguments) const { run("xdotool " + arguments); }
    std::string pointerAt(double x, double y) const {
        return "mousemove --window " + window_ + " " + std::to_string(int(x * kZoom)) + " " +
               std::to_string(int(y * kZoom));
    }

    void startServer() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("no pipe");
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            freopen("/dev/null", "w", stderr);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen_.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the number and then a newline, and ends itself when the second write finds the pipe
        // closed: it is read to the newline.
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') display_ += c;
        close(fds[0]);
        if (display_.empty()) throw std::runtime_error("Xvfb did not start (is the package xvfb installed?)");
    }

    std::string home_;
    std::string screen_ = "800x1300x24";
    pid_t server_ = 0;
    pid_t app_ = 0;
    std::string display_;
    std::vector<std::string> extraEnvironment_;
    std::string window_;
};

}  // namespace desktoptest

// Xlib last, and its macros gone again, so that they cannot clash with the tests' names.
#include <X11/Xlib.h>

inline void desktoptest::sendDeleteWindow(const std::string& displayName, unsigned long window) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) throw std::runtime_error("cannot open the display " + displayName);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

#undef Bool
#undef Status
#undef True
#undef False
#undef None
#undef Always
#undef Success
#undef CurrentTime
