#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"

// Calendar operations on dates, used by every screen that shows or filters by days, months, quarters or
// years. Each call works in the user's calendar as it is at that moment (Calendar::current()), so a change of
// time zone or locale takes effect at the next call.
//
// Operations on a date cannot fail for a finite date; a date that is not finite comes back unchanged. The ones
// that build a date from integers answer nothing when the calendar cannot hold it.

// Period boundaries: starts at 00:00:00, ends at 23:59:59.
foundation::Date theYearStart(foundation::Date date);
foundation::Date theYearEnd(foundation::Date date);
foundation::Date theQuarterStart(foundation::Date date);
foundation::Date theQuarterEnd(foundation::Date date);
foundation::Date theMonthStart(foundation::Date date);
foundation::Date theMonthEnd(foundation::Date date);

// 00:00:00 of the date's day.
foundation::Date onlyDate(foundation::Date date);
// 00:00:00 of the next day: the exclusive end of the date's day, whatever its length (23, 24 or 25 hours
// across a daylight-saving change), for filters "date >= start AND date < startOfNextDay".
foundation::Date startOfNextDay(foundation::Date date);
// One second before startOfNextDay: the day's last second, for pickers and labels.
foundation::Date lastSecondOfDay(foundation::Date date);
// Moved by n calendar days; across a daylight-saving change the clock time stays, not the elapsed seconds.
foundation::Date addDays(foundation::Date date, int n);
foundation::Date dateWithDaysAhead(foundation::Date date, int n);
// Moved by n months and, in the same addition, by as many days as the date's own day of the month
// (1 March with -1 gives 2 February).
foundation::Date dateWithAddMonth(foundation::Date date, int n);
// Whole days from the first date to the second as the calendar counts them (negative when it is earlier).
int daysBetweenDateOne(foundation::Date one, foundation::Date dateTwo);
// A grid step of the graph, always at 00:00:00: Year to 1 January of trunc(year + value); Month to the 1st of
// trunc(month + value); Quarter to the 1st of the next quarter when value is exactly 1, else of this one;
// WeekOfYear to day trunc(day + 7 value) of the month; any other unit to the date's own day.
foundation::Date addUnit(foundation::Date date, foundation::CalendarUnit unit, double value);

// The 1st of that month (or that day) at 00:00:00; out-of-range months and days roll over.
std::optional<foundation::Date> dateByYear(int year, int month);
std::optional<foundation::Date> dateByYear(int year, int month, int day);
// The 1st of the date's month at 00:00:00, and 23:59:59 of its last day.
foundation::Date firstDay(foundation::Date date);
foundation::Date lastDay(foundation::Date date);

int year(foundation::Date date);
int month(foundation::Date date);
int day(foundation::Date date);
// 1 = Sunday ... 7 = Saturday, whatever the first weekday.
int weekday(foundation::Date date);
int dayNumber(foundation::Date date);

// (year - 1970) x 12 + month - 1: January 1970 is 0, December 1969 is -1.
int monthFrom1970(foundation::Date date);
// The 1st of the month with that index at 00:00:00; the inverse of monthFrom1970.
std::optional<foundation::Date> dateByMonthIndexFrom1970(int index);

// The abbreviated month name ("MMM") in the current locale and time zone.
std::string monthShortStringDescription(foundation::Date date);
// The date with its seconds and fractions dropped: the start of its minute on the local clock.
foundation::Date localDate(foundation::Date date);
