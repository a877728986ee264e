#pragma once
#include <cstddef>
#include <functional>

namespace foundation {

// True on the thread that drives the main queue: the program's main thread, or the thread that last called
// RunLoop::reset() (a test's thread).
bool isMainThread();

// The main thread's loop over the main queue. Call these on the main thread only; stop() may come from any.
class RunLoop {
public:
    // Runs main-queue blocks as they arrive until stop() is called.
    static void run();
    static void stop();

    // Runs what the main queue holds now, including blocks queued while it drains, then returns the number
    // of blocks run. With a manual clock it first fires what is due at the current time (ManualClock).
    static std::size_t runUntilIdle();

    // Runs main-queue blocks until `condition` holds (checked before waiting and after each block) or
    // `timeoutSeconds` of real time have passed; answers whether the condition held. For waiting on work
    // that other threads hand back to the main queue; it does not move a manual clock.
    static bool runUntil(const std::function<bool()>& condition, double timeoutSeconds);

    // Runs at most one waiting block; answers whether it ran one.
    static bool runOnce();

    // For tests: drops every waiting main-queue block and makes the calling thread the main thread.
    static void reset();
};

}  // namespace foundation
