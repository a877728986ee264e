/*
 * Calendar arithmetic on dates: many of the functions split a date into year, month and day,
 * change those numbers and let the calendar compose a new date, relying on it to roll over values
 * out of range. A missing year means the date could not be split, and the input date is then
 * returned, as it is when the calendar refuses the result. Nothing is kept between calls, and a
 * function with several calendar steps holds one Calendar object, so its steps agree on the time
 * zone.
 */
#include "app/core/support/MoodDateHelpers.h"

#include <cmath>
#include <limits>

#include "platform/foundation/DateFormatter.h"

using foundation::Calendar;
using foundation::CalendarUnit;
using foundation::Date;
using foundation::DateComponents;

namespace {

constexpr auto kYearMonthDay = CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day;

// The time fields stay unset, so a date composed from these components falls at 00:00:00.
DateComponents yearMonthDay(int y, int m, int d) {
    DateComponents c;
    c.year = y;
    c.month = m;
    c.day = d;
    return c;
}

DateComponents dayOf(const Calendar& calendar, Date date) { return calendar.components(kYearMonthDay, date); }

// A date of the calendar, or the given one when the calendar cannot hold the result.
Date composed(const Calendar& calendar, const DateComponents& c, Date fallback) {
    return calendar.date(c).value_or(fallback);
}

// The caller passes the day after the one it wants: one second before that day's start is the last
// second of the wanted day.
Date lastSecondBefore(const Calendar& calendar, int y, int m, int d, Date fallback) {
    auto next = calendar.date(yearMonthDay(y, m, d));
    return next ? next->addingTimeInterval(-1) : fallback;
}

// trunc(base + value) as an int; values beyond the calendar's reach saturate and are then refused by it.
int truncatedSum(int base, double value) {
    // The sum is truncated, not the step: 3 and -0.5 give 2, while 3 and 0.5 give 3.
    double sum = std::trunc(static_cast<double>(base) + value);
    // A NaN step leaves the base as it is. These tests must precede the cast, because converting a
    // NaN or an out-of-range double to int is undefined.
    if (std::isnan(sum)) return base;
    if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(sum);
}

}  // namespace

Date theYearStart(Date date) {
    Calendar calendar = Calendar::current();
    auto c = dayOf(calendar, date);
    if (!c.year) return date;
    return composed(calendar, yearMonthDay(*c.year, 1, 1), date);
}

Date theYearEnd(Date date) {
    Calendar calendar = Calendar::current();
    auto c = dayOf(calendar, date);
    if (!c.year) return date;
    DateComponents end = yearMonthDay(*c.year, 12, 31);
    end.hour = 23;
    end.minute = 59;
    end.second = 59;
    return composed(calendar, end, date);
}

Date theQuarterStart(Date date) {
    auto quarter = Calendar::current().interval(CalendarUnit::Quarter, date);
    return quarter ? quarter->start : date;
}

Date theQuarterEnd(Date date) {
    Calendar calendar = Calendar::current();
    auto c = dayOf(calendar, date);
    if (!c.year) return date;
    // Integer division finds the quarter: May gives (5 - 1) / 3 * 3 + 3 = 6. In the last quarter
    // the month passed on is 13, whose day 0 is 31 December.
    int lastMonth = (*c.month - 1) / 3 * 3 + 3;
    // Day 0 of the following month is the quarter's last day.
    DateComponents end = yearMonthDay(*c.year, lastMonth + 1, 0);
    end.hour = 23;
    end.minute = 59;
    end.second = 59;
    return composed(calendar, end, date);
}

Date theMonthStart(Date date) { return firstDay(date); }
Date theMonthEnd(Date date) { return lastDay(date); }

Date onlyDate(Date date) { return Calendar::current().startOfDay(date); }

Date startOfNextDay(Date date) {
    const Calendar calendar = Calendar::current();
    const Date start = calendar.startOfDay(date);
    // A calendar day is added rather than 86400 seconds, since a day may last 23 or 25 hours. The
    // second startOfDay then settles on the day's first instant, even where a clock change skips
    // midnight.
    auto next = calendar.dateByAdding(CalendarUnit::Day, 1, start);
    return next ? calendar.startOfDay(*next) : date;
}

Date lastSecondOfDay(Date date) {
    const Date next = startOfNextDay(date);
    // The next day's start is later than the date, so equality can only mean that startOfNextDay
    // failed and handed the date back.
    return next == date ? date : next.addingTimeInterval(-1);
}

Date addDays(Date date, int n) { return Calendar::current().dateByAdding(CalendarUnit::Day, n, date).value_or(date); }

Date dateWithDaysAhead(Date date, int n) { return addDays(date, n); }

Date dateWithAddMonth(Date date, int n) {
    Calendar calendar = Calendar::current();
    DateComponents step;
    step.month = n;
    step.day = calendar.component(CalendarUnit::Day, date);
    return calendar.dateByAdding(step, date).value_or(date);
}

int daysBetweenDateOne(Date one, Date dateTwo) {
    return Calendar::current().components(CalendarUnit::Day, one, dateTwo).day.value_or(0);
}

Date addUnit(Date date, CalendarUnit unit, double value) {
    Calendar calendar = Calendar::current();
    auto c = dayOf(calendar, date);
    // Year, month and day were requested together, so the year's presence stands for all three.
    if (!c.year) return date;
    int y = *c.year, m = *c.month, d = *c.day;
    switch (unit) {
    case CalendarUnit::Year:
        y = truncatedSum(y, value);
        m = 1;
        d = 1;
        break;
    case CalendarUnit::Month:
        m = truncatedSum(m, value);
        d = 1;
        break;
    // November with value 1 gives (11 - 1) / 3 * 3 + 1 + 3 = 13, which rolls over to January of
    // the next year.
    case CalendarUnit::Quarter:
        // Only a step of one quarter forward exists; every other value lands on this quarter's start.
        m = (m - 1) / 3 * 3 + 1 + (value == 1.0 ? 3 : 0);
        d = 1;
        break;
    // Part of a week counts in days: day 10 with value 0.5 gives trunc(13.5) = 13. A day past the
    // month's end rolls into the next month.
    case CalendarUnit::WeekOfYear: d = truncatedSum(d, 7.0 * value); break;
    default: break;
    }
    return composed(calendar, yearMonthDay(y, m, d), date);
}

std::optional<Date> dateByYear(int year, int month) { return dateByYear(year, month, 1); }

std::optional<Date> dateByYear(int year, int month, int day) {
    return Calendar::current().date(yearMonthDay(year, month, day));
}

Date firstDay(Date date) {
    Calendar calendar = Calendar::current();
    auto c = dayOf(calendar, date);
    if (!c.year) return date;
    return composed(calendar, yearMonthDay(*c.year, *c.month, 1), date);
}

Date lastDay(Date date) {
    Calendar calendar = Calendar::current();
    auto c = dayOf(calendar, date);
    if (!c.year) return date;
    // For December the month passed is 13, which the calendar turns into January of the next year.
    return lastSecondBefore(calendar, *c.year, *c.month + 1, 1, date);
}

int year(Date date) { return Calendar::current().component(CalendarUnit::Year, date); }
int month(Date date) { return Calendar::current().component(CalendarUnit::Month, date); }
int day(Date date) { return Calendar::current().component(CalendarUnit::Day, date); }
int weekday(Date date) { return Calendar::current().component(CalendarUnit::Weekday, date); }
int dayNumber(Date date) { return day(date); }

int monthFrom1970(Date date) {
    auto c = Calendar::current().components(CalendarUnit::Year | CalendarUnit::Month, date);
    // A date that cannot be split gives 0, the same answer as January 1970.
    if (!c.year) return 0;
    // 23641 is 1970 * 12 + 1, which puts January 1970 at 0; March 2024 gives 24288 + 3 - 23641 =
    // 650.
    return *c.year * 12 + *c.month - 23641;
}

std::optional<Date> dateByMonthIndexFrom1970(int index) {
    // Truncating division keeps the month at or below 1 for negative indices; the calendar rolls it over.
    int q = index / 12;
    // Index 650 gives q = 54 and month 3, March 2024; index -13 gives q = -1 and month 0 of 1969,
    // which is December 1968.
    return dateByYear(1970 + q, index - 12 * q + 1);
}

std::string monthShortStringDescription(Date date) {
    foundation::DateFormatter formatter;
    formatter.setDateFormat("MMM");
    return formatter.stringFromDate(date);
}

Date localDate(Date date) {
    // Counting back the local seconds, rather than printing the minute and reading it back, keeps an instant
    // in the repeated hour of an autumn change in its own hour.
    auto c = Calendar::current().components(CalendarUnit::Second | CalendarUnit::Nanosecond, date);
    if (!c.second) return date;
    return date.addingTimeInterval(-(*c.second + static_cast<double>(*c.nanosecond) / 1e9));
}
