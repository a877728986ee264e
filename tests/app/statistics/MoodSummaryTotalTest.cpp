/*
 * Compares what the summary's total page reports with figures obtained without it: SQL run
 * straight on the store file, or averages worked out by hand from a few entries. The page tests
 * launch at a fixed Berlin time, put entries in the store, write a chart type code and only then
 * reload or show the page, whose counts, averages, images and labels are read afterwards. Both
 * sides use -1 for an average that has too little data. The last test needs no launch; it selects
 * a device profile and checks the geometry of a bar and a page built under it.
 */
#include "tests/app/statistics/SummaryFixture.h"

#include <sqlite3.h>

#include <cmath>
#include <thread>

#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "tests/support/ScreenTestReset.h"

namespace summarytest {
namespace {

using foundation::Date;
using testsupport::utcDate;

// An average of -1 with a count of 0 means no entry matched. The page reports -1 in that case too,
// so the two can be compared directly.
struct SqlAnswer {
    double average = -1;
    long count = 0;
};

// The test's own reading of the store: AVG and COUNT over [from, to) and the entries younger than `young`.
SqlAnswer sqlAverage(const std::string& path, std::optional<Date> from, std::optional<Date> to,
                     std::optional<Date> after = std::nullopt) {
    // Read-only access makes a wrong path fail the expectation; a writable open with the create
    // flag could leave an empty database behind instead.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    const char* sql =
        "SELECT AVG(A_moodLevel), COUNT(*) FROM T_MoodRecord WHERE A_date >= ?1 AND A_date < ?2 AND A_date > ?3";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK);
    // An absent bound becomes 1e12 seconds either side of the reference date, over 30,000 years,
    // so one statement serves open and closed ranges alike.
    sqlite3_bind_double(statement, 1, from ? from->timeIntervalSinceReferenceDate() : -1e12);
    sqlite3_bind_double(statement, 2, to ? to->timeIntervalSinceReferenceDate() : 1e12);
    sqlite3_bind_double(statement, 3, after ? after->timeIntervalSinceReferenceDate() : -1e12);
    SqlAnswer answer;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        answer.count = sqlite3_column_int64(statement, 1);
        // AVG over no rows is NULL, which SQLite hands back as 0.0. Checking the count first keeps
        // -1, so an empty range can't pass for a real average of 0.
        if (answer.count > 0) answer.average = sqlite3_column_double(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return answer;
}

class MoodSummaryTotalTest : public SummaryFixture {
protected:
    std::string storePath() const { return root.path() + "/Library/Model.sqlite"; }
};

TEST_F(MoodSummaryTotalTest, PeriodsAgreeWithTheStoreReadDirectly) {
    struct Bounds {
        std::optional<Date> from, to;
    };
    struct Row {
        const char* what;
        Date now;
        // The last two periods start 30 or 180 calendar days back at the same wall-clock time and
        // end at the next midnight. For 31 March 12:00 (+2) the 30 days begin on 1 March 12:00
        // (+1), which is 30 days less one hour in elapsed time.
        Bounds year, quarter, month, last30, last180;
    };
    // Bounds written out in the offsets in force: CET +1 until 31 March 2024 02:00, CEST +2 until 27 October.
    const Row rows[] = {
        {"after a DST change", berlin(2024, 3, 31, 12, 0, 2),
         {berlin(2024, 1, 1, 0, 0, 1), berlin(2025, 1, 1, 0, 0, 1)},
         {berlin(2024, 1, 1, 0, 0, 1), berlin(2024, 4, 1, 0, 0, 2)},
         {berlin(2024, 3, 1, 0, 0, 1), berlin(2024, 4, 1, 0, 0, 2)},
         {berlin(2024, 3, 1, 12, 0, 1), berlin(2024, 4, 1, 0, 0, 2)},
         {berlin(2023, 10, 3, 12, 0, 2), berlin(2024, 4, 1, 0, 0, 2)}},
        {"mid-month", berlin(2024, 5, 15, 12, 0, 2),
         {berlin(2024, 1, 1, 0, 0, 1), berlin(2025, 1, 1, 0, 0, 1)},
         {berlin(2024, 4, 1, 0, 0, 2), berlin(2024, 7, 1, 0, 0, 2)},
         {berlin(2024, 5, 1, 0, 0, 2), berlin(2024, 6, 1, 0, 0, 2)},
         {berlin(2024, 4, 15, 12, 0, 2), berlin(2024, 5, 16, 0, 0, 2)},
         {berlin(2023, 11, 17, 12, 0, 1), berlin(2024, 5, 16, 0, 0, 2)}},
        {"a quarter's first day", berlin(2024, 10, 1, 9, 0, 2),
         {berlin(2024, 1, 1, 0, 0, 1), berlin(2025, 1, 1, 0, 0, 1)},
         {berlin(2024, 10, 1, 0, 0, 2), berlin(2025, 1, 1, 0, 0, 1)},
         {berlin(2024, 10, 1, 0, 0, 2), berlin(2024, 11, 1, 0, 0, 1)},
         {berlin(2024, 9, 1, 9, 0, 2), berlin(2024, 10, 2, 0, 0, 2)},
         {berlin(2024, 4, 4, 9, 0, 2), berlin(2024, 10, 2, 0, 0, 2)}},
        {"1 January 00:30", berlin(2025, 1, 1, 0, 30, 1),
         {berlin(2025, 1, 1, 0, 0, 1), berlin(2026, 1, 1, 0, 0, 1)},
         {berlin(2025, 1, 1, 0, 0, 1), berlin(2025, 4, 1, 0, 0, 2)},
         {berlin(2025, 1, 1, 0, 0, 1), berlin(2025, 2, 1, 0, 0, 1)},
         {berlin(2024, 12, 2, 0, 30, 1), berlin(2025, 1, 2, 0, 0, 1)},
         {berlin(2024, 7, 5, 0, 30, 2), berlin(2025, 1, 2, 0, 0, 1)}},
    };
    launch(berlin(2024, 3, 31, 11, 0, 2));
    testsupport::DiaryOptions options;
    options.years = 2;
    options.lastDay = berlin(2025, 1, 10, 12, 0, 1);
    options.timeZone = "Europe/Berlin";
    // Minutes after local midnight: 0 is 00:00, 570 is 09:30 and 1439 is 23:59, so the diary
    // itself has entries close to both ends of a day.
    options.localTimes = {0, 9 * 60 + 30, 23 * 60 + 59};
    auto entries = testsupport::diaryEntries(options);
    // Entries on every bound, a second before it and half a second before it.
    for (const auto& row : rows) {
        // Every bound in the table is set, which makes the dereferences below valid; the empty
        // Bounds appear only in the code list further down. Periods share bounds, such as 1
        // January, so some entries are added repeatedly, and both sides count each copy.
        for (const Bounds* b : {&row.year, &row.quarter, &row.month, &row.last30, &row.last180}) {
            for (const auto& d : {*b->from, *b->to}) {
                for (double shift : {-1.0, -0.5, 0.0}) entries.push_back({d.addingTimeInterval(shift), 9, "", {}});
            }
        }
    }
    // Entries are stored once, and the launches in the loop must find them again, so each moment
    // is tested against the same data.
    addDiary(entries);
    for (const auto& row : rows) {
        // A launch per moment (the clock never runs months of timers); it takes one second past the start.
        launch(row.now.addingTimeInterval(-1));
        // The 30-day, 180-day, week and month limits all hang on the current second, so a clock
        // that is off would make the expected bounds meaningless.
        ASSERT_EQ(Date::now(), row.now);
        auto page = total();
        // Codes 0 and 9 carry no bounds and must both take in the whole store.
        const std::pair<long, Bounds> codes[] = {{0, {}}, {1, row.year}, {2, row.quarter}, {3, row.month},
                                                 {4, row.last30}, {5, row.last180}, {9, {}}};
        for (const auto& [code, bounds] : codes) {
            SCOPED_TRACE(std::string(row.what) + " code " + std::to_string(code));
            setStoredChartType(foundation::Value(int64_t(code)));
            page->reloadMoodRecords();
            const SqlAnswer all = sqlAverage(storePath(), bounds.from, bounds.to);
            ASSERT_GT(all.count, 0);
            EXPECT_EQ(long(page->recordCount()), all.count);
            EXPECT_NEAR(page->currentAverages().total, all.average, 1e-9);
            // Unlike the 30-day period, the week and month limits are fixed numbers of seconds, 7
            // and 31 times 86400, with no allowance for a clock change. They narrow the chosen
            // period and never reach beyond it.
            const SqlAnswer week = sqlAverage(storePath(), bounds.from, bounds.to, row.now.addingTimeInterval(-7 * 86400));
            const SqlAnswer month = sqlAverage(storePath(), bounds.from, bounds.to, row.now.addingTimeInterval(-31 * 86400));
            EXPECT_NEAR(page->currentAverages().lastWeek, week.count > 0 ? week.average : -1, 1e-9);
            // The month average includes the week's entries, but it exists only if at least one
            // entry is older than the week. Equal counts mean the month adds nothing, and -1 is
            // expected.
            EXPECT_NEAR(page->currentAverages().lastMonth, month.count > week.count ? month.average : -1, 1e-9);
        }
    }
}

TEST_F(MoodSummaryTotalTest, BoundsOfTheLastDaysAndTheMonthsLastInstant) {
    launch(berlin(2024, 4, 15, 15, 0, 2));
    // 30 days back lies before the change to summer time: 14:00 is out, 16:00 in.
    addEntry(berlin(2024, 3, 16, 14, 0, 1), 2);
    // Thirty times 86400 seconds back from 15 April 15:00 would be exactly 14:00 here, and an
    // inclusive start would then admit the first entry, giving 2 records and an average of 5.
    addEntry(berlin(2024, 3, 16, 16, 0, 1), 8);
    setStoredChartType(foundation::Value(int64_t(4)));
    auto page = total();
    page->reloadMoodRecords();
    EXPECT_EQ(page->recordCount(), 1u);
    EXPECT_DOUBLE_EQ(page->currentAverages().total, 8);
    EXPECT_DOUBLE_EQ(page->currentAverages().lastMonth, 8);
    EXPECT_DOUBLE_EQ(page->currentAverages().lastWeek, -1);

    // Half a second before the next month still belongs to this one; a future entry counts as young.
    addEntry(berlin(2024, 4, 30, 23, 59, 2, 59.5), 6);
    addEntry(berlin(2024, 4, 20, 10, 0, 2), 10);
    setStoredChartType(foundation::Value(int64_t(3)));
    page->reloadMoodRecords();
    // April now holds 6 and 10, averaging 8, and both March entries are outside. Neither April
    // entry is older than a week, hence -1 for the month.
    EXPECT_EQ(page->recordCount(), 2u);
    EXPECT_DOUBLE_EQ(page->currentAverages().total, 8);
    EXPECT_DOUBLE_EQ(page->currentAverages().lastWeek, 8);
    EXPECT_DOUBLE_EQ(page->currentAverages().lastMonth, -1);

    // A record 10 days old and one 2 days old.
    launch(berlin(2024, 5, 2, 12, 0, 2));
    setStoredChartType(foundation::Value(int64_t(0)));
    page = total();
    page->reloadMoodRecords();
    EXPECT_DOUBLE_EQ(page->currentAverages().lastWeek, 6);
    // The 6 is about a day and a half old, the 10 just over 12 days, so the month gives (6 + 10) /
    // 2 = 8. The March entries are more than 31 days back.
    EXPECT_DOUBLE_EQ(page->currentAverages().lastMonth, 8);
}

TEST_F(MoodSummaryTotalTest, StoredPeriodsThatAreNoCodeUseEveryEntry) {
    launch(berlin(2024, 4, 15, 15, 0, 2));
    addEntry(berlin(2022, 3, 16, 14, 0, 1), 2);
    addEntry(berlin(2024, 4, 14, 16, 0, 2), 8);
    showSummary();
    auto page = total();
    // Text, a number beyond the codes and a negative one must all fall back to both entries, the
    // one from 2022 included, with an empty button title.
    for (const auto& value : {foundation::Value("abc"), foundation::Value(int64_t(99)), foundation::Value(int64_t(-1))}) {
        setStoredChartType(value);
        page->reloadMoodRecords();
        EXPECT_EQ(page->recordCount(), 2u);
        EXPECT_EQ(page->chartViewAlltime()->buttonStart()->currentTitle(), "");
        EXPECT_DOUBLE_EQ(page->chartViewAlltime()->buttonStart()->width(), 20);
        // A fresh page's picker shows the first row.
        auto fresh = std::make_shared<MoodSummaryTotalViewController>();
        fresh->view();
        EXPECT_EQ(fresh->pickerView()->selectedRowInComponent(0), 0);
    }
    // From a full period to an empty one: too little data everywhere and no images.
    setStoredChartType(foundation::Value(int64_t(0)));
    page->reloadMoodRecords();
    // Proves an image was there with data, which gives the null images below their meaning.
    EXPECT_FALSE(page->alltimeImage().isNull());
    launch(berlin(2024, 6, 15, 15, 0, 2));
    // June 2024 has no entries. The code is stored before the page is shown, because no explicit
    // reload follows.
    setStoredChartType(foundation::Value(int64_t(3)));
    showSummary();
    page = total();
    EXPECT_TRUE(page->alltimeImage().isNull() && page->weeklyImage().isNull() && page->dailyImage().isNull());
    EXPECT_TRUE(page->chartViewDaily()->chartImageView()->image().isNull());
    for (const auto& bar : {page->totalStatBar(), page->weekStatBar(), page->monthStatBar()}) {
        EXPECT_TRUE(bar->barContainer()->isHidden());
        EXPECT_FALSE(bar->notEnoughDataLabel()->isHidden());
    }
}

TEST_F(MoodSummaryTotalTest, ChangesFromAnyThreadRefreshAPageOnScreenAndOnlyMarkOneOffScreen) {
    launch(berlin(2024, 4, 15, 15, 0, 2));
    addEntry(berlin(2024, 4, 14, 16, 0, 2), 8);
    auto page = total();
    showSummary();
    ASSERT_TRUE(page->dataUpToDate());
    const auto before = page->reloadCount();
    std::thread([] {
        foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification);
    }).join();
    driver->runUntilIdle();
    EXPECT_EQ(page->reloadCount(), before + 1);

    // Another page of the tab, then another tab: a save only marks the page.
    driver->tap("summaryPositiveButton");
    addEntry(berlin(2024, 4, 15, 10, 0, 2), 4);
    EXPECT_FALSE(page->dataUpToDate());
    EXPECT_EQ(page->reloadCount(), before + 1);
    driver->tap("summaryTotalButton");
    EXPECT_TRUE(page->dataUpToDate());
    EXPECT_EQ(page->reloadCount(), before + 2);
    driver->tap("historyTab");
    driver->advance(1);
    settle();
    addEntry(berlin(2024, 4, 15, 11, 0, 2), 4);
    // Two saves while off screen must cost a single reload on return: the count goes from before +
    // 2 to before + 3, and the page then holds all 4 entries.
    addEntry(berlin(2024, 4, 15, 12, 0, 2), 4);
    EXPECT_FALSE(page->dataUpToDate());
    EXPECT_EQ(page->reloadCount(), before + 2);
    showSummary();
    EXPECT_EQ(page->reloadCount(), before + 3);
    EXPECT_EQ(page->recordCount(), 4u);
    // Shown with nothing new: no fetch, no drawing.
    driver->tap("historyTab");
    driver->advance(1);
    showSummary();
    EXPECT_EQ(page->reloadCount(), before + 3);
}

TEST(MoodSummaryStatBarTest, LengthTextAndTitleFollowTheDeviceClass) {
    struct Row {
        const char* profile;
        // Background height and bottom position are listed apart because they agree only on the
        // first four profiles; iphone8plus, for one, has 495 and 500.
        double titleX, length, barWidth, backgroundHeight, bottomY;
    };
    const Row rows[] = {
        {"iphone12promax", 325, 211.2, 408, 650, 650}, {"iphone12pro", 287, 211.2, 370, 568, 568},
        {"iphone11", 311, 211.2, 394, 620, 620},       {"iphonex", 272, 211.2, 355, 538, 538},
        {"iphone8plus", 311, 211.2, 394, 495, 500},    {"iphone8", 272, 211.2, 355, 452, 450},
        {"iphonese", 217, 191.2, 300, 369, 367},       {"iphone4s", 217, 191.2, 300, 281, 279},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.profile);
        // Constructed anew for each row and ahead of the bar and page, so it is destroyed after
        // them.
        testsupport::ScreenTestReset reset;
        ASSERT_TRUE(ui::Screen::main().selectProfile(row.profile));
        // Built only after the profile is selected, since its measures depend on the device. Until
        // a level is set the bar stays hidden.
        MoodSummaryStatBar bar;
        EXPECT_TRUE(bar.barContainer()->isHidden());
        bar.setMoodLevel(7.26);
        EXPECT_FALSE(bar.barContainer()->isHidden());
        EXPECT_TRUE(bar.notEnoughDataLabel()->isHidden());
        EXPECT_NEAR(bar.barContainer()->width(), row.length, 1e-9);
        // Label and coloured bar are placed from the length: 211.2 puts the label at 189.2 and
        // makes the bar 175.2 wide.
        EXPECT_NEAR(bar.levelLabel()->x(), row.length - 22, 1e-9);
        EXPECT_NEAR(bar.barView()->width(), row.length - 36, 1e-9);
        EXPECT_EQ(bar.levelLabel()->text(), "7.3");
        EXPECT_DOUBLE_EQ(bar.titleLabel()->x(), row.titleX);
        const auto colour = bar.barView()->backgroundColor();
        ASSERT_TRUE(colour);
        // The text is rounded to one decimal, 7.26 to 7.3, while the colour must come from the
        // unrounded level.
        EXPECT_EQ(*colour, MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(7.26));

        auto page = std::make_shared<MoodSummaryTotalViewController>();
        page->view();
        EXPECT_DOUBLE_EQ(page->backgroundView()->height(), row.backgroundHeight);
        EXPECT_DOUBLE_EQ(page->bottomView()->y(), row.bottomY);
        EXPECT_DOUBLE_EQ(page->totalStatBar()->width(), row.barWidth);
        EXPECT_DOUBLE_EQ(page->monthStatBar()->width(), row.barWidth);
    }
}

}  // namespace
}  // namespace summarytest
