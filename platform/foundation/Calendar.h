#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

namespace foundation {

// Calendar units. The values are the phone's own unit codes, because stored settings and callers pass them
// as plain integers (4 year, 8 month, 2048 quarter, 8192 week of the year).
enum class CalendarUnit : std::uint32_t {
    Era = 1u << 1,
    Year = 1u << 2,
    Month = 1u << 3,
    Day = 1u << 4,
    Hour = 1u << 5,
    Minute = 1u << 6,
    Second = 1u << 7,
    Weekday = 1u << 9,
    Quarter = 1u << 11,
    WeekOfYear = 1u << 13,
    YearForWeekOfYear = 1u << 14,
    Nanosecond = 1u << 15,
};

// A set of units, built with |.
class CalendarUnits {
public:
    constexpr CalendarUnits() = default;
    constexpr CalendarUnits(CalendarUnit unit) : bits_(static_cast<std::uint32_t>(unit)) {}
    static constexpr CalendarUnits fromRaw(std::uint32_t bits) { CalendarUnits u; u.bits_ = bits; return u; }
    constexpr bool contains(CalendarUnit unit) const { return (bits_ & static_cast<std::uint32_t>(unit)) != 0; }
    constexpr std::uint32_t raw() const { return bits_; }
    constexpr CalendarUnits operator|(CalendarUnits other) const { return fromRaw(bits_ | other.bits_); }
    constexpr bool operator==(const CalendarUnits&) const = default;

private:
    std::uint32_t bits_ = 0;
};
constexpr CalendarUnits operator|(CalendarUnit a, CalendarUnit b) { return CalendarUnits(a) | CalendarUnits(b); }

// Calendar fields; a field that is not set takes no part. Values out of range roll over when composed
// (month 13 is January of the next year, day 0 the last day of the previous month, month 0 December).
struct DateComponents {
    std::optional<int> era;       // 0 before Christ, 1 after
    std::optional<int> year;      // year of the era
    std::optional<int> month;     // 1...12
    std::optional<int> day;       // day of the month, from 1
    std::optional<int> hour;      // 0...23
    std::optional<int> minute;
    std::optional<int> second;
    std::optional<long long> nanosecond;
    std::optional<int> weekday;   // 1 = Sunday ... 7 = Saturday, whatever the first weekday
    std::optional<int> quarter;   // 1...4; read only, composing ignores it
    std::optional<int> weekOfYear;
    std::optional<int> yearForWeekOfYear;

    bool operator==(const DateComponents&) const = default;
};

// A span of time: its start and its length in seconds.
struct DateInterval {
    Date start;
    double duration = 0;
    Date end() const { return start.addingTimeInterval(duration); }
    // Both ends included, as the day ranges of the app count them.
    bool contains(Date date) const { return start <= date && date <= end(); }
    bool operator==(const DateInterval&) const = default;
};

// A range of component values: the first value and how many there are (days 1...29 of a leap February are
// {1, 29}).
struct CalendarRange {
    int location = 0;
    int length = 0;
    bool operator==(const CalendarRange&) const = default;
};

// The Gregorian calendar in one time zone and locale. Safe to use from several threads; copying gives an
// independent calendar.
//
// Operations that build a date answer nothing when the result lies outside the calendar (a date more than a
// million years away, a date that is not finite).
class Calendar {
public:
    // UTC, POSIX locale, Sunday first.
    Calendar();
    // The first weekday and the minimum days of the first week come from the locale.
    Calendar(TimeZone timeZone, Locale locale);
    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);
    Calendar(Calendar&&) noexcept;
    Calendar& operator=(Calendar&&) noexcept;
    ~Calendar();

    // The user's calendar: the current locale and time zone as they are at this call, so that a change
    // takes effect at the next call.
    static Calendar current();

    const TimeZone& timeZone() const;
    void setTimeZone(TimeZone timeZone);
    const Locale& locale() const;
    // Also takes the locale's first weekday and minimum days of the first week.
    void setLocale(Locale locale);
    int firstWeekday() const;
    void setFirstWeekday(int weekday);
    int minimumDaysInFirstWeek() const;
    void setMinimumDaysInFirstWeek(int days);

    // The asked components of a date; the others stay unset. A date that is not finite gives none.
    DateComponents components(CalendarUnits units, Date date) const;
    // One component; 0 for a date that is not finite.
    int component(CalendarUnit unit, Date date) const;
    // The difference from one date to another in the asked units, the larger units first (era, year, month,
    // week, day, hour, minute, second, nanosecond), each a whole count that does not overshoot; negative when
    // `to` is earlier.
    DateComponents components(CalendarUnits units, Date from, Date to) const;

    // The date of the components; fields left unset default to the start of their range (January, day 1,
    // 00:00:00). A wall time skipped by a daylight-saving change moves forward; a repeated one takes its
    // first occurrence.
    std::optional<Date> date(const DateComponents& components) const;
    // The date moved by the components, larger units first; calendar units keep the time of day across a
    // daylight-saving change, and a day that does not exist in the target month becomes its last (31 January
    // plus one month is 28 or 29 February).
    std::optional<Date> dateByAdding(const DateComponents& components, Date date) const;
    std::optional<Date> dateByAdding(CalendarUnit unit, int value, Date date) const;

    // The first instant of the date's day (00:00, or the first existing instant when midnight is skipped).
    Date startOfDay(Date date) const;
    // The day, week (from the first weekday), month, quarter, year, hour, minute or second that holds the date.
    std::optional<DateInterval> interval(CalendarUnit unit, Date date) const;
    // The values the smaller unit takes within the larger unit that holds the date: Day in Month, Day in
    // Year, Month in Year, Weekday in WeekOfYear. Nothing for other pairs.
    std::optional<CalendarRange> range(CalendarUnit smaller, CalendarUnit larger, Date date) const;
    // The widest range a unit can take in any date (Weekday {1, 7}, Day {1, 31}, Month {1, 12},
    // Hour {0, 24}, Minute and Second {0, 60}).
    std::optional<CalendarRange> maximumRange(CalendarUnit unit) const;

    struct Engine;

private:
    std::unique_ptr<Engine> engine_;
};

}  // namespace foundation
