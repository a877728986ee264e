/*
 * Exercises the MobileUsable helpers: questions about the system version and device model, random
 * numbers, date and array checks, calendar differences and MD5 digests of files. The version, the
 * model name and the current time zone are settings shared by the whole process, so a test that
 * changes one puts the default back with an empty string or nullopt before the next test reads it.
 * The file tests work inside a temporary data root and compare the results with two fixed digests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "app/core/support/MobileUsable.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/TimeZone.h"
#include "tests/support/TempDataRoot.h"

using foundation::Date;

namespace {

// Expected for an empty file, a folder and an unreadable file alike. A path that does not exist
// gives an empty string instead, so a caller can tell the two outcomes apart.
constexpr const char* kMd5OfNothing = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* kMd5OfAbc = "900150983cd24fb0d6963f7d28e17f72";

// Sets the system version for one test and restores the default afterwards.
struct SystemVersion {
    // The object needs a name: an unnamed temporary would be destroyed at the end of its statement
    // and the default version would be back before the checks run.
    explicit SystemVersion(const std::string& version) { MobileUsable::setSystemVersion(version); }
    ~SystemVersion() { MobileUsable::setSystemVersion(""); }
};

}  // namespace

TEST(MobileUsable, DefaultSystemMakesEverySupportedSystemStatementTrue) {
    // Reads the defaults, so it depends on every other test having undone its override of the
    // version and the model name.
    EXPECT_EQ(MobileUsable::systemVersion(), "14.0");
    EXPECT_EQ(MobileUsable::iosVersionFirstInteger(), 14);
    EXPECT_FALSE(MobileUsable::isIOS7OrLesser());
    EXPECT_FALSE(MobileUsable::isIOS6OrLesser());
    EXPECT_TRUE(MoodSystemVersionAtLeast(11));
    EXPECT_TRUE(MoodSystemVersionAtLeast(12));
    EXPECT_FALSE(MobileUsable::isDebugBuild());
    EXPECT_FALSE(MobileUsable::isDeviceSimulator());
}

TEST(MobileUsable, MajorVersionQuestions) {
    struct Case {
        const char* version;
        int major;
        bool sevenOrLess;
        bool sixOrLess;
    };
    // Only the leading integer counts: "7.1.2" gives 7, and "6" works without a dot. "beta" has no
    // leading digits and gives 0, which then answers true to both "or lesser" questions.
    for (Case c : {Case{"14.0", 14, false, false}, Case{"7.1.2", 7, true, false}, Case{"6", 6, true, true},
                   Case{"12.4.1", 12, false, false}, Case{"beta", 0, true, true}}) {
        SystemVersion version(c.version);
        EXPECT_EQ(MobileUsable::iosVersionFirstInteger(), c.major) << c.version;
        EXPECT_EQ(MobileUsable::isIOS7OrLesser(), c.sevenOrLess) << c.version;
        EXPECT_EQ(MobileUsable::isIOS6OrLesser(), c.sixOrLess) << c.version;
    }
    // The integer comparisons look at the 12 alone. So 12.4.1 is equal to 12, and "equal or lesser
    // than 12" is true although the full version is higher.
    SystemVersion version("12.4.1");
    EXPECT_TRUE(MobileUsable::iosVersionIsEqualToInteger(12));
    EXPECT_FALSE(MobileUsable::iosVersionIsLesserThanInteger(12));
    EXPECT_TRUE(MobileUsable::iosVersionIsLesserThanInteger(13));
    EXPECT_TRUE(MobileUsable::iosVersionIsEqualOrLesserThanInteger(12));
    EXPECT_FALSE(MobileUsable::iosVersionIsEqualOrLesserThanInteger(11));
}

TEST(MobileUsable, SystemVersionAtLeast) {
    struct Case {
        const char* version;
        double atLeast;
        bool expected;
    };
    // Here the minor part does count, unlike in the integer questions: 12.4.1 reaches 12.4 but not
    // 12.5. The bound itself is included, as 11.0 against 11 shows.
    for (Case c : {Case{"11.0", 11, true}, Case{"12.4.1", 11, true}, Case{"14.2", 11, true}, Case{"10.3.3", 11, false},
                   Case{"12.4.1", 12.4, true}, Case{"12.4.1", 12.5, false}}) {
        SystemVersion version(c.version);
        EXPECT_EQ(MoodSystemVersionAtLeast(c.atLeast), c.expected) << c.version << " >= " << c.atLeast;
    }
}

TEST(MobileUsable, SimulatorFromModelName) {
    MobileUsable::setDeviceModelName("iPhone Simulator");
    EXPECT_TRUE(MobileUsable::isDeviceSimulator());
    // The empty string selects the default model again. Without this step the simulator answer
    // would leak into later tests.
    MobileUsable::setDeviceModelName("");
    EXPECT_EQ(MobileUsable::deviceModelName(), MobileUsable::kDefaultDeviceModelName);
}

TEST(MobileUsable, RandomNumberStaysInItsRange) {
    // With ten equally likely values, the chance that a given one is missing after 2000 draws is
    // 0.9 to the power 2000, below 1e-90, so the size check further down does not fail by bad
    // luck.
    std::set<int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        int64_t value = MobileUsable::randomNumberAtRangeExcludingEndWithStartNumber(0, 10);
        ASSERT_GE(value, 0);
        ASSERT_LT(value, 10);
        seen.insert(value);
        // The end is excluded, so the range from 5 to 6 holds the single value 5.
        ASSERT_EQ(MobileUsable::randomNumberAtRangeExcludingEndWithStartNumber(5, 6), 5);
        // From -3 up to but not including -1 leaves -3 and -2. A remainder taken with the wrong
        // sign would land below the start.
        int64_t negative = MobileUsable::randomNumberAtRangeExcludingEndWithStartNumber(-3, -1);
        ASSERT_TRUE(negative == -3 || negative == -2) << negative;
    }
    EXPECT_EQ(seen.size(), 10u) << "every value of a small range turns up";
    // Empty and reversed ranges give the start instead of dividing by zero.
    EXPECT_EQ(MobileUsable::randomNumberAtRangeExcludingEndWithStartNumber(7, 7), 7);
    EXPECT_EQ(MobileUsable::randomNumberAtRangeExcludingEndWithStartNumber(7, 3), 7);
    // The distance between these bounds is 2^64 - 1, which a signed 64-bit integer cannot hold.
    // The result must still lie less than 2^32 above the start.
    int64_t wide = MobileUsable::randomNumberAtRangeExcludingEndWithStartNumber(INT64_MIN, INT64_MAX);
    EXPECT_LT(wide, INT64_MIN + (int64_t{1} << 32)) << "the span of extreme bounds does not overflow";
}

TEST(MobileUsable, DateAndArrayTests) {
    // Half a second apart: the first argument must be strictly later than the second, so
    // sub-second differences count and a date compared with itself gives false.
    Date a = Date::fromReferenceInterval(100), later = Date::fromReferenceInterval(100.5);
    EXPECT_TRUE(MobileUsable::date(later, a));
    EXPECT_FALSE(MobileUsable::date(a, later));
    EXPECT_FALSE(MobileUsable::date(a, a));

    std::vector<std::string> three{"a", "b", "c"};
    // The number is an index, not a length: 2 is the last valid one for three elements, and an
    // empty array has none, not even 0.
    EXPECT_TRUE(MobileUsable::array(three, 2));
    EXPECT_FALSE(MobileUsable::array(three, 3));
    EXPECT_FALSE(MobileUsable::array(std::vector<int>{}, 0));
}

TEST(MobileUsable, CalendarDifferenceInTheCurrentZone) {
    // Set before the calendar is taken, so that the dates built by `at` and the difference under
    // test use the same zone.
    foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Berlin"));
    foundation::Calendar calendar = foundation::Calendar::current();
    auto at = [&](int year, int month, int day, int hour, int minute, int second) {
        return *calendar.date({.year = year, .month = month, .day = day, .hour = hour, .minute = minute,
                               .second = second});
    };
    // Across the spring change the day has 23 hours and still counts as one day.
    foundation::DateComponents spring =
        MobileUsable::differenceBetweenStartDate(at(2021, 3, 27, 12, 0, 0), at(2021, 3, 28, 12, 0, 0));
    EXPECT_EQ(spring, (foundation::DateComponents{.era = 0, .year = 0, .month = 0, .day = 1, .hour = 0, .minute = 0,
                                                  .second = 0}));
    // The larger units are taken first. One year leads to 31 January 2021, one month to 28
    // February because the day is clamped, one day to 1 March 08:30, and 1:15:10 remains.
    foundation::DateComponents longer =
        MobileUsable::differenceBetweenStartDate(at(2020, 1, 31, 8, 30, 0), at(2021, 3, 1, 9, 45, 10));
    EXPECT_EQ(longer, (foundation::DateComponents{.era = 0, .year = 1, .month = 1, .day = 1, .hour = 1, .minute = 15,
                                                  .second = 10}));
    // With the end before the start the sign moves into the components: ten seconds back is second
    // -10, with no borrowing from the minutes or days.
    foundation::DateComponents backwards =
        MobileUsable::differenceBetweenStartDate(at(2021, 3, 1, 0, 0, 10), at(2021, 3, 1, 0, 0, 0));
    EXPECT_EQ(backwards.second, -10);
    EXPECT_EQ(backwards.day, 0);
    // The EXPECT checks above do not leave the test when they fail, so the zone is reset in that
    // case too.
    foundation::TimeZone::setCurrent(std::nullopt);
}

TEST(MobileUsable, LibraryDirectoryFollowsTheDataRoot) {
    testsupport::TempDataRoot root;
    EXPECT_EQ(MobileUsable::applicationLibraryDirectoryPath(), foundation::joinPath(root.path(), "Library"));
}

TEST(MobileUsable, Md5HashOfPathAndURL) {
    testsupport::TempDataRoot root;
    // The space in the name makes the URL checks below meaningful: the file is found only if %20
    // is decoded.
    std::string file = foundation::joinPath(root.path(), "with space.jpg");
    std::string empty = foundation::joinPath(root.path(), "empty");
    { std::ofstream(file, std::ios::binary) << "abc"; }
    { std::ofstream(empty, std::ios::binary); }

    EXPECT_EQ(MobileUsable::md5HashOfPath(foundation::joinPath(root.path(), "missing")), "");
    EXPECT_EQ(MobileUsable::md5HashOfPath(""), "");
    EXPECT_EQ(MobileUsable::md5HashOfPath(file), kMd5OfAbc);
    EXPECT_EQ(MobileUsable::md5HashOfPath(empty), kMd5OfNothing) << "an empty file is not a missing one";
    EXPECT_EQ(MobileUsable::md5HashOfPath(root.path()), kMd5OfNothing) << "a folder digests as zero bytes";

    std::string url = "file://" + foundation::joinPath(root.path(), "with%20space.jpg");
    EXPECT_EQ(MobileUsable::md5HashOfURL(url), kMd5OfAbc);
    // "localhost" as the host names the same local file as an empty host.
    EXPECT_EQ(MobileUsable::md5HashOfURL("file://localhost" + foundation::joinPath(root.path(), "with%20space.jpg")),
              kMd5OfAbc);
    EXPECT_EQ(MobileUsable::md5HashOfURL(std::nullopt), "");
    EXPECT_EQ(MobileUsable::md5HashOfURL(file), "") << "a bare path is no file URL";
    // The path part is that of an existing file, so the empty result comes from the scheme.
    EXPECT_EQ(MobileUsable::md5HashOfURL("https://example.org" + file), "");

    if (geteuid() != 0) {  // root reads anything
        // With mode 0 the file still exists but cannot be opened, which separates "unreadable"
        // from "missing".
        chmod(file.c_str(), 0);
        EXPECT_EQ(MobileUsable::md5HashOfPath(file), kMd5OfNothing) << "an unreadable file digests as zero bytes";
        chmod(file.c_str(), 0644);
    }
}
