/*
 * Pins down how dates become text and text becomes dates under a given locale, time zone and
 * either a pattern or a pair of styles. Instants are built in UTC while most formatters work in
 * Berlin time, so each expected string also proves the zone shift. Some tests replace the process
 * clock or the current zone and locale through scoped helpers, because relative days and default
 * settings depend on them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/DateFormatter.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ScopedCalendarSettings.h"

using namespace foundation;
using testsupport::utcDate;

namespace {

// Sets both locale and zone, so the outcome doesn't hang on the settings of the machine. An
// unknown zone name ends in an exception from value().
DateFormatter formatter(const char* locale, const char* zone = "Europe/Berlin") {
    DateFormatter f;
    f.setLocale(Locale(locale));
    f.setTimeZone(TimeZone::named(zone).value());
    return f;
}

}  // namespace

TEST(DateFormatter, PatternsFormatInTheFormattersZoneAndLocale) {
    Date afternoon = utcDate(2024, 3, 5, 13, 7, 42.5);  // 14:07 in Berlin, a Tuesday
    // The rows sit where a slip would show. 30 December 2024 is a Monday in the week that holds 1
    // January, so YYYY gives 2025 where yyyy would give 2024. 22:30 UTC on 1 July is 00:30 on 2
    // July in Berlin, two hours ahead in summer. The half second of the afternoon date is dropped:
    // ss prints 42.
    struct Case {
        const char* locale;
        const char* pattern;
        Date date;
        const char* expected;
    } cases[] = {
        {"en_US_POSIX", "yyyy-MM-dd'T'HH:mm", afternoon, "2024-03-05T14:07"},
        {"en_US", "yyyy-MM-dd hh:mm:ss a", afternoon, "2024-03-05 02:07:42 PM"},
        {"en_US", "ddMMyyyy_HHmm", afternoon, "05032024_1407"},
        {"en_US", "MMMM yyyy", afternoon, "March 2024"},
        {"en_US", "MMM", afternoon, "Mar"},
        {"en_US", "EE", afternoon, "Tue"},
        {"en_US", "QQQ", utcDate(2024, 11, 5, 12), "Q4"},
        {"de_DE", "YYYY", utcDate(2024, 12, 30, 12), "2025"},  // the year of the week
        {"de_DE", "MMMM", afternoon, "März"},
        {"de_DE", "EE", afternoon, "Di."},
        {"en_US", "HH:mm", utcDate(2024, 7, 1, 22, 30), "00:30"},  // summer time, already the next day
    };
    for (const auto& c : cases) {
        DateFormatter f = formatter(c.locale);
        f.setDateFormat(c.pattern);
        EXPECT_EQ(f.stringFromDate(c.date), c.expected) << c.locale << " " << c.pattern;
        EXPECT_EQ(f.dateFormat(), c.pattern);
    }
    DateFormatter tokyo = formatter("en_US", "Asia/Tokyo");
    tokyo.setDateFormat("yyyy-MM-dd HH:mm");
    // Tokyo is nine hours ahead of UTC, so 13:07 becomes 22:07.
    EXPECT_EQ(tokyo.stringFromDate(afternoon), "2024-03-05 22:07");
}

TEST(DateFormatter, ParsesBackWithTheSamePattern) {
    DateFormatter f = formatter("en_US");
    f.setDateFormat("yyyy-MM-dd hh:mm:ss a");
    // Berlin is one hour ahead in March: 01:05 PM there is 12:05 UTC.
    EXPECT_EQ(f.dateFromString("2024-03-05 01:05:00 PM"), utcDate(2024, 3, 5, 12, 5));
    EXPECT_EQ(f.dateFromString(f.stringFromDate(utcDate(2024, 7, 9, 23, 59, 1))), utcDate(2024, 7, 9, 23, 59, 1));
    // The whole text has to match the pattern: a missing time, trailing words and a month 13 are
    // each refused, not read in part or rolled over.
    for (const char* bad : {"", "2024-03-05", "2024-03-05 01:05:00 PM and more", "yesterday", "2024-13-45 01:05:00 PM"})
        EXPECT_FALSE(f.dateFromString(bad)) << bad;

    DateFormatter zoned = formatter("en_US_POSIX");
    zoned.setDateFormat("yyyy-MM-dd'T'HH:mm:ssZ");
    // The offset is part of the text: 10:00 at +0200 is 08:00 UTC.
    EXPECT_EQ(zoned.dateFromString("2020-05-01T10:00:00+0200"), utcDate(2020, 5, 1, 8));

    // Locales with their own digits read their own output.
    DateFormatter arabic = formatter("ar_EG");
    arabic.setDateFormat("yyyy-MM-dd'T'HH:mm");
    EXPECT_EQ(arabic.dateFromString(arabic.stringFromDate(utcDate(2024, 3, 5, 13, 7))), utcDate(2024, 3, 5, 13, 7));
}

TEST(DateFormatter, StylesOfTheLocale) {
    Date afternoon = utcDate(2024, 3, 5, 13, 7);
    DateFormatter f = formatter("en_US");
    EXPECT_EQ(f.stringFromDate(afternoon), "") << "both styles None";
    f.setDateStyle(DateFormatterStyle::Long);
    EXPECT_EQ(f.stringFromDate(afternoon), "March 5, 2024");
    // With styles in force, dateFormat() answers the locale's own pattern behind them.
    EXPECT_EQ(f.dateFormat(), "MMMM d, y");
    f.setDateStyle(DateFormatterStyle::Medium);
    EXPECT_EQ(f.stringFromDate(afternoon), "Mar 5, 2024");
    f.setDateStyle(DateFormatterStyle::Short);
    f.setTimeStyle(DateFormatterStyle::Short);
    // The character before PM is a narrow no-break space, so a plain space in the expected text
    // would not match.
    EXPECT_EQ(f.stringFromDate(afternoon), "3/5/24, 2:07\u202fPM");
    f.setDateFormat("yyyy");
    EXPECT_EQ(f.stringFromDate(afternoon), "2024") << "a pattern replaces the styles";
    // The Short time style set before the pattern is still there, so dropping the date style
    // leaves the time alone.
    f.setDateStyle(DateFormatterStyle::None);
    EXPECT_EQ(f.stringFromDate(afternoon), "2:07\u202fPM") << "a style replaces the pattern";

    DateFormatter german = formatter("de_DE");
    german.setDateStyle(DateFormatterStyle::Long);
    EXPECT_EQ(german.stringFromDate(afternoon), "5. März 2024");
    // A date without a time is read as midnight in the formatter's zone, which is 23:00 UTC on the
    // day before.
    EXPECT_EQ(german.dateFromString("5. März 2024"), utcDate(2024, 3, 4, 23));
    // A date that is not a number gives empty text.
    EXPECT_EQ(german.stringFromDate(Date::fromReferenceInterval(std::numeric_limits<double>::quiet_NaN())), "");
}

TEST(DateFormatter, RelativeDaysReadAsWordsAgainstTheProcessClock) {
    // The late hour separates calendar days from 24-hour spans: 23:59 is still Today, while
    // midnight, only thirty minutes ahead, is already Tomorrow.
    testsupport::ManualTime time(utcDate(2024, 3, 5, 22, 30));  // 23:30 on Tuesday in Berlin
    DateFormatter f = formatter("en_US");
    f.setDateStyle(DateFormatterStyle::Long);
    f.setDoesRelativeDateFormatting(true);
    struct Case {
        Date date;
        const char* expected;
    } cases[] = {
        {utcDate(2024, 3, 4, 23), "Today"},            // 00:00 Tuesday in Berlin
        {utcDate(2024, 3, 5, 22, 59), "Today"},
        {utcDate(2024, 3, 5, 23), "Tomorrow"},         // midnight in Berlin, still Tuesday in UTC
        {utcDate(2024, 3, 4, 12), "Yesterday"},
        {utcDate(2024, 3, 3, 12), "March 3, 2024"},    // English has no word for two days back
        {utcDate(2024, 3, 8, 12), "March 8, 2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.stringFromDate(c.date), c.expected);

    f.setTimeStyle(DateFormatterStyle::Short);
    EXPECT_EQ(f.stringFromDate(utcDate(2024, 3, 5, 13, 7)), "Today at 2:07\u202fPM");
    // A day without a word falls back to the full date, still joined to the time in the same way.
    EXPECT_EQ(f.stringFromDate(utcDate(2024, 3, 1, 13, 7)), "March 1, 2024 at 2:07\u202fPM");

    DateFormatter german = formatter("de_DE");
    german.setDateStyle(DateFormatterStyle::Medium);
    german.setDoesRelativeDateFormatting(true);
    // German does have a word for two days back; four days back falls through to the Medium date.
    EXPECT_EQ(german.stringFromDate(utcDate(2024, 3, 3, 12)), "Vorgestern");
    EXPECT_EQ(german.stringFromDate(utcDate(2024, 3, 1, 12)), "01.03.2024");

    f.setDateFormat("yyyy-MM-dd");
    EXPECT_EQ(f.stringFromDate(utcDate(2024, 3, 5, 12)), "2024-03-05") << "patterns are never relative";
}

TEST(DateFormatter, KeepsTheSettingsItWasMadeWith) {
    testsupport::ScopedCalendarSettings settings("America/New_York", "fr_FR");
    DateFormatter f;
    f.setDateFormat("d MMMM HH:mm");
    // Changed after the formatter was made, so a formatter that looked up the current zone or
    // locale on use would now answer in Tokyo time and in English.
    TimeZone::setCurrent(TimeZone::named("Asia/Tokyo"));
    Locale::setCurrent(Locale("en_US"));
    EXPECT_EQ(f.locale().identifier(), "fr_FR");
    EXPECT_EQ(f.timeZone().name(), "America/New_York");
    // New York is five hours behind UTC on this day: 13:07 becomes 08:07.
    EXPECT_EQ(f.stringFromDate(utcDate(2024, 3, 5, 13, 7)), "5 mars 08:07");
    DateFormatter copy = f;
    // Changing the copy must not reach the formatter it was copied from, which is asked again
    // below.
    copy.setTimeZone(TimeZone::utc());
    EXPECT_EQ(copy.stringFromDate(utcDate(2024, 3, 5, 13, 7)), "5 mars 13:07");
    EXPECT_EQ(f.stringFromDate(utcDate(2024, 3, 5, 13, 7)), "5 mars 08:07");
    EXPECT_EQ(DateFormatter().timeZone().name(), "Asia/Tokyo");
}

TEST(DateFormatter, WeekdaySymbolsStartOnSunday) {
    DateFormatter english = formatter("en_US");
    auto full = english.weekdaySymbols();
    auto abbreviated = english.shortWeekdaySymbols();
    ASSERT_EQ(full.size(), 7u);
    ASSERT_EQ(abbreviated.size(), 7u);
    EXPECT_EQ(full.front(), "Sunday");
    EXPECT_EQ(full.back(), "Saturday");
    // Index 0 is Sunday in both lists, whatever day the locale starts its week on, so Monday is
    // index 1.
    EXPECT_EQ(abbreviated[1], "Mon");
    EXPECT_EQ(formatter("de_DE").weekdaySymbols()[1], "Montag");
}
