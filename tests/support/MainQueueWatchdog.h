#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace testsupport {

// Runs `work` on the calling (main) thread and answers whether it finished by itself. Should it stay blocked
// past `patience` (a worker waiting for the main queue while the main thread waits for that worker), a
// watchdog thread serves the main queue in its place until `work` returns, so that the test fails with a
// message instead of hanging until the runner's time-out.
inline bool finishesWithoutMainQueueRescue(const std::function<void()>& work,
                                           std::chrono::seconds patience = std::chrono::seconds(20)) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, rescued = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (finished.wait_for(lock, patience, [&] { return done; })) return;
        rescued = true;
        while (!done) {
            lock.unlock();
            const bool ran = foundation::RunLoop::runOnce();
            lock.lock();
            if (!ran) finished.wait_for(lock, std::chrono::milliseconds(5), [&] { return done; });
        }
    });
    work();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    return !rescued;
}

}  // namespace testsupport
