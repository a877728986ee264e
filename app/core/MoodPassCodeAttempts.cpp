/*
 * Turns a run of wrong passcodes into text and back, and works out the wait it causes. remaining
 * passes the stored count through delayAfter and sets the result against the clock;
 * formatRemaining makes seconds readable.
 */
#include "app/core/MoodPassCodeAttempts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

std::optional<MoodPassCodeAttempts> MoodPassCodeAttempts::parse(std::string_view record) {
    const auto separator = record.find('$');
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view countText = record.substr(0, separator);
    std::string_view timeText = record.substr(separator + 1);
    MoodPassCodeAttempts attempts;
    auto [countEnd, countError] = std::from_chars(countText.data(), countText.data() + countText.size(), attempts.count);
    // from_chars stops at the first character it cannot use, so the end is compared too: "5x"
    // yields 5 but is refused.
    if (countError != std::errc() || countEnd != countText.data() + countText.size() || countText.empty() ||
        attempts.count < 0 || attempts.count > kMaxCount)
        return std::nullopt;
    auto [timeEnd, timeError] = std::from_chars(timeText.data(), timeText.data() + timeText.size(), attempts.lastFailure);
    // from_chars also accepts "inf" and "nan", which would spoil the arithmetic in remaining.
    if (timeError != std::errc() || timeEnd != timeText.data() + timeText.size() || timeText.empty() ||
        !std::isfinite(attempts.lastFailure))
        return std::nullopt;
    return attempts;
}

std::string MoodPassCodeAttempts::record() const {
    char buffer[400];  // room for any finite double in %.3f
    std::snprintf(buffer, sizeof buffer, "%lld$%.3f", count, lastFailure);
    return buffer;
}

double MoodPassCodeAttempts::delayAfter(long long failures) {
    if (failures < kFreeAttempts) return 0;
    const long long doublings = failures - kFreeAttempts;
    // Returning here also keeps the shift below small, whatever the count. Five doublings still
    // give 1,920 s.
    if (doublings >= 6) return kLongestDelay;  // 60 x 2^6 is past the hour already
    return std::min(kLongestDelay, kFirstDelay * static_cast<double>(1LL << doublings));
}

double MoodPassCodeAttempts::remaining(foundation::Date now) const {
    const double delay = delayAfter(count);
    // With 6 failures the wait is 120 s; 30 s after the last one, 90 remain.
    return std::clamp(lastFailure + delay - now.timeIntervalSinceReferenceDate(), 0.0, delay);
}

std::string MoodPassCodeAttempts::formatRemaining(double seconds) {
    // The small subtraction absorbs floating-point noise: 60.0000001 shows as 1:00, not 1:01,
    // while 59.2 still rounds up to 1:00.
    const long long whole = static_cast<long long>(std::ceil(std::max(0.0, seconds) - 1e-6));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    return buffer;
}
