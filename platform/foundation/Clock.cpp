/*
 * Answers what time it is for the whole process and lets a manual clock drive the scheduler. The
 * installed clock and its fallback, the system clock, are reached through currentClock(), which
 * Date::now() asks on every call. When a ManualClock is the installed one, advancing it takes due
 * items from the scheduler one by one and sets its own time before running each.
 */
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/foundation/QueueDetail.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"

namespace foundation {
namespace {

std::mutex gClockMutex;

// Never destroyed: the timer thread and late queue blocks may ask for the time while the process exits.
std::shared_ptr<Clock>& installedClock() {
    static auto* clock = new std::shared_ptr<Clock>;
    return *clock;
}

const std::shared_ptr<Clock>& systemClock() {
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

}  // namespace

namespace {
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Elapsed time comes from the steady clock, so adjusting the machine's time does not make this
// clock jump.
ShiftedSystemClock::ShiftedSystemClock(Date start) : start_(start), originSeconds_(steadySeconds()) {}

Date ShiftedSystemClock::now() const { return start_.addingTimeInterval(steadySeconds() - originSeconds_); }

Date SystemClock::now() const {
    using namespace std::chrono;
    double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return Date::from1970Interval(seconds);
}

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::setNow(Date date) {
    std::lock_guard lock(mutex_);
    now_ = date;
}

std::size_t ManualClock::advance(double seconds) { return advanceTo(now().addingTimeInterval(std::max(0.0, seconds))); }

std::size_t ManualClock::advanceTo(Date target) {
    if (target < now()) target = now();
    if (currentClock().get() != this) {
        setNow(target);
        return 0;
    }
    // Only the main thread may drain the main queue; elsewhere the items still fire in order.
    bool drains = isMainThread();
    std::size_t ran = 0;
    for (;;) {
        // Drained before each take, because a queued block may schedule something that is itself
        // due by the target.
        if (drains) ran += detail::drainMainQueue();
        auto due = Scheduler::shared().takeDue(target);
        if (!due) break;
        // An overdue item must not turn time back. With now 100, target 110 and items at 90 and
        // 105, the first runs at 100, the second at 105, and the clock ends at 110.
        if (due->fireDate > now()) setNow(due->fireDate);
        due->action();
    }
    setNow(target);
    return ran;
}

Clock& processClock() { return *currentClock(); }

std::shared_ptr<Clock> currentClock() {
    std::lock_guard lock(gClockMutex);
    return installedClock() ? installedClock() : systemClock();
}

void setProcessClock(std::shared_ptr<Clock> clock) {
    std::shared_ptr<Clock> previous;  // released outside the lock
    {
        std::lock_guard lock(gClockMutex);
        previous = std::exchange(installedClock(), std::move(clock));
    }
    // Called with gClockMutex released, since currentClock() takes that same non-recursive lock.
    Scheduler::shared().clockChanged();
}

Date Date::now() { return currentClock()->now(); }

}  // namespace foundation
