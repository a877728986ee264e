#pragma once
#include <compare>
#include <limits>

namespace foundation {

// A point in time: seconds (with fractions) since 2001-01-01 00:00:00 UTC, the reference the stored
// files use. Calendar questions go through Calendar; this type only knows elapsed time.
class Date {
public:
    constexpr Date() = default;

    static constexpr double kIntervalBetween1970AndReference = 978307200.0;

    static constexpr Date fromReferenceInterval(double seconds) { return Date(seconds); }
    static constexpr Date from1970Interval(double seconds) { return Date(seconds - kIntervalBetween1970AndReference); }
    // The current time of the process clock (the system clock, or the manual clock of a test).
    static Date now();
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kIntervalBetween1970AndReference; }
    constexpr double timeIntervalSince(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }
    double timeIntervalSinceNow() const { return seconds_ - now().seconds_; }

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

}  // namespace foundation
