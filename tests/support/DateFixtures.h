#pragma once
#include <chrono>
#include <ostream>

#include "platform/foundation/Date.h"

namespace foundation {
// Failures show seconds since 1970 instead of raw bytes.
inline void PrintTo(Date date, std::ostream* out) { *out << std::fixed << date.timeIntervalSince1970(); }
}  // namespace foundation

namespace testsupport {

// An instant from UTC wall-clock fields, computed without the calendar code; hours may run outside 0...23.
inline foundation::Date utcDate(int y, unsigned m, unsigned d, int h = 0, int mi = 0, double s = 0) {
    namespace c = std::chrono;
    auto days = c::sys_days{c::year{y} / c::month{m} / c::day{d}}.time_since_epoch().count();
    return foundation::Date::from1970Interval(static_cast<double>(days) * 86400 + h * 3600 + mi * 60 + s);
}

}  // namespace testsupport
