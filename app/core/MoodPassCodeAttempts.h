#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"

// Wrong current passcodes in a row and when the last one came, kept in the keychain item "Tarvessa" /
// "PassCodeAttempts" as "<count>$<seconds since 2001 of the last failure>" so that killing the program does
// not reset it. From the fifth wrong code on, the next check waits 60 s, doubling with each further one up to
// an hour.
struct MoodPassCodeAttempts {
    static constexpr const char* kAccount = "PassCodeAttempts";
    static constexpr int kFreeAttempts = 5;
    static constexpr double kFirstDelay = 60.0;
    static constexpr double kLongestDelay = 3600.0;
    // A count no person reaches; a larger stored one is a damaged record.
    static constexpr long long kMaxCount = 1'000'000;

    long long count = 0;
    double lastFailure = 0;  // seconds since 2001-01-01 UTC

    // The record's text, or nullopt when it is damaged (a caller counts that as kFreeAttempts now).
    static std::optional<MoodPassCodeAttempts> parse(std::string_view record);
    std::string record() const;

    // The wait after `failures` wrong codes in a row: none below 5, then 60 s x 2^(n - 5), at most 3,600 s.
    static double delayAfter(long long failures);
    // What is left of the wait at `now`: never below 0 nor above the whole wait, so a clock set back does not
    // lengthen it.
    double remaining(foundation::Date now) const;
    // "m:ss" of a wait, rounded up to the whole second.
    static std::string formatRemaining(double seconds);

    bool operator==(const MoodPassCodeAttempts&) const = default;
};
