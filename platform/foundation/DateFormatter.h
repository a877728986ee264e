#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

namespace foundation {

enum class DateFormatterStyle { None, Short, Medium, Long, Full };

// Turns dates into text and back, by a pattern of the usual date-pattern letters ("yyyy-MM-dd'T'HH:mm",
// "MMMM", "EE") or by a date style and a time style of the locale. The Gregorian calendar always.
//
// A new formatter takes the current locale and time zone and keeps them: after a change of either, make a new
// one or set them. Safe to share between threads.
class DateFormatter {
public:
    DateFormatter();
    DateFormatter(const DateFormatter& other);
    DateFormatter& operator=(const DateFormatter& other);
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;
    ~DateFormatter();

    const Locale& locale() const;
    void setLocale(Locale locale);
    const TimeZone& timeZone() const;
    void setTimeZone(TimeZone timeZone);

    // The pattern in use: the one set, else the one the styles make (empty when both styles are None).
    std::string dateFormat() const;
    // A pattern replaces the styles until a style is set again.
    void setDateFormat(std::string pattern);
    DateFormatterStyle dateStyle() const;
    void setDateStyle(DateFormatterStyle style);
    DateFormatterStyle timeStyle() const;
    void setTimeStyle(DateFormatterStyle style);
    // With a date style: the days around today read as words ("Today", "Yesterday", "Tomorrow", and further
    // ones where the language has them), the time still follows. Today is the process clock's.
    bool doesRelativeDateFormatting() const;
    void setDoesRelativeDateFormatting(bool relative);

    // The empty string for a date that is not finite.
    std::string stringFromDate(Date date) const;
    // The whole text must match; nothing when it does not.
    std::optional<Date> dateFromString(std::string_view text) const;

    // Names of the days from Sunday: full ("Sunday") and abbreviated ("Sun").
    std::vector<std::string> weekdaySymbols() const;
    std::vector<std::string> shortWeekdaySymbols() const;

    struct Engine;

private:
    std::unique_ptr<Engine> engine_;
};

}  // namespace foundation
