#pragma once
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/foundation/Date.h"

namespace foundation {

// The one source of time. The app runs on the system clock; tests install a manual clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    // A manual clock moves only when told to; the scheduler's timer thread then fires nothing by itself.
    virtual bool isManual() const { return false; }
};

class SystemClock : public Clock {
public:
    Date now() const override;
};

// The system clock's pace from a chosen start: a window run that must show the same times as a scripted
// headless run begun at that instant.
class ShiftedSystemClock : public Clock {
public:
    explicit ShiftedSystemClock(Date start);
    Date now() const override;

private:
    Date start_;
    double originSeconds_;  // steady time at construction
};

// A clock for tests. Nothing scheduled fires until the test advances it: advance() fires every due delayed
// block and timer in time order, each with now() set to its own fire time, and runs the main queue until idle
// after each firing, so a handler sees the right time and what it enqueues runs before the next later item.
// Advance it from the main thread (the thread that drives the main queue).
class ManualClock : public Clock {
public:
    // 2021-01-01 00:00:00 UTC: a fixed, unremarkable start so that tests are repeatable.
    static constexpr Date kDefaultStart = Date::fromReferenceInterval(631152000.0);

    explicit ManualClock(Date start = kDefaultStart) : now_(start) {}

    Date now() const override;
    bool isManual() const override { return true; }

    // Moves time forward (negative values are ignored) and fires what falls due on the way. Answers the
    // number of main-queue blocks run. Only the installed process clock fires anything; another just moves.
    std::size_t advance(double seconds);
    std::size_t advanceTo(Date date);

private:
    void setNow(Date date);
    mutable std::mutex mutex_;
    Date now_;
};

// The process clock; the system clock until a test installs another. Passing null restores it.
// The reference stays valid while that clock is installed; code that may outlive a swap uses currentClock().
Clock& processClock();
std::shared_ptr<Clock> currentClock();
void setProcessClock(std::shared_ptr<Clock> clock);

}  // namespace foundation
