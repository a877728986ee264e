#pragma once
// ICU glue shared by the calendar, time zone, locale and formatter sources; not for use outside them.
#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

namespace foundation {

struct TimeZone::Rules {
    std::unique_ptr<icu::TimeZone> zone;
};

namespace icusupport {

inline icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

inline std::unique_ptr<icu::TimeZone> zone(const TimeZone& timeZone) {
    return std::unique_ptr<icu::TimeZone>(timeZone.rules().zone->clone());
}

// The locale with the Gregorian calendar forced, so that names and patterns match the calendar we compute in.
inline icu::Locale gregorianLocale(const Locale& locale) {
    icu::Locale result(locale.identifier().c_str());
    UErrorCode status = U_ZERO_ERROR;
    result.setKeywordValue("calendar", "gregorian", status);
    return result;
}

// ICU's calendars work between about 5.8 million years before and after 1970; stay well inside.
inline constexpr double kMaximumMilliseconds = 1.0e17;

// A date as whole ICU milliseconds plus the sub-millisecond rest, which ICU would drop.
struct SplitDate {
    double milliseconds = 0;
    double restSeconds = 0;
};

inline std::optional<SplitDate> split(Date date) {
    double seconds = date.timeIntervalSince1970();
    if (!std::isfinite(seconds) || std::fabs(seconds * 1000.0) > kMaximumMilliseconds) return std::nullopt;
    double milliseconds = std::floor(seconds * 1000.0);
    return SplitDate{milliseconds, seconds - milliseconds / 1000.0};
}

inline std::optional<Date> join(double milliseconds, double restSeconds = 0) {
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > kMaximumMilliseconds) return std::nullopt;
    return Date::from1970Interval(milliseconds / 1000.0 + restSeconds);
}

}  // namespace icusupport
}  // namespace foundation

namespace foundation::icusupport {
// A lenient Gregorian calendar in that zone and locale; repeated wall times take their first occurrence,
// skipped ones move forward. Defined with the calendar.
std::unique_ptr<icu::Calendar> gregorianCalendar(const TimeZone& timeZone, const Locale& locale);
}  // namespace foundation::icusupport
