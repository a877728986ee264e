/*
 * Checks the calendar helpers and the month names against instants that are worked out by hand
 * from UTC. Each test first puts a zone and a locale in force through ScopedCalendarSettings,
 * because the date helpers read the current settings at every call, whereas the month names of
 * MoodUtils stay as they were at first use. The cases cover period starts and ends, unit steps,
 * day counts, clock changes, month indexes before and after 1970, and input that no calendar can
 * hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodUtils.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/ScopedCalendarSettings.h"

using foundation::CalendarUnit;
using foundation::Date;

namespace {

// Berlin wall-clock time with its offset from UTC given by hand (+1 winter, +2 summer), so that expected
// values do not come from the calendar under test.
Date berlin(int y, unsigned m, unsigned d, int h, int mi, double s, int offsetHours) {
    // The hour may drop below zero and must then carry into the day before: winter midnight on 1
    // January 2023 asks for hour -1 UTC, which is 23:00 on 31 December 2022.
    return testsupport::utcDate(y, m, d, h - offsetHours, mi, s);
}
// The caller chooses the offset by the instant, not just by the day: 00:00 on 31 March 2024 is
// still winter, while noon of the same day is summer.
Date winter(int y, unsigned m, unsigned d, int h = 0, int mi = 0, double s = 0) { return berlin(y, m, d, h, mi, s, 1); }
Date summer(int y, unsigned m, unsigned d, int h = 0, int mi = 0, double s = 0) { return berlin(y, m, d, h, mi, s, 2); }

}  // namespace

// The examples of the helpers' contract, in a Sunday-first and in a Saturday-first locale: none of them may
// depend on where the week starts.
TEST(MoodDateHelpers, EdgeCases) {
    struct Case {
        const char* what;
        // Wrapped in a function so that the helper runs later, once the zone and locale of the
        // loop are in force, and runs again for each locale. The expected dates are fixed instants
        // and can be built here in advance.
        std::function<Date()> actual;
        Date expected;
    } cases[] = {
        {"quarter start of 15 November", [] { return theQuarterStart(winter(2023, 11, 15, 12)); }, summer(2023, 10, 1)},
        {"quarter end of 15 November", [] { return theQuarterEnd(winter(2023, 11, 15, 12)); },
         winter(2023, 12, 31, 23, 59, 59)},
        {"quarter start of 1 April", [] { return theQuarterStart(summer(2024, 4, 1)); }, summer(2024, 4, 1)},
        {"quarter end of 1 April", [] { return theQuarterEnd(summer(2024, 4, 1)); }, summer(2024, 6, 30, 23, 59, 59)},
        {"quarter end of 31 March", [] { return theQuarterEnd(summer(2024, 3, 31, 12)); },
         summer(2024, 3, 31, 23, 59, 59)},
        {"month end of 10 February 2024", [] { return theMonthEnd(winter(2024, 2, 10, 9)); },
         winter(2024, 2, 29, 23, 59, 59)},
        {"month start", [] { return theMonthStart(winter(2024, 2, 29, 18)); }, winter(2024, 2, 1)},
        {"last day", [] { return lastDay(summer(2024, 4, 30, 23, 59, 59.5)); }, summer(2024, 4, 30, 23, 59, 59)},
        {"first day", [] { return firstDay(summer(2024, 4, 30, 23, 59, 59.5)); }, summer(2024, 4, 1)},
        {"year end on 31 December", [] { return theYearEnd(winter(2023, 12, 31, 23, 59, 59.9)); },
         winter(2023, 12, 31, 23, 59, 59)},
        {"year start", [] { return theYearStart(summer(2023, 7, 4, 8)); }, winter(2023, 1, 1)},
        {"month 614", [] { return *dateByMonthIndexFrom1970(614); }, winter(2021, 3, 1)},
        {"month 0", [] { return *dateByMonthIndexFrom1970(0); }, winter(1970, 1, 1)},
        {"month -1", [] { return *dateByMonthIndexFrom1970(-1); }, winter(1969, 12, 1)},
        {"month -13", [] { return *dateByMonthIndexFrom1970(-13); }, winter(1968, 12, 1)},
        {"quarter +1 on 20 November", [] { return addUnit(winter(2023, 11, 20, 15), CalendarUnit::Quarter, 1); },
         winter(2024, 1, 1)},
        {"quarter 0 on 20 November", [] { return addUnit(winter(2023, 11, 20, 15), CalendarUnit::Quarter, 0); },
         summer(2023, 10, 1)},
        {"quarter 2 on 20 November", [] { return addUnit(winter(2023, 11, 20, 15), CalendarUnit::Quarter, 2); },
         summer(2023, 10, 1)},
        {"month -1 on 15 January", [] { return addUnit(winter(2024, 1, 15, 15), CalendarUnit::Month, -1); },
         winter(2023, 12, 1)},
        {"year 0.9", [] { return addUnit(summer(2024, 6, 15, 15), CalendarUnit::Year, 0.9); }, winter(2024, 1, 1)},
        {"year -1.5", [] { return addUnit(summer(2024, 6, 15, 15), CalendarUnit::Year, -1.5); }, winter(2022, 1, 1)},
        {"week 1 on 28 December", [] { return addUnit(winter(2023, 12, 28, 15), CalendarUnit::WeekOfYear, 1); },
         winter(2024, 1, 4)},
        {"week -1 on 3 January", [] { return addUnit(winter(2024, 1, 3, 15), CalendarUnit::WeekOfYear, -1); },
         winter(2023, 12, 27)},
        {"other unit", [] { return addUnit(winter(2024, 1, 3, 15), CalendarUnit::Day, 5); }, winter(2024, 1, 3)},
        {"add month -1 on 1 March", [] { return dateWithAddMonth(winter(2024, 3, 1, 10), -1); },
         winter(2024, 2, 2, 10)},
        {"days ahead", [] { return dateWithDaysAhead(winter(2024, 2, 28, 10), 2); }, winter(2024, 3, 1, 10)},
        {"local date", [] { return localDate(summer(2024, 6, 3, 10, 15, 42.5)); }, summer(2024, 6, 3, 10, 15)},
        {"day by year", [] { return *dateByYear(2024, 2, 30); }, winter(2024, 3, 1)},
        {"month 13 by year", [] { return *dateByYear(2023, 13); }, winter(2024, 1, 1)},
    };
    // Points easily missed in the table: fractions of a year round down, so -1.5 from 2024 gives
    // 2022. A quarter step of 2 stays at the start of the present quarter, as 0 does. A week step
    // moves seven days and drops the time, without going to a week start. An unsupported unit
    // ignores the amount and gives midnight. Adding month -1 to 1 March gives 2 February, not the
    // 1st.
    for (const char* locale : {"en_US", "ar_EG"}) {
        testsupport::ScopedCalendarSettings settings("Europe/Berlin", locale);
        for (const auto& c : cases) EXPECT_EQ(c.actual(), c.expected) << c.what << " in " << locale;

        // Period ends are whole seconds at 23:59:59, not the start of the last day, so an evening
        // on the last day is inside its month. An instant within the final second, such as
        // 23:59:59.5, lies after the end.
        Date lastEvening = winter(2024, 2, 29, 18);
        EXPECT_TRUE(theMonthStart(lastEvening) <= lastEvening && lastEvening <= theMonthEnd(lastEvening));
        // (2021 - 1970) * 12 + 2 = 614, since January counts as 0.
        EXPECT_EQ(monthFrom1970(winter(2021, 3, 15, 12)), 614);
        // Months before 1970 are counted downwards from -1, so December 1969 does not share index
        // 0 with January 1970.
        EXPECT_EQ(monthFrom1970(winter(1969, 12, 31, 23)), -1);
        // One minute short of three full days counts as 2. In the other direction the result is
        // -2, so the part day is cut off towards zero.
        EXPECT_EQ(daysBetweenDateOne(winter(2024, 1, 10, 10), winter(2024, 1, 13, 9, 59)), 2);
        EXPECT_EQ(daysBetweenDateOne(winter(2024, 1, 13, 9, 59), winter(2024, 1, 10, 10)), -2);
        // Midnight passes between the two, but only two hours do: full days are counted, not
        // changes of date.
        EXPECT_EQ(daysBetweenDateOne(winter(2024, 1, 10, 23), winter(2024, 1, 11, 1)), 0);
        Date saturday = winter(2024, 1, 13, 12);
        // Sunday is 1 and Saturday is 7 in both locales. The number does not shift with the first
        // day of the week.
        EXPECT_EQ(weekday(saturday), 7);
        EXPECT_EQ(weekday(addDays(saturday, 1)), 1);
        EXPECT_EQ(year(saturday), 2024);
        EXPECT_EQ(month(saturday), 1);
        EXPECT_EQ(day(saturday), 13);
        EXPECT_EQ(dayNumber(saturday), 13);
    }
}

TEST(MoodDateHelpers, SaturdayFirstLocaleIsReallyInForce) {
    testsupport::ScopedCalendarSettings settings("Africa/Cairo", "ar_EG");
    // Guards the ar_EG round of the edge cases: if that locale fell back to a Sunday-first one,
    // that round would repeat the first and prove nothing.
    EXPECT_EQ(foundation::Calendar::current().firstWeekday(), 7);
    EXPECT_NE(monthShortStringDescription(winter(2024, 1, 13, 12)), "Jan");  // an Arabic name
}

TEST(MoodDateHelpers, HoldAcrossDaylightSavingChanges) {
    testsupport::ScopedCalendarSettings settings("Europe/Berlin", "de_DE");
    Date saturdayNoon = winter(2024, 3, 30, 12);
    Date sundayNoon = summer(2024, 3, 31, 12);
    // A day is added on the calendar, keeping 12:00 on the clock. Adding 86400 seconds would give
    // 13:00 here, because this day lasts 23 hours.
    EXPECT_EQ(addDays(saturdayNoon, 1), sundayNoon);
    EXPECT_DOUBLE_EQ(sundayNoon.timeIntervalSince(saturdayNoon), 23 * 3600);
    EXPECT_EQ(addDays(sundayNoon, -1), saturdayNoon);
    EXPECT_EQ(addDays(summer(2024, 10, 26, 12), 1), winter(2024, 10, 27, 12));
    // Midnight has another offset than the afternoon on both change days, so it cannot be found by
    // subtracting the 15 hours shown on the clock.
    EXPECT_EQ(onlyDate(summer(2024, 3, 31, 15)), winter(2024, 3, 31));
    EXPECT_EQ(onlyDate(winter(2024, 10, 27, 15)), summer(2024, 10, 27));
    EXPECT_EQ(daysBetweenDateOne(saturdayNoon, sundayNoon), 1) << "one calendar day, though 23 hours";
    // More than 24 hours have passed, yet the result is 0: this calendar day lasts 25 hours and
    // one minute is lacking.
    EXPECT_EQ(daysBetweenDateOne(summer(2024, 10, 26, 12), winter(2024, 10, 27, 11, 59)), 0) << "24:59 hours";
    // The day range of a filter: the spring Sunday has 23 hours, so its last second is 82799 s after 00:00.
    EXPECT_EQ(onlyDate(addDays(sundayNoon, 1)).timeIntervalSince(onlyDate(sundayNoon)), 23 * 3600);
    // Both 02:30 of the autumn change keep their own hour.
    EXPECT_EQ(localDate(summer(2024, 10, 27, 2, 30, 15)), summer(2024, 10, 27, 2, 30));
    // This instant is one hour after the one above although the clock shows the same time.
    // Rebuilding the date from its year, month, day, hour and minute would map both to one
    // instant.
    EXPECT_EQ(localDate(winter(2024, 10, 27, 2, 30, 15)), winter(2024, 10, 27, 2, 30));
}

TEST(MoodDateHelpers, MonthIndexRoundTripsFrom1970To2100) {
    // São Paulo has changed its clocks at midnight, and Apia once skipped a whole December day
    // when it moved across the date line, so neither 00:00 nor 24-hour days can be taken for
    // granted.
    for (const char* zone : {"Europe/Berlin", "America/Sao_Paulo", "Pacific/Apia"}) {
        testsupport::ScopedCalendarSettings settings(zone, "en_US");
        for (int y = 1970; y <= 2100; ++y) {
            for (int m = 1; m <= 12; ++m) {
                // Worked out here without the helpers: January 1970 is 0 and December 2100 is 130
                // * 12 + 11 = 1571.
                int index = (y - 1970) * 12 + m - 1;
                auto first = dateByMonthIndexFrom1970(index);
                ASSERT_TRUE(first) << index;
                ASSERT_EQ(year(*first), y) << zone << " " << index;
                ASSERT_EQ(month(*first), m) << zone << " " << index;
                // firstDay leaves the date unchanged, so the index gives the very first instant of
                // the month and not some later time on day 1.
                ASSERT_EQ(*first, firstDay(*first)) << zone << " " << index;
                ASSERT_EQ(monthFrom1970(*first), index) << zone;
                // The last second of the month must still map to the same index and not spill into
                // the next one.
                ASSERT_EQ(monthFrom1970(lastDay(*first)), index) << zone;
                ASSERT_EQ(monthFrom1970(*dateByYear(y, m, 15)), index) << zone;
            }
        }
    }
}

TEST(MoodDateHelpers, FollowTheCurrentSettingsAtEachCall) {
    testsupport::ScopedCalendarSettings settings("Asia/Tokyo", "en_US");
    // 20:00 in Berlin is 19:00 UTC and 04:00 the next morning in Tokyo. The same instant is
    // therefore month 54 * 12 + 1 = 649 there and 648 in Berlin.
    Date instant = winter(2024, 1, 31, 20);  // already 1 February in Tokyo
    EXPECT_EQ(monthFrom1970(instant), 649);
    EXPECT_EQ(monthShortStringDescription(instant), "Feb");
    // Changing both settings halfway shows that no calendar or formatter is kept from the calls
    // above.
    foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Berlin"));
    foundation::Locale::setCurrent(foundation::Locale("de_DE"));
    EXPECT_EQ(monthFrom1970(instant), 648);
    EXPECT_EQ(monthShortStringDescription(instant), "Jan.");
    EXPECT_EQ(onlyDate(instant), winter(2024, 1, 31));
}

TEST(MoodDateHelpers, RefuseWhatTheCalendarCannotHold) {
    testsupport::ScopedCalendarSettings settings("Europe/Berlin", "en_US");
    Date nan = Date::fromReferenceInterval(std::numeric_limits<double>::quiet_NaN());
    // Checked with isnan because NaN is not equal to itself, so an equality check would fail even
    // on the right result.
    EXPECT_TRUE(std::isnan(onlyDate(nan).timeIntervalSinceReferenceDate()));
    EXPECT_TRUE(std::isnan(addUnit(nan, CalendarUnit::Month, 1).timeIntervalSinceReferenceDate()));
    EXPECT_EQ(year(nan), 0);
    // Input too large for the calendar gives an empty optional, not a date from overflowed
    // arithmetic.
    EXPECT_FALSE(dateByYear(std::numeric_limits<int>::max(), 1));
    EXPECT_FALSE(dateByMonthIndexFrom1970(std::numeric_limits<int>::min()));
    Date someday = winter(2024, 1, 3, 15);
    // An amount out of range returns the date untouched, with its 15:00. A NaN amount is treated
    // as 0 instead, so the next check gets the start of the month.
    EXPECT_EQ(addUnit(someday, CalendarUnit::Year, 1e300), someday);
    EXPECT_EQ(addUnit(someday, CalendarUnit::Month, std::nan("")), winter(2024, 1, 1));
}

TEST(MoodUtils, MonthNamesInTheLocaleOfFirstUse) {
    testsupport::ScopedCalendarSettings settings("Pacific/Kiritimati", "fr_FR");
    // The names are fixed by the first call in the process, so these checks hold only if no
    // earlier code asked for a name under another locale. Numbers wrap around the year: 13 is
    // January again and 0 is December.
    EXPECT_EQ(MoodUtils::monthStringByMonth(1), "Janvier");
    EXPECT_EQ(MoodUtils::monthStringByMonth(13), "Janvier");
    EXPECT_EQ(MoodUtils::monthStringByMonth(0), "Décembre");
    EXPECT_EQ(MoodUtils::monthStringByMonth(8), "Août");
    // Kept after the settings change, and not shifted into another month by the new zone.
    foundation::TimeZone::setCurrent(foundation::TimeZone::named("Pacific/Pago_Pago"));
    // Pago Pago is 25 hours behind Kiritimati, so midnight on 1 March there is still 27 February
    // here. Names derived again from stored dates would slip by a month.
    foundation::Locale::setCurrent(foundation::Locale("en_US"));
    EXPECT_EQ(MoodUtils::monthStringByMonth(3), "Mars");
}
