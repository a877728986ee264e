/*
 * Pins down the calendar arithmetic of Calendar, TimeZone and Locale with fixed instants whose
 * local results are known. Expected dates are written in UTC through utcDate, while the calendars
 * mostly work in Europe/Berlin, so an expected value is usually one hour (winter) or two hours
 * (summer) behind the local clock. Many cases sit on the daylight saving changes of 31 March and
 * 27 October 2024, where days last 23 or 25 hours. The later tests change process-wide state,
 * namely the current zone, the current locale and environment variables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/ScopedCalendarSettings.h"

using namespace foundation;
using testsupport::utcDate;

namespace {

// Throws through value() when the zone name is unknown, so a misspelt zone fails the test instead
// of quietly using another one.
Calendar calendar(const char* zone, const char* locale = "en_US") {
    return Calendar(TimeZone::named(zone).value(), Locale(locale));
}

// Fields left out stay empty rather than zero. When composing a date an empty hour or minute
// counts as the start of the day, as the midnight results below show.
DateComponents ymd(int y, int m, int d, std::optional<int> h = std::nullopt, std::optional<int> mi = std::nullopt) {
    DateComponents c;
    c.year = y;
    c.month = m;
    c.day = d;
    c.hour = h;
    c.minute = mi;
    return c;
}

}  // namespace

TEST(Calendar, ComponentsInTheCalendarsZone) {
    Calendar berlin = calendar("Europe/Berlin");
    // 2024-03-31 00:30:15.25 UTC is 01:30 in Berlin, still winter time, a Sunday in the first quarter.
    auto c = berlin.components(CalendarUnit::Era | CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day |
                                   CalendarUnit::Hour | CalendarUnit::Minute | CalendarUnit::Second |
                                   CalendarUnit::Nanosecond | CalendarUnit::Weekday | CalendarUnit::Quarter,
                               utcDate(2024, 3, 31, 0, 30, 15.25));
    EXPECT_EQ(c.era, 1);
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 31);
    EXPECT_EQ(c.hour, 1);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.second, 15);
    EXPECT_EQ(c.nanosecond, 250'000'000);
    EXPECT_EQ(c.weekday, 1);
    EXPECT_EQ(c.quarter, 1);
    // A unit that was not asked for stays empty, so callers can tell it from a real zero.
    EXPECT_FALSE(c.weekOfYear);
    // The same instant an hour after the change is 03:30 summer time.
    EXPECT_EQ(berlin.component(CalendarUnit::Hour, utcDate(2024, 3, 31, 1, 30)), 3);
    // New York is already on summer time, four hours behind UTC, so 00:30 UTC on the 31st is 20:30
    // on the 30th there.
    EXPECT_EQ(calendar("America/New_York").component(CalendarUnit::Day, utcDate(2024, 3, 31, 0, 30)), 30);
}

TEST(Calendar, ComposingRollsOver) {
    Calendar berlin = calendar("Europe/Berlin");
    // Out-of-range fields carry into the next larger one. Month 0 of 2024 is December 2023, so
    // month -12 is December 2022 and month -13 is November 2022. Midnight on 1 November 2022 in
    // Berlin is 23:00 UTC on 31 October, the expected value of that row.
    struct Case {
        DateComponents components;
        Date expected;
    } cases[] = {
        {ymd(2023, 13, 1), utcDate(2023, 12, 31, 23)},    // January 2024, midnight in winter time
        {ymd(2024, 3, 0), utcDate(2024, 2, 28, 23)},      // the last day of February of a leap year
        {ymd(2024, 0, 1), utcDate(2023, 11, 30, 23)},     // December of the year before
        {ymd(2024, -13, 1), utcDate(2022, 10, 31, 23)},   // minus thirteen months from January
        {ymd(2024, 7, 1, 25), utcDate(2024, 7, 1, 23)},   // hour 25 is 01:00 of the next day, summer time
        {ymd(2024, 3, 31, 2, 30), utcDate(2024, 3, 31, 1, 30)},   // skipped by the change: moves to 03:30
        {ymd(2024, 10, 27, 2, 30), utcDate(2024, 10, 27, 0, 30)}, // repeated: the first 02:30, summer time
    };
    for (const auto& [components, expected] : cases)
        EXPECT_EQ(berlin.date(components), expected) << components.year.value() << "-" << components.month.value();

    DateComponents fraction = ymd(2024, 5, 6, 7);
    // Half a billion nanoseconds are half a second, which a Date keeps as a fraction.
    fraction.nanosecond = 500'000'000;
    EXPECT_EQ(calendar("UTC").date(fraction), utcDate(2024, 5, 6, 7, 0, 0.5));
}

TEST(Calendar, ComposesAWeekOfTheYear) {
    // Week 1 of 2025 with Monday first and ISO rules starts on Monday 30 December 2024.
    Calendar iso = calendar("UTC", "de_DE");
    // Year, month and day stay empty, so the week fields alone decide the date. Weekday 2 is
    // Monday, as Sunday is 1.
    DateComponents week;
    week.yearForWeekOfYear = 2025;
    week.weekOfYear = 1;
    week.weekday = 2;
    EXPECT_EQ(iso.date(week), utcDate(2024, 12, 30));
    // The year of the week differs from the calendar year here: 31 December 2024 is a Tuesday in
    // week 1 of 2025.
    auto c = iso.components(CalendarUnit::WeekOfYear | CalendarUnit::YearForWeekOfYear, utcDate(2024, 12, 31));
    EXPECT_EQ(c.weekOfYear, 1);
    EXPECT_EQ(c.yearForWeekOfYear, 2025);
}

TEST(Calendar, AddingKeepsTheClockAcrossDaylightSaving) {
    Calendar berlin = calendar("Europe/Berlin");
    Date saturdayNoon = utcDate(2024, 3, 30, 11);  // 12:00 winter time
    // A day is a calendar step, so the local clock stays at 12:00 and only 23 hours pass. Going
    // back one day returns to the same start, while 24 hours added as hours end at 13:00 summer
    // time.
    EXPECT_EQ(berlin.dateByAdding(CalendarUnit::Day, 1, saturdayNoon), utcDate(2024, 3, 31, 10));  // 12:00 summer
    EXPECT_EQ(berlin.dateByAdding(CalendarUnit::Day, -1, utcDate(2024, 3, 31, 10)), saturdayNoon);
    EXPECT_EQ(berlin.dateByAdding(CalendarUnit::Hour, 24, saturdayNoon), utcDate(2024, 3, 31, 11));  // elapsed time
    // February has no 31st, so the day is cut to the last of the month, the 29th in 2024, instead
    // of rolling into March.
    EXPECT_EQ(berlin.dateByAdding(CalendarUnit::Month, 1, utcDate(2024, 1, 31, 11)), utcDate(2024, 2, 29, 11));
    // A quarter is three months. 12:00 summer time on 15 May becomes 12:00 winter time on 15
    // February, hence 10:00 UTC turns into 11:00 UTC.
    EXPECT_EQ(berlin.dateByAdding(CalendarUnit::Quarter, -1, utcDate(2024, 5, 15, 10)), utcDate(2024, 2, 15, 11));
    EXPECT_EQ(berlin.dateByAdding(CalendarUnit::WeekOfYear, 2, utcDate(2024, 12, 25, 11)), utcDate(2025, 1, 8, 11));

    // Months are added before days, and fractions of a second survive.
    DateComponents monthAndDay;
    monthAndDay.month = -1;
    monthAndDay.day = 1;
    // 1 March less one month is 1 February, and one more day gives the 2nd. The local time of
    // 10:00 and its 0.75 seconds are carried over.
    EXPECT_EQ(berlin.dateByAdding(monthAndDay, utcDate(2024, 3, 1, 9, 0, 0.75)), utcDate(2024, 2, 2, 9, 0, 0.75));
}

TEST(Calendar, DifferencesCountWholeUnitsTheCalendarWay) {
    Calendar berlin = calendar("Europe/Berlin");
    // Saturday 10:00 to Sunday 10:00 across the spring change: one day, though only 23 hours passed.
    EXPECT_EQ(berlin.components(CalendarUnit::Day, utcDate(2024, 3, 30, 9), utcDate(2024, 3, 31, 8)).day, 1);
    EXPECT_EQ(berlin.components(CalendarUnit::Hour, utcDate(2024, 3, 30, 9), utcDate(2024, 3, 31, 8)).hour, 23);
    // In Berlin this runs from 23:00 on 1 May to 01:00 on 2 May. Midnight is crossed, but only two
    // hours pass, so no whole day is counted.
    EXPECT_EQ(berlin.components(CalendarUnit::Day, utcDate(2024, 5, 1, 21), utcDate(2024, 5, 1, 23)).day, 0);
    // The end is earlier by two days, 23 hours and 59 minutes. The count is cut towards zero,
    // giving -2 and not -3.
    EXPECT_EQ(berlin.components(CalendarUnit::Day, utcDate(2024, 5, 4, 7, 59), utcDate(2024, 5, 1, 8)).day, -2);

    auto all = CalendarUnit::Era | CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day |
               CalendarUnit::Hour | CalendarUnit::Minute | CalendarUnit::Second;
    // The larger units are taken out first and each smaller one measures what is left. Locally
    // this is 11:00 on 31 January 2022 to 13:30:15 on 1 March 2024, so after two years, one month
    // and one day 2:30:15 remains.
    auto d = berlin.components(all, utcDate(2022, 1, 31, 10), utcDate(2024, 3, 1, 12, 30, 15));
    EXPECT_EQ(d.era, 0);
    EXPECT_EQ(d.year, 2);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 1);  // 31 January + 2 years + 1 month is 29 February 2024, one day before 1 March
    EXPECT_EQ(d.hour, 2);
    EXPECT_EQ(d.minute, 30);
    EXPECT_EQ(d.second, 15);
    EXPECT_FALSE(d.weekday);

    auto fraction = berlin.components(CalendarUnit::Second | CalendarUnit::Nanosecond, utcDate(2024, 1, 1, 0, 0, 0.25),
                                      utcDate(2024, 1, 1, 0, 0, 2));
    // The gap is 1.75 seconds: one whole second, and the rest as nanoseconds.
    EXPECT_EQ(fraction.second, 1);
    EXPECT_EQ(fraction.nanosecond, 750'000'000);
}

TEST(Calendar, IntervalsOfUnits) {
    Calendar berlin = calendar("Europe/Berlin");
    // The expected length in hours shows where a clock change falls inside the unit. The last
    // quarter of 2023 has 31 + 30 + 31 = 92 days and gains one hour in October, while the week
    // starting on 31 March 2024 loses one.
    struct Case {
        CalendarUnit unit;
        Date date;
        Date start;
        double hours;
    } cases[] = {
        {CalendarUnit::Day, utcDate(2024, 3, 31, 15), utcDate(2024, 3, 30, 23), 23},
        {CalendarUnit::Day, utcDate(2024, 10, 27, 15), utcDate(2024, 10, 26, 22), 25},
        {CalendarUnit::Month, utcDate(2024, 2, 10, 12), utcDate(2024, 1, 31, 23), 29 * 24},
        {CalendarUnit::Quarter, utcDate(2023, 11, 15, 12), utcDate(2023, 9, 30, 22), 92 * 24 + 1},
        {CalendarUnit::Year, utcDate(2024, 12, 31, 22, 59), utcDate(2023, 12, 31, 23), 366 * 24},
        {CalendarUnit::WeekOfYear, utcDate(2024, 3, 31, 15), utcDate(2024, 3, 30, 23), 7 * 24 - 1},  // Sunday first
        // The second 02:30 of the autumn change belongs to the second 02:00 hour.
        {CalendarUnit::Hour, utcDate(2024, 10, 27, 1, 30), utcDate(2024, 10, 27, 1), 1},
    };
    for (const auto& c : cases) {
        auto interval = berlin.interval(c.unit, c.date);
        // Stops the test before an empty interval is dereferenced below.
        ASSERT_TRUE(interval) << static_cast<int>(c.unit);
        EXPECT_EQ(interval->start, c.start) << static_cast<int>(c.unit);
        EXPECT_DOUBLE_EQ(interval->duration, c.hours * 3600) << static_cast<int>(c.unit);
    }
    EXPECT_EQ(berlin.startOfDay(utcDate(2024, 3, 31, 15)), utcDate(2024, 3, 30, 23));
    // Where midnight is skipped the day starts at the first instant that exists (Sao Paulo, 4 November 2018).
    EXPECT_EQ(calendar("America/Sao_Paulo").startOfDay(utcDate(2018, 11, 4, 15)), utcDate(2018, 11, 4, 3));
}

TEST(Calendar, WeeksFollowTheLocale) {
    // Weekdays run from 1 for Sunday to 7 for Saturday, so the week starts on Sunday, Monday or
    // Saturday depending on the locale.
    struct Case {
        const char* locale;
        int firstWeekday;
    } cases[] = {{"en_US", 1}, {"de_DE", 2}, {"ar_EG", 7}, {"en_US_POSIX", 1}};
    Date thursday = utcDate(2024, 5, 16, 12);
    for (const auto& c : cases) {
        Calendar cal = calendar("UTC", c.locale);
        EXPECT_EQ(Locale(c.locale).firstWeekday(), c.firstWeekday) << c.locale;
        EXPECT_EQ(cal.firstWeekday(), c.firstWeekday) << c.locale;
        auto week = cal.interval(CalendarUnit::WeekOfYear, thursday);
        ASSERT_TRUE(week);
        EXPECT_EQ(cal.component(CalendarUnit::Weekday, week->start), c.firstWeekday) << c.locale;
        // The start belongs to the week and the end does not, so an instant on the boundary falls
        // into just one week.
        EXPECT_LE(week->start, thursday);
        EXPECT_GT(week->end(), thursday);
    }
    Calendar changed = calendar("UTC", "en_US");
    // An explicit first weekday overrides the one from the locale. The week holding Thursday 16
    // May then starts on Monday the 13th, not on Sunday the 12th.
    changed.setFirstWeekday(2);
    EXPECT_EQ(changed.interval(CalendarUnit::WeekOfYear, thursday)->start, utcDate(2024, 5, 13));
}

TEST(Calendar, RangesOfComponents) {
    Calendar cal = calendar("Europe/Berlin");
    // The smaller unit comes first and the larger one second. The date picks which month or year
    // is measured, hence 29 days in February 2024 and 28 in 2023.
    EXPECT_EQ(cal.range(CalendarUnit::Day, CalendarUnit::Month, utcDate(2024, 2, 10)), (CalendarRange{1, 29}));
    EXPECT_EQ(cal.range(CalendarUnit::Day, CalendarUnit::Month, utcDate(2023, 2, 10)), (CalendarRange{1, 28}));
    EXPECT_EQ(cal.range(CalendarUnit::Day, CalendarUnit::Year, utcDate(2024, 2, 10)), (CalendarRange{1, 366}));
    EXPECT_EQ(cal.range(CalendarUnit::Month, CalendarUnit::Year, utcDate(2024, 2, 10)), (CalendarRange{1, 12}));
    // A pair of units that has no supported range gives an empty result.
    EXPECT_FALSE(cal.range(CalendarUnit::Hour, CalendarUnit::Year, utcDate(2024, 2, 10)));
    // Takes no date, because it describes the widest range the unit can have: 31 days, whatever
    // the month.
    EXPECT_EQ(cal.maximumRange(CalendarUnit::Weekday), (CalendarRange{1, 7}));
    EXPECT_EQ(cal.maximumRange(CalendarUnit::Day), (CalendarRange{1, 31}));
}

// Input that cannot be turned into a date gives an empty result instead of a wrong date. This
// covers dates that are not finite, and component values or steps too large for the calendar.
TEST(Calendar, RefusesWhatItCannotRepresent) {
    Calendar cal = calendar("Europe/Berlin");
    Date nan = Date::fromReferenceInterval(std::numeric_limits<double>::quiet_NaN());
    Date infinite = Date::fromReferenceInterval(std::numeric_limits<double>::infinity());
    EXPECT_EQ(cal.components(CalendarUnit::Year | CalendarUnit::Day, nan), DateComponents{});
    // Returns a plain number, so it reports 0 where components would leave the field empty.
    EXPECT_EQ(cal.component(CalendarUnit::Year, infinite), 0);
    EXPECT_FALSE(cal.dateByAdding(CalendarUnit::Day, 1, nan));
    EXPECT_FALSE(cal.interval(CalendarUnit::Day, infinite));
    EXPECT_TRUE(std::isnan(cal.startOfDay(nan).timeIntervalSinceReferenceDate())) << "left as it was";
    // Extremes of int are used because carrying months and days must not overflow on them.
    EXPECT_FALSE(cal.date(ymd(std::numeric_limits<int>::max(), 1, 1)));
    EXPECT_FALSE(cal.date(ymd(2024, 1, std::numeric_limits<int>::min())));
    // The largest int as months is about 179 million years, far beyond the supported span.
    EXPECT_FALSE(cal.dateByAdding(CalendarUnit::Month, std::numeric_limits<int>::max(), utcDate(2024, 1, 1)));
    // Two million years ahead is refused while the year one million below is accepted, so the
    // limit lies between them.
    EXPECT_FALSE(cal.dateByAdding(CalendarUnit::Year, 2'000'000, utcDate(2024, 1, 1)));
    // A million years is still inside.
    EXPECT_TRUE(cal.date(ymd(1'000'000, 1, 1)));
}

TEST(Calendar, CurrentFollowsTheSettingsAtEachCall) {
    testsupport::ScopedCalendarSettings settings("Asia/Tokyo", "ar_EG");
    // 20:00 UTC on 31 May is 05:00 on 1 June in Tokyo, but 13:00 on 31 May in Los Angeles. The day
    // therefore shows which zone is in use.
    Date instant = utcDate(2024, 5, 31, 20);
    EXPECT_EQ(Calendar::current().component(CalendarUnit::Day, instant), 1);  // already June in Tokyo
    EXPECT_EQ(Calendar::current().firstWeekday(), 7);
    // Calendar::current() is called afresh for each check below, and picks up the new zone and
    // locale from here on.
    TimeZone::setCurrent(TimeZone::named("America/Los_Angeles"));
    Locale::setCurrent(Locale("de_DE"));
    EXPECT_EQ(Calendar::current().component(CalendarUnit::Day, instant), 31);
    EXPECT_EQ(Calendar::current().firstWeekday(), 2);
    EXPECT_EQ(Calendar::current().timeZone().name(), "America/Los_Angeles");
}

TEST(TimeZone, NamesAndOffsets) {
    // Unknown and empty names give an empty result, not a fallback to GMT.
    EXPECT_FALSE(TimeZone::named("Mars/Olympus_Mons"));
    EXPECT_FALSE(TimeZone::named(""));
    auto berlin = TimeZone::named("Europe/Berlin").value();
    EXPECT_EQ(berlin.secondsFromGMT(utcDate(2024, 1, 1)), 3600);
    EXPECT_EQ(berlin.secondsFromGMT(utcDate(2024, 7, 1)), 7200);
    EXPECT_TRUE(berlin.isDaylightSavingTime(utcDate(2024, 7, 1)));
    EXPECT_FALSE(berlin.isDaylightSavingTime(utcDate(2024, 1, 1)));
    // A fixed offset written into the name also works: 5.5 hours times 3600 is 19800 seconds.
    EXPECT_EQ(TimeZone::named("GMT+05:30").value().secondsFromGMT(utcDate(2024, 1, 1)), 19800);
}

// The offset holds up to the next transition: Berlin's two of 2024 in turn, and none for a fixed offset.
TEST(TimeZone, NextTransitions) {
    auto berlin = TimeZone::named("Europe/Berlin").value();
    const auto spring = berlin.nextTransitionAfter(utcDate(2024, 1, 1));
    ASSERT_TRUE(spring);
    EXPECT_EQ(*spring, utcDate(2024, 3, 31, 1));
    // One second before the transition the old offset holds; at the transition itself the new one
    // already applies.
    EXPECT_EQ(berlin.secondsFromGMT(spring->addingTimeInterval(-1)), 3600);
    EXPECT_EQ(berlin.secondsFromGMT(*spring), 7200);
    EXPECT_EQ(berlin.nextTransitionAfter(*spring), utcDate(2024, 10, 27, 1)) << "after, not at";
    // A zone without further transitions gives an infinitely late date, not an empty result, so
    // callers can compare against it without a special case.
    const auto never = TimeZone::named("GMT+05:30").value().nextTransitionAfter(utcDate(2024, 1, 1));
    ASSERT_TRUE(never);
    EXPECT_TRUE(std::isinf(never->timeIntervalSinceReferenceDate()));
}

TEST(TimeZone, SystemZoneComesFromTheEnvironmentFirst) {
    const char* saved = std::getenv("TZ");
    // Copied before the first setenv, which may invalidate the pointer. After that, saved only
    // tells whether TZ was set at all.
    std::string previous = saved ? saved : "";
    // The leading colon that POSIX allows in TZ is not part of the zone name.
    setenv("TZ", ":Asia/Kolkata", 1);
    EXPECT_EQ(TimeZone::system().name(), "Asia/Kolkata");
    setenv("TZ", "Nowhere/Special", 1);
    EXPECT_NE(TimeZone::system().name(), "Nowhere/Special");  // falls back to the machine's zone
    TimeZone::setCurrent(TimeZone::named("Europe/Berlin"));
    EXPECT_EQ(TimeZone::current().name(), "Europe/Berlin");
    // Clearing the override makes the current zone follow the system zone again.
    TimeZone::setCurrent(std::nullopt);
    EXPECT_EQ(TimeZone::current(), TimeZone::system());
    if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
}

TEST(Locale, IdentifiersAndEnvironment) {
    // The encoding after the dot and the modifier after the @ are dropped, and a hyphen becomes an
    // underscore. C, POSIX and an empty name all mean en_US_POSIX.
    struct Case {
        const char* given;
        const char* identifier;
    } cases[] = {{"de_DE.UTF-8", "de_DE"}, {"fr-CA", "fr_CA"}, {"de_DE@euro", "de_DE"}, {"C", "en_US_POSIX"},
                 {"POSIX", "en_US_POSIX"}, {"", "en_US_POSIX"}, {"ar_EG", "ar_EG"}};
    for (const auto& c : cases) EXPECT_EQ(Locale(c.given).identifier(), c.identifier) << c.given;
    EXPECT_EQ(Locale("pt_BR").languageCode(), "pt");

    const char* names[] = {"LC_ALL", "LC_TIME", "LANG"};
    // An empty optional records that the variable was unset, which differs from being set to an
    // empty string.
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    // LC_ALL must be gone first, because it wins over the other two. LC_TIME then beats LANG, and
    // setting LC_ALL again beats both.
    unsetenv("LC_ALL");
    setenv("LC_TIME", "en_GB.UTF-8", 1);
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(Locale::system().identifier(), "en_GB");
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(Locale::system().identifier(), "ja_JP");
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
        else unsetenv(names[i]);
    }
}

TEST(Calendar, ChangesOfTheCurrentSettingsAreAnnounced) {
    testsupport::ScopedCalendarSettings settings("Europe/Berlin", "de_DE");
    std::vector<std::string> heard;
    auto center = NotificationCenter::defaultCenter();
    auto zoneObserver = center->addObserver(kSystemTimeZoneDidChangeNotification,
                                            [&](const Notification& n) { heard.push_back(n.name); });
    auto localeObserver = center->addObserver(kCurrentLocaleDidChangeNotification, [&](const Notification& n) {
        // Reading the current locale inside the handler shows that the new value is in place
        // before the notification goes out.
        heard.push_back(n.name + " " + Locale::current().identifier());
    });
    TimeZone::setCurrent(TimeZone::named("Europe/Berlin"));  // no change, no word
    Locale::setCurrent(Locale("de_DE"));
    TimeZone::setCurrent(TimeZone::named("Asia/Tokyo"));
    Locale::setCurrent(Locale("ar_EG"));
    // Nothing is run between the changes and this check, so the handlers were called within
    // setCurrent. One entry per real change remains; setting an equal zone or locale added none.
    EXPECT_EQ(heard, (std::vector<std::string>{"SystemTimeZoneDidChangeNotification",
                                               "CurrentLocaleDidChangeNotification ar_EG"}));
}
