#pragma once
// Runs tools/syncpeer as one device in a process of its own: commands go in as JSON lines, each answered when
// done. Header-only; the test target is given the tool's path as MOODDIARY_SYNCPEER.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/Value.h"

extern char** environ;

namespace testsupport {

class SyncPeerProcess {
public:
    // Starts `syncpeer --home <home> --cloud <cloud> [--checkpoint <name>]` and waits until it is ready.
    SyncPeerProcess(const std::string& home, const std::string& cloud, const std::string& checkpoint = {})
        : SyncPeerProcess(checkpoint.empty()
                              ? std::vector<std::string>{"--home", home, "--cloud", cloud}
                              : std::vector<std::string>{"--home", home, "--cloud", cloud, "--checkpoint", checkpoint}) {}
    // The whole app as the device (`syncpeer --app`), its "iCloud" a local folder with the records beside it.
    static std::unique_ptr<SyncPeerProcess> app(const std::string& home, const std::string& cloud,
                                                const std::string& checkpoint = {}) {
        std::vector<std::string> arguments{"--app", "--home", home, "--cloud", "local:" + cloud};
        if (!checkpoint.empty()) arguments.insert(arguments.end(), {"--checkpoint", checkpoint});
        return std::unique_ptr<SyncPeerProcess>(new SyncPeerProcess(arguments));
    }
    // The same with further syncpeer arguments.
    static std::unique_ptr<SyncPeerProcess> app(const std::string& home, const std::string& cloud,
                                                const std::vector<std::string>& more) {
        std::vector<std::string> arguments{"--app", "--home", home, "--cloud", "local:" + cloud};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::unique_ptr<SyncPeerProcess>(new SyncPeerProcess(arguments));
    }
    // The tool started; another build's can be named (the proof's --syncpeer).
    static std::string& executable() {
        static std::string path = MOODDIARY_SYNCPEER;
        return path;
    }
    explicit SyncPeerProcess(std::vector<std::string> arguments) {
        std::vector<std::string> all = {executable()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // MOODDIARY_SYNCPEER_LOG=1 gives each home's peer its own log beside the home ("<home>.log", appended
        // across restarts), so one device's history reads apart from the others'.
        std::string log;
        if (const char* wanted = std::getenv("MOODDIARY_SYNCPEER_LOG"); wanted && *wanted && *wanted != '0')
            for (size_t i = 0; i + 1 < arguments.size(); ++i)
                if (arguments[i] == "--home") log = arguments[i + 1] + ".log";
        if (!log.empty()) posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = out[0];
        if (spawned != 0) throw std::runtime_error("syncpeer could not be started");
        auto ready = readLine(60);
        // A checkpoint of the start-up itself comes in place of "ready".
        if (ready && ready->find("\"checkpoint\"") != std::string::npos) startedAtCheckpoint_ = true;
        else if (!ready || ready->find("\"ready\"") == std::string::npos) throw std::runtime_error("syncpeer never got ready");
    }
    ~SyncPeerProcess() {
        if (toPeer_ >= 0) ::close(toPeer_);
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fromPeer_ >= 0) ::close(fromPeer_);
    }
    SyncPeerProcess(const SyncPeerProcess&) = delete;
    SyncPeerProcess& operator=(const SyncPeerProcess&) = delete;

    // Sends one command and waits for its answer (or a checkpoint line): the answer's text, nothing on a
    // timeout or when the peer ended.
    std::optional<std::string> send(const std::string& command, double timeoutSeconds = 120) {
        const std::string line = command + "\n";
        if (::write(toPeer_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
        return readLine(timeoutSeconds);
    }
    // The answer as a dictionary; its "ok" says whether the command succeeded.
    foundation::Dictionary call(const std::string& command, double timeoutSeconds = 120) {
        auto text = send(command, timeoutSeconds);
        if (!text) return foundation::Dictionary{{"ok", foundation::Value(false)}, {"error", foundation::Value("no answer")}};
        auto value = foundation::jsonObjectWithData(*text);
        if (!value || !value->asDictionary()) return foundation::Dictionary{{"ok", foundation::Value(false)}, {"error", foundation::Value(*text)}};
        return *value->asDictionary();
    }
    bool ok(const std::string& command) {
        auto answer = call(command);
        const auto* flag = answer.find("ok");
        if (flag && flag->boolOr(false)) return true;
        std::fprintf(stderr, "syncpeer: %s -> %s\n", command.c_str(), foundation::jsonStringWithObject(foundation::Value(answer)).value_or("?").c_str());
        return false;
    }
    // The peer's diary as canonical JSON text.
    std::string dump() {
        auto text = send(R"({"cmd":"dump"})");
        return text.value_or("(no dump)");
    }
    // Whether the peer stopped at its checkpoint while starting.
    bool startedAtCheckpoint() const { return startedAtCheckpoint_; }
    void kill() {
        if (pid_ <= 0 || ended_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ended_ = true;
    }
    void quit() {
        send(R"({"cmd":"quit"})", 10);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
    }

private:
    std::optional<std::string> readLine(double timeoutSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{fromPeer_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fromPeer_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int toPeer_ = -1, fromPeer_ = -1;
    bool ended_ = false;
    bool startedAtCheckpoint_ = false;
    std::string buffer_;
};

}  // namespace testsupport
