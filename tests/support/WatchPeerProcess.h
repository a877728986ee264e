#pragma once
// Runs tools/watchpeer beside the diary under test, pumping the main queue while it runs so that the diary
// can answer. Header-only; the test target is given the tool's path as MOODDIARY_WATCHPEER.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"

extern char** environ;

namespace testsupport {

struct WatchPeerResult {
    int status = -1;     // the exit status; -1 when it did not end in time
    std::string output;  // its standard output
};

class WatchPeerProcess {
public:
    // Starts `watchpeer --root <root> <args...>`.
    WatchPeerProcess(const std::string& root, const std::vector<std::string>& args) {
        outputPath_ = root + "/watchpeer-" + std::to_string(++counter()) + ".out";
        std::vector<std::string> all = {MOODDIARY_WATCHPEER, "--root", root};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WatchPeerProcess() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Pumps the main queue until the peer has ended (bounded).
    WatchPeerResult wait(double timeoutSeconds = 30) {
        WatchPeerResult result;
        if (pid_ <= 0) return result;
        int status = 0;
        foundation::RunLoop::runUntil([&] { return done_ = ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutSeconds);
        if (done_ && WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.output = foundation::stringWithContentsOfFile(outputPath_).value_or("");
        return result;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    bool done_ = false;
    std::string outputPath_;
};

// Starts the peer and waits for it.
inline WatchPeerResult runWatchPeer(const std::string& root, const std::vector<std::string>& args) {
    return WatchPeerProcess(root, args).wait();
}

}  // namespace testsupport
