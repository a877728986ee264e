#include "platform/foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace foundation {
namespace {
std::mutex gClockMutex;
std::shared_ptr<Clock> gClock;
}  // namespace

Date SystemClock::now() const {
    using namespace std::chrono;
    double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return Date::from1970Interval(seconds);
}

Clock& processClock() {
    static SystemClock system;
    std::lock_guard lock(gClockMutex);
    return gClock ? *gClock : system;
}

void setProcessClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

Date Date::now() { return processClock().now(); }

}  // namespace foundation
