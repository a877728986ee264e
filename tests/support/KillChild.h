#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A test that kills a process at a chosen point starts its own binary again, running one test (the child) with
// its orders in the environment. The child tells the parent through a pipe when it has reached the point and
// then waits there; the parent kills it with SIGKILL.

namespace testsupport::killchild {

// The child's side: the pipe ends the parent handed down.
inline int signalFd() {
    const char* fd = std::getenv("MOOD_KILL_SIGNAL_FD");
    return fd ? std::atoi(fd) : -1;
}
inline int holdFd() {
    const char* fd = std::getenv("MOOD_KILL_HOLD_FD");
    return fd ? std::atoi(fd) : -1;
}

// Tells the parent, without waiting.
inline void tell(int signalFd) {
    char byte = '!';
    if (::write(signalFd, &byte, 1) != 1) std::_Exit(3);
}

// Tells the parent, then waits until it kills this process (or goes away, closing the pipe).
[[noreturn]] inline void signalAndHold(int signalFd, int holdFd) {
    tell(signalFd);
    char byte = 0;
    while (::read(holdFd, &byte, 1) != 0) {
    }
    std::_Exit(4);
}

struct Outcome {
    bool reachedPoint = false;  // the child told before it ended
    int status = 0;
    bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

// The parent's side: runs this binary's test `filter` as a child with `env` set, waits until it tells (or ends),
// then, `delay` later, kills it.
inline Outcome run(const std::string& name, const std::string& filter,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   std::chrono::microseconds delay = std::chrono::microseconds(0)) {
    Outcome outcome;
    int toParent[2], hold[2];
    if (::pipe(toParent) != 0) return outcome;
    if (::pipe(hold) != 0) {
        ::close(toParent[0]);
        ::close(toParent[1]);
        return outcome;
    }
    const std::string gtestFilter = "--gtest_filter=" + filter;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(toParent[0]);
        ::close(hold[1]);
        for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
        ::setenv("MOOD_KILL_SIGNAL_FD", std::to_string(toParent[1]).c_str(), 1);
        ::setenv("MOOD_KILL_HOLD_FD", std::to_string(hold[0]).c_str(), 1);
        ::execl("/proc/self/exe", name.c_str(), gtestFilter.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(toParent[1]);
    ::close(hold[0]);
    if (child > 0) {
        char byte = 0;
        outcome.reachedPoint = ::read(toParent[0], &byte, 1) == 1;
        if (outcome.reachedPoint && delay.count() > 0) std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        ::waitpid(child, &outcome.status, 0);
    }
    ::close(toParent[0]);
    ::close(hold[1]);
    return outcome;
}

}  // namespace testsupport::killchild
