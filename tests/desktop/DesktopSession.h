#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
                   int keepFd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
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

class DesktopSession {
public:
    static constexpr double kZoom = 2;
    inline static const std::string kProfile = "iphonese";

    explicit DesktopSession(std::string home) : home_(std::move(home)) { startServer(); }
    ~DesktopSession() {
        stop();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            if (waitFor(server_, 5) < 0) kill(server_, SIGKILL), waitFor(server_, 5);
        }
    }

    std::string display() const { return ":" + display_; }
    std::vector<std::string> environment() const {
        return {"DISPLAY=" + display(), "MOODDIARY_HOME=" + home_, "XAUTHORITY=/dev/null"};
    }
    std::string program() const { return binDirectory() + "/mooddiary"; }

    // Starts the program in a window and waits until the window is there and the launch has settled.
    void start() {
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
        xdotool("mousemove --window " + window_ + " " + std::to_string(int(x * kZoom)) + " " +
                std::to_string(int(y * kZoom)));
        pause(0.1);
        xdotool("mousedown 1");
        pause(0.12);
        xdotool("mouseup 1");
        pause(0.8);
    }
    void key(const std::string& keys) {
        // Through XTEST to the focused window, as a keyboard would.
        xdotool("windowfocus --sync " + window_);
        xdotool("key --delay 80 " + keys);
        pause(0.5);
    }
    void type(const std::string& text) { xdotool("type --delay 60 '" + text + "'"); }

    // The window's pixels as a person sees them.
    graphics::Image shot() const {
        const std::string file = home_ + "/shot.png";
        run("import -display " + display() + " -window " + window_ + " png:" + file);
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.empty()) throw std::runtime_error("import wrote no picture");
        return graphics::decodePNG(data);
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

    void startServer() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("no pipe");
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            freopen("/dev/null", "w", stderr);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x1300x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[32] = {};
        const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
        close(fds[0]);
        if (n <= 0) throw std::runtime_error("Xvfb did not start (is the package xvfb installed?)");
        display_ = std::string(buffer, std::size_t(n));
        while (!display_.empty() && display_.back() == '\n') display_.pop_back();
    }

    std::string home_;
    pid_t server_ = 0;
    pid_t app_ = 0;
    std::string display_;
    std::string window_;
};

}  // namespace desktoptest
