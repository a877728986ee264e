/*
 * Checks the diary's calendar from the single month grid up to the scrolling column of months and
 * the way a person moves through it. The grid tests need no diary; the others launch one, add
 * entries and read the cells, frames and offsets that result. Day views are keyed from 0, so the
 * 1st of a month is at 0, and months are counted from January 1970, also from 0. Pictures load
 * asynchronously, so cells are read only after the loader has settled, and the month views' shared
 * state has to be reset whenever the zone or locale changes.
 */
#include "tests/app/history/HistoryFixture.h"

#include <cmath>

#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodCalendarMonthView.h"
#include "app/history/MoodCalendarView.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageDecodeAtSize.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/Screen.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ScreenTestReset.h"

namespace historytest {
namespace {

using foundation::Date;
using testsupport::utcDate;

// The image loader's work in flight has come back.
void settleImages() {
    // An assertion that fails here leaves only this helper; the calling test goes on and fails at
    // its own checks. The last drain runs what the finished loads have left queued on the loop.
    auto loader = ui::ImageLoader::shared();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return loader->pendingCount() == 0; }, 10));
    foundation::RunLoop::runUntilIdle();
}

// ---- the month grid, without a store ----

class MonthGridTest : public testing::Test {
protected:
    // The month view keeps a shared calendar, so it is reset on both sides: this test must not
    // inherit another's first weekday, nor leave its own behind.
    void SetUp() override { MoodCalendarMonthView::resetSharedState(); }
    void TearDown() override { MoodCalendarMonthView::resetSharedState(); }
    testsupport::TempDataRoot root;
    testsupport::ScreenTestReset screen;
};

// The row count follows from the column of the 1st plus the days of the month, rounded up to whole
// weeks. April 2023 starts on a Saturday: under en_US that is column 6, and 6 + 30 = 36 cells need
// 6 rows; under en_GB it is column 5, and 35 cells fit in 5.
TEST_F(MonthGridTest, TheFirstStandsUnderItsWeekdayWhateverTheFirstWeekdayAndTheRowsFollow) {
    struct Case {
        const char* locale;
        int year, month;
        int column;  // of the 1st
        int rows;
    };
    // 2023: the 1st of January is a Sunday, May Monday, August Tuesday, February Wednesday, June Thursday,
    // September Friday, April Saturday.
    const Case cases[] = {
        {"en_US", 2023, 1, 0, 5}, {"en_US", 2023, 5, 1, 5}, {"en_US", 2023, 8, 2, 5}, {"en_US", 2023, 2, 3, 5},
        {"en_US", 2023, 6, 4, 5}, {"en_US", 2023, 9, 5, 5}, {"en_US", 2023, 4, 6, 6},
        {"en_GB", 2023, 1, 6, 6}, {"en_GB", 2023, 5, 0, 5}, {"en_GB", 2023, 8, 1, 5}, {"en_GB", 2023, 2, 2, 5},
        {"en_GB", 2023, 6, 3, 5}, {"en_GB", 2023, 9, 4, 5}, {"en_GB", 2023, 4, 5, 5},
        {"ar_EG", 2023, 1, 1, 5}, {"ar_EG", 2023, 5, 2, 5}, {"ar_EG", 2023, 8, 3, 5}, {"ar_EG", 2023, 2, 4, 5},
        {"ar_EG", 2023, 6, 5, 5}, {"ar_EG", 2023, 9, 6, 6}, {"ar_EG", 2023, 4, 0, 5},
        // 28 days from the first weekday: 4 rows; 31 days from the last weekday: 6.
        {"en_US", 2015, 2, 0, 4}, {"en_GB", 2021, 2, 0, 4}, {"ar_EG", 2025, 2, 0, 4},
        {"en_US", 2021, 5, 6, 6}, {"en_GB", 2021, 8, 6, 6}, {"ar_EG", 2021, 1, 6, 6},
    };
    const double cell = MoodCalendarMonthView::dayViewSize();
    ASSERT_EQ(cell, 53);  // iphone12pro
    const double pitch = cell + 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.year) + "-" + std::to_string(c.month));
        testsupport::ScopedCalendarSettings settings("Europe/Berlin", c.locale);
        // The settings must be in place before the reset, as the calendar made afterwards takes
        // its first weekday from them.
        MoodCalendarMonthView::resetSharedState();
        // Weekdays count from Sunday as 1, so 2 is Monday and 7 Saturday.
        const int firstWeekday = std::string(c.locale) == "en_US" ? 1 : std::string(c.locale) == "en_GB" ? 2 : 7;
        EXPECT_EQ(MoodCalendarMonthView::calendar().firstWeekday(), firstWeekday);
        auto view = MoodCalendarMonthView::create({0, 0, 390, 390});
        view->setYear(c.year, c.month);
        const auto& days = view->dayViewsDictionary();
        // A month view holds 31 day views whatever the month; the surplus ones are hidden, not
        // removed.
        ASSERT_EQ(days.size(), 31u);
        EXPECT_EQ(days.at(0)->frame().origin, graphics::Point(pitch * c.column, 0));
        // When the 1st is in the last column, the 2nd wraps to column 0 of the next row, one pitch
        // of 56 further down.
        const int second = (c.column + 1) % 7;
        EXPECT_EQ(days.at(1)->frame().origin, graphics::Point(pitch * second, c.column == 6 ? pitch : 0));
        EXPECT_EQ(days.at(1)->dayLabel()->text(), "2");
        EXPECT_EQ(MoodCalendarMonthView::numberOfRows(c.year, c.month), c.rows);
        // Gaps lie only between rows: five rows take 5 * 53 + 4 * 3 + 68 = 345 points.
        EXPECT_EQ(MoodCalendarMonthView::heightForYear(c.year, c.month), c.rows * cell + (c.rows - 1) * 3 + 68);
        // The last day sits in the last row; the cells past the month's end are hidden.
        const int n = MoodCalendarMonthView::numberOfDays(c.year, c.month);
        EXPECT_EQ(days.at(n - 1)->frame().minY(), pitch * (c.rows - 1));
        // Starts at index 27, the 28th, which every month has and which must therefore stay
        // visible; in a 28-day February 28 to 30 are hidden.
        for (int d = 27; d < 31; ++d) EXPECT_EQ(days.at(d)->isHidden(), d >= n) << d;
        const auto letters = view->weekdayLetters();
        ASSERT_EQ(letters.size(), 7u);
        // For ar_EG only the number of letters is checked, above.
        if (firstWeekday == 1) {
            EXPECT_EQ(letters, (std::vector<std::string>{"S", "M", "T", "W", "T", "F", "S"}));
        } else if (firstWeekday == 2) {
            EXPECT_EQ(letters, (std::vector<std::string>{"M", "T", "W", "T", "F", "S", "S"}));
        }
    }
}

// ---- month and calendar views over a launched diary ----

class CalendarTest : public HistoryFixture {
protected:
    // Saves at once, so the thumbnail has its stored name before a month view asks for it.
    std::shared_ptr<MoodRecord> addPhotoEntry(int level, Date date, const graphics::Image& thumb) {
        auto record = addEntry(level, date, "with a picture");
        record->moodDescription()->setThumb(thumb);
        delegate->saveContext();
        driver->runUntilIdle();
        return record;
    }
    // The view stands alone, outside any calendar or window; setting the month is what fills its
    // days.
    std::shared_ptr<MoodCalendarMonthView> monthView(int year, int month) {
        auto view = MoodCalendarMonthView::create({0, 0, 390, 390});
        view->setYear(year, month);
        return view;
    }
};

TEST_F(CalendarTest, DaysAreWholeCalendarDaysAcrossDaylightSavingChanges) {
    {
        testsupport::ScopedCalendarSettings berlin("Europe/Berlin", "en_US");
        MoodCalendarMonthView::resetSharedState();
        launch(utcDate(2021, 11, 15, 12));
        // 23:30 on the 25-hour 31 October (CET, UTC+1) and 00:30 on 29 March, the day after the 23-hour day.
        addEntry(5, utcDate(2021, 10, 31, 22, 30), "late");
        // Both entries would land on the wrong day if a day were taken as 24 hours. The October
        // one comes 24.5 hours after its midnight and still belongs to the 31st; this one comes
        // 23.5 hours after the midnight of 28 March and already belongs to the 29th.
        addEntry(6, utcDate(2021, 3, 28, 22, 30), "early");
        // 23:59:59.5 local time: a day whose end was set at 23:59:59 would lose it.
        addEntry(7, utcDate(2021, 3, 28, 21, 59, 59.5), "last half second of the short day");
        auto october = monthView(2021, 10);
        // One fetch has to serve the whole month, not one for each day.
        EXPECT_EQ(october->fetchCount(), 1);
        EXPECT_EQ(october->dayViewsDictionary().at(30)->records().size(), 1u);
        EXPECT_EQ(october->dayViewsDictionary().at(29)->records().size(), 0u);
        auto march = monthView(2021, 3);
        EXPECT_EQ(march->dayViewsDictionary().at(28)->records().size(), 1u);
        ASSERT_EQ(march->dayViewsDictionary().at(27)->records().size(), 1u);
        EXPECT_EQ(march->dayViewsDictionary().at(27)->records()[0]->moodLevel(), 7);
        // A date history of that day holds the same entry.
        auto day = std::make_shared<MoodDateHistoryViewController>("MoodDateHistoryViewController");
        // The calendar cell and the date history must agree on where a day ends, so the same two
        // awkward days are read through the other screen.
        day->setDate(dateByYear(2021, 3, 28));
        day->reloadMoodRecords(false);
        ASSERT_EQ(day->moodRecords().size(), 1u);
        EXPECT_EQ(day->moodRecords()[0]->moodLevel(), 7);
        day->setDate(dateByYear(2021, 10, 31));
        day->reloadMoodRecords(false);
        EXPECT_EQ(day->moodRecords().size(), 1u);
    }
    {
        // No midnight on 4 November 2018 in Sao Paulo: the day starts at 01:00 and keeps its entries.
        testsupport::ScopedCalendarSettings saoPaulo("America/Sao_Paulo", "en_US");
        MoodCalendarMonthView::resetSharedState();
        // Clocks went from 00:00 to 01:00, from UTC-3 to UTC-2, so this day runs from 03:00 UTC to
        // 02:00 UTC on the 5th. Both entries fall inside it, although the second already has the
        // UTC date of the 5th.
        addEntry(4, utcDate(2018, 11, 4, 3, 30), "01:30, summer time");
        addEntry(8, utcDate(2018, 11, 5, 1, 0), "23:00");
        auto november = monthView(2018, 11);
        EXPECT_EQ(november->dayViewsDictionary().at(3)->records().size(), 2u);
        EXPECT_EQ(november->dayViewsDictionary().at(2)->records().size(), 0u);
        EXPECT_EQ(november->dayViewsDictionary().at(4)->records().size(), 0u);
    }
}

TEST_F(CalendarTest, DayCellsShowTheirEntriesStripThumbnailPlaceholderOrNothing) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    const auto thumb = graphics::Image::filled(64, 64, graphics::Color(0, 0, 1, 1));
    // The 3rd: three entries, the second with the only thumbnail. The 4th: one entry without one.
    addEntry(2, helsinki(2021, 6, 3, 8, 0, 3), "first");
    addPhotoEntry(9, helsinki(2021, 6, 3, 12, 0, 3), thumb);
    addEntry(5, helsinki(2021, 6, 3, 20, 0, 3), "third");
    addEntry(7, helsinki(2021, 6, 4, 9, 0, 3), "plain");
    auto june = monthView(2021, 6);
    settleImages();
    auto three = june->dayViewsDictionary().at(2);
    ASSERT_EQ(three->records().size(), 3u);
    // The entry that has a thumbnail is chosen, even though it is neither the first nor the last
    // of the day.
    EXPECT_EQ(MoodDayView::imageRecord(three->records()), three->records()[1]);
    // Equal segments in date order, in the levels' colours.
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    const auto& segments = three->lineView()->subviews();
    ASSERT_EQ(segments.size(), 3u);
    const int expected[] = {2, 9, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        // The strip is shared out evenly by number of entries, regardless of the time between
        // them: three entries in a cell of 53 points get about 17.67 each.
        EXPECT_DOUBLE_EQ(segments[i]->frame().width(), three->width() / 3);
        EXPECT_DOUBLE_EQ(segments[i]->frame().minX(), three->width() / 3 * double(i));
        EXPECT_EQ(segments[i]->backgroundColor(), levels->interpolatedColorForMoodLevel(expected[i]));
    }
    ASSERT_FALSE(three->imageView()->image().isNull());
    EXPECT_EQ(three->imageView()->image().pixelWidth(), 64);  // 53 x 3 pixels are covered by the whole thumbnail
    auto four = june->dayViewsDictionary().at(3);
    ASSERT_EQ(four->lineView()->subviews().size(), 1u);
    EXPECT_DOUBLE_EQ(four->lineView()->subviews()[0]->frame().width(), four->width());
    // The placeholder is recognised by its pixel width, compared with the image the day view
    // itself supplies for no records.
    EXPECT_EQ(four->imageView()->image().pixelWidth(), MoodDayView::emptyImage({}).pixelWidth());
    // The day number is white over a picture or placeholder and grey on an empty cell, where white
    // would vanish against the light background.
    EXPECT_EQ(four->dayLabel()->textColor(), graphics::Color(1, 1, 1, 1));
    auto empty = june->dayViewsDictionary().at(9);
    EXPECT_TRUE(empty->imageView()->image().isNull());
    EXPECT_EQ(empty->imageView()->backgroundColor(), colorFromHex(0xF8F8F8));
    EXPECT_EQ(empty->dayLabel()->textColor(), colorFromHex(0x646464));
    EXPECT_TRUE(empty->lineView()->subviews().empty());
}

TEST_F(CalendarTest, MissingDamagedAndForeignThumbnailsLeaveTheCellEmptyUntilTheFileIsThere) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    const std::string missing = "00000001000000020000000a.jpg", damaged = "00000001000000020000000b.jpg";
    // This file exists but cannot be decoded, while the missing one has no file at all; the two
    // failures must look the same in the cell.
    ASSERT_TRUE(foundation::writeFileAtomically(*MoodDescription::imageURLForName(damaged), std::string_view("not a jpeg")));
    const std::pair<int, std::string> named[] = {{5, missing}, {6, damaged}, {7, "../../etc/passwd"}};
    for (const auto& [day, name] : named) {
        auto record = addEntry(6, helsinki(2021, 6, day, 10, 0, 3), "named");
        // The name is set directly, without storing a picture, so record and file can disagree.
        record->moodDescription()->setThumbName(name);
    }
    delegate->saveContext();
    auto june = monthView(2021, 6);
    settleImages();
    for (const auto& [day, name] : named) {
        auto cell = june->dayViewsDictionary().at(day - 1);
        // A day that names a thumbnail never falls back to the placeholder, which is for days
        // whose entries name none. The entry itself still counts.
        EXPECT_TRUE(cell->imageView()->image().isNull()) << name << ": neither picture nor placeholder";
        EXPECT_EQ(cell->records().size(), 1u);
    }
    // Written later: the next load shows them.
    auto bytes = graphics::encodeJPEG(graphics::Image::filled(64, 64, graphics::Color(0, 1, 0, 1)), 0.9);
    // Only the first two names get a file. The third leads out of the picture directory, and its
    // cell has to stay empty after the reload as well.
    for (const auto& name : {missing, damaged}) {
        ASSERT_TRUE(foundation::writeFileAtomically(*MoodDescription::imageURLForName(name),
                                                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    // The names have not changed, so the reload must try the files again and not hold on to the
    // earlier failure.
    june->reload();
    settleImages();
    EXPECT_FALSE(june->dayViewsDictionary().at(4)->imageView()->image().isNull());
    EXPECT_FALSE(june->dayViewsDictionary().at(5)->imageView()->image().isNull());
    EXPECT_TRUE(june->dayViewsDictionary().at(6)->imageView()->image().isNull());
}

// A loader held back: a month view reused for another month never gets the earlier month's picture.
TEST_F(CalendarTest, AReusedCellNeverShowsAnEarlierDaysPicture) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addPhotoEntry(5, helsinki(2021, 5, 1, 10, 0, 3), graphics::Image::filled(64, 64, graphics::Color(1, 0, 0, 1)));
    addPhotoEntry(5, helsinki(2021, 6, 1, 10, 0, 3), graphics::Image::filled(64, 64, graphics::Color(0, 0, 1, 1)));
    // The decoder below captures these by reference and waits on them away from the main loop, so
    // they have to outlive every decode.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    const auto mayName = *storedRecords()[0]->moodDescription()->thumbName();
    ui::ImageLoader::shared()->setDecoder([&](const std::string& path, graphics::Size pixels, foundation::Error* error) {
        // Only May's picture is held back; all others decode normally, which lets June's overtake
        // it.
        if (path.ends_with(mayName)) {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return go; });
        }
        return graphics::loadImageFileCovering(path, pixels, error);
    });
    // Starts May's load. It is still unfinished when the same view is given June, so its result
    // comes back to a cell that has moved on.
    auto view = monthView(2021, 5);
    // June 2021 starts on Tuesday, May on Saturday: the same cell of the 1st is reused.
    view->setYear(2021, 6);
    auto first = view->dayViewsDictionary().at(0);
    // June's picture has to arrive while May's is blocked; a loader that worked strictly one after
    // the other would run into the 10 seconds here.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !first->imageView()->image().isNull(); }, 10));
    {
        // The flag changes under the mutex, so a decoder between its check and its wait cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    released.notify_all();
    // Two decodes prove that May's late picture was really finished. Without this wait the check
    // below could pass merely because it had not come yet.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return ui::ImageLoader::shared()->statistics().decodes == 2; }, 10));
    settleImages();
    const auto shown = first->imageView()->image();
    // May's thumbnail is pure red and June's pure blue, so the red part tells them apart; the
    // margin allows for lossy JPEG.
    EXPECT_LT(shown.premultipliedColorAt(shown.pixelWidth() / 2, shown.pixelHeight() / 2).red, 0.1);
}

TEST_F(CalendarTest, TheColumnReachesJanuary1970AndSnapsToTheMonthThatShowsMost) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    auto calendar = MoodCalendarView::create({0, 0, 390, 600});
    auto scroll = calendar->scrollView();
    // June 2021 is 51 * 12 + 5 = 617, and the frame lists are indexed by the same number.
    const int64_t now = monthFrom1970(Date::now());
    EXPECT_EQ(calendar->currentMonthIndex(), now);
    EXPECT_EQ(calendar->lastMonthIndex(), now);
    EXPECT_EQ(scroll->contentOffset().y, calendar->headerFrames()[std::size_t(now)].minY());
    EXPECT_EQ(MoodCalendarView::headerByMonthIndex(0), "January 1970");
    EXPECT_EQ(MoodCalendarView::headerByMonthIndex(now), "June 2021");
    ASSERT_TRUE(calendar->headerViewDictionary().count(now));
    EXPECT_EQ(calendar->headerViewDictionary().at(now)->titleLabel()->text(), "June 2021");
    // Room below the current month so its title can reach the top; the same after any number of frame changes.
    const double frames = calendar->monthFrames().back().maxY();
    const double lastHeight = calendar->monthFrames().back().height();
    // With a last month of 345 points, for example, 600 - 50 - 345 leaves 205 points of extra
    // room. A month taller than the view less its title needs none, hence the lower limit of 0.
    EXPECT_EQ(scroll->contentSize().height, frames + std::max(0.0, 600 - 50 - lastHeight));
    // The extra room must be worked out anew for each height, not added to the previous one;
    // setting 600 twice catches that.
    for (double h : {500.0, 700.0, 600.0, 600.0}) calendar->setFrame({0, 0, 390, h});
    EXPECT_EQ(scroll->contentSize().height, frames + std::max(0.0, 600 - 50 - lastHeight));

    // A stop with two months in view: the taller part wins; an even split goes to the earlier month.
    const auto may = calendar->monthFrames()[std::size_t(now - 1)];
    // Only the last fifth of May is left in view, so June has the taller part.
    scroll->setContentOffset({0, may.minY() + may.height() * 0.8});
    // The offset was set without a drag, so the check that follows a stop is called by hand; the
    // second on the clock then lets the snap finish.
    calendar->checkCurrentIndex();
    driver->advance(1);
    EXPECT_EQ(calendar->currentMonthIndex(), now);
    const auto april = calendar->monthFrames()[std::size_t(now - 2)];
    // The visible 600 points split 50 / 50 between April's end and May (title row included in neither).
    const double y = april.maxY() - 275;
    // 275 points of April, the 50-point title row and 275 points of May make up the 600. The two
    // assertions below make sure the tie is exact, as the slightest difference would decide the
    // outcome.
    scroll->setContentOffset({0, y});
    ASSERT_EQ(april.intersection({0, y, 390, 600}).height(), 275);
    ASSERT_EQ(may.intersection({0, y, 390, 600}).height(), 275);
    calendar->checkCurrentIndex();
    driver->advance(1);
    EXPECT_EQ(calendar->currentMonthIndex(), now - 2);
    EXPECT_EQ(scroll->contentOffset().y, calendar->headerFrames()[std::size_t(now - 2)].minY());

    // An index without a frame goes to the top; the first month titles itself.
    calendar->scrollToMonthIndex(-1, false);
    EXPECT_EQ(scroll->contentOffset().y, 0);
    ASSERT_TRUE(calendar->headerViewDictionary().count(0));
    EXPECT_EQ(calendar->headerViewDictionary().at(0)->index(), 0);
}

TEST_F(CalendarTest, AMonthThatBeginsWhileTheProgramRunsGetsItsFrames) {
    launch(helsinki(2022, 1, 31, 23, 59, 2));
    auto calendar = MoodCalendarView::create({0, 0, 390, 600});
    const int64_t january = monthFrom1970(Date::now());
    // The reader is three months back, in October, when the new month begins; adding it must not
    // move the offset.
    calendar->scrollToMonthIndex(january - 3, false);
    const double offset = calendar->scrollView()->contentOffset().y;
    // Two minutes from 23:59 carry the clock to 00:01 on 1 February.
    driver->advance(120);
    EXPECT_EQ(calendar->lastMonthIndex(), january + 1);
    // Scrolling to a month by index does not make it the current one, so January is still expected
    // although October is on screen.
    EXPECT_EQ(calendar->currentMonthIndex(), january);
    EXPECT_EQ(calendar->scrollView()->contentOffset().y, offset);
    const double lastHeight = calendar->monthFrames().back().height();
    EXPECT_EQ(calendar->scrollView()->contentSize().height,
              calendar->monthFrames().back().maxY() + std::max(0.0, 600 - 50 - lastHeight));
    calendar->scrollToMonthIndex(january + 1, false);
    EXPECT_EQ(calendar->scrollView()->contentOffset().y, calendar->headerFrames().back().minY());
    // An index without a frame would scroll to 0, so an offset above 0 shows that February really
    // has one.
    EXPECT_GT(calendar->scrollView()->contentOffset().y, 0);
    // A zone moved back removes nothing; the next month start is armed again.
    {
        // In Honolulu it is still around noon on 31 January, so the calendar now holds a month
        // that has not begun there.
        testsupport::ScopedCalendarSettings honolulu("Pacific/Honolulu", "en_US");
        driver->runUntilIdle();
        EXPECT_EQ(calendar->lastMonthIndex(), january + 1);
    }
    // From 1 February this leads to 2 March, past exactly one month start. March appears only if
    // the wait for it was set up again after the zone had changed and come back.
    driver->advance(29 * 86400);
    EXPECT_EQ(calendar->lastMonthIndex(), january + 2);
}

// The History's calendar over three years of entries with photos, driven as a person would.
TEST_F(CalendarTest, MainRoadThroughTheCalendar) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    testsupport::DiaryOptions options;
    options.years = 3;
    options.lastDay = helsinki(2021, 6, 19, 12, 0, 3);
    options.photoEvery = 5;
    testsupport::insertDiary(*delegate->managedObjectContext(), testsupport::diaryEntries(options));
    delegate->saveContext();
    driver->runUntilIdle();
    showHistory();
    auto screen = history();
    driver->tap("historyCalendarMode");
    driver->advance(1);
    ui::finishAllAnimations();
    auto calendar = screen->calendarView();
    auto scroll = calendar->scrollView();
    const int64_t june = monthFrom1970(Date::now());
    EXPECT_EQ(scroll->contentOffset().y, calendar->headerFrames()[std::size_t(june)].minY());
    EXPECT_EQ(screen->monthButton()->titleForState(ui::ControlStateNormal).value_or(""), "June 2021");
    EXPECT_EQ(MoodCalendarView::headerByMonthIndex(0), "January 1970");

    // Flings upwards through the past, each run out on the clock; every stop snaps to a title and retitles.
    const auto centre = scroll->superview()->convertPointTo(scroll->center(), nullptr);
    // The largest number of months seen at once during the flings; it sets the limit for how many
    // month views may exist.
    std::size_t mostVisible = 0;
    for (int fling = 0; fling < 6; ++fling) {
        // The finger moves down, which brings earlier months into view.
        driver->drag(centre, {centre.x, centre.y + 300}, 0.08, 5);
        // At most 400 frames, under 7 seconds, so a scroll that never comes to rest ends in a
        // failed check and not in an endless loop.
        for (int i = 0; i < 400 && (scroll->isDecelerating() || scroll->isDragging()); ++i) {
            driver->advance(1.0 / 60);
            mostVisible = std::max(mostVisible, calendar->visibleMonths().size());
        }
        driver->advance(1);
        const int64_t current = calendar->currentMonthIndex();
        EXPECT_EQ(scroll->contentOffset().y, calendar->headerFrames()[std::size_t(current)].minY()) << fling;
        const auto [y, m] = MoodCalendarView::dateByMonthIndex(current);
        EXPECT_EQ(screen->monthButton()->titleForState(ui::ControlStateNormal).value_or(""), MoodCalendarView::headerByMonthIndex(current));
        (void)y;
        (void)m;
    }
    // Six months before June 2021 is December 2020.
    EXPECT_LE(calendar->currentMonthIndex(), june - 6) << "the flings crossed into another year";
    EXPECT_GE(mostVisible, 2u);
    // Month views are reused: six flings cross many months, yet no more views may exist than were
    // visible together, plus one.
    EXPECT_LE(calendar->monthViewCount(), mostVisible + 1);

    // The month panel jumps two years back.
    screen->monthButtonClicked();
    ui::finishAllAnimations();
    // The picked date is set in code, so the handler for a change is called by hand. June 2019 is
    // 24 months before June 2021.
    screen->monthPicker()->setDate(*dateByYear(2019, 6));
    screen->onDatePicked();
    driver->advance(1);
    EXPECT_EQ(calendar->currentMonthIndex(), june - 24);
    EXPECT_EQ(scroll->contentOffset().y, calendar->headerFrames()[std::size_t(june - 24)].minY());
    screen->doneMonthButtonClicked();
    ui::finishAllAnimations();

    // A day with entries opens its date history.
    auto monthView = calendar->monthViewDictionary().at(june - 24);
    auto tenth = monthView->dayViewsDictionary().at(9);
    ASSERT_FALSE(tenth->records().empty());
    // Counted before the tap, to compare with the list that the tap opens.
    const auto entries = tenth->records().size();
    // Converting to no particular view gives window coordinates, which is what the driver taps on.
    driver->tap(tenth->convertPointTo({tenth->width() / 2, tenth->height() / 2}, nullptr));
    driver->advance(1);
    ui::finishAllAnimations();
    auto day = std::dynamic_pointer_cast<MoodDateHistoryViewController>(delegate->navigationController()->topViewController());
    ASSERT_TRUE(day);
    EXPECT_EQ(day->moodRecords().size(), entries);
    EXPECT_EQ(day->backButton()->titleForState(ui::ControlStateNormal).value_or(""), "Calendar");
    driver->tap("narrowHistoryBack");
    driver->advance(1);
    ui::finishAllAnimations();
    EXPECT_EQ(delegate->navigationController()->topViewController(), delegate->tabBarController());

    // With a tag filter, days without the tag look empty and open nothing; months placed later obey it too.
    screen->filterButtonClicked();
    ui::finishAllAnimations();
    std::size_t row = 0;
    for (; row < screen->tags().size(); ++row) {
        if (screen->tags()[row]->tagName() == "tag3") break;
    }
    ASSERT_LT(row, screen->tags().size());
    // Selecting the row only marks the tag; the days are looked at after Done has closed the
    // panel.
    screen->didSelectRowAtIndexPath(*screen->tagsTableView(), {0, row});
    screen->filterTagsDoneClicked();
    ui::finishAllAnimations();
    auto hasTag3 = [](const std::shared_ptr<MoodRecord>& record) {
        for (const auto& tag : record->moodTags()) {
            if (tag->tagName() == "tag3") return true;
        }
        return false;
    };
    // Checks that every entry left in a month has the tag, and returns how many visible days are
    // empty. Hidden cells past the month's end are not counted, as they would be empty without a
    // filter too.
    auto checkMonth = [&](const std::shared_ptr<MoodCalendarMonthView>& view) {
        int filtered = 0;
        for (const auto& [d, cell] : view->dayViewsDictionary()) {
            for (const auto& record : cell->records()) EXPECT_TRUE(hasTag3(record));
            if (!cell->isHidden() && cell->records().empty()) ++filtered;
        }
        return filtered;
    };
    // Looked up again, since the filter may have put another view in the month's place.
    monthView = calendar->monthViewDictionary().at(june - 24);
    EXPECT_GT(checkMonth(monthView), 0);
    for (const auto& [d, cell] : monthView->dayViewsDictionary()) {
        if (cell->isHidden() || !cell->records().empty()) continue;
        // One empty day is enough; its press must leave the tab bar controller on top.
        cell->buttonPressed();
        break;
    }
    driver->advance(1);
    EXPECT_EQ(delegate->navigationController()->topViewController(), delegate->tabBarController());
    // December 2018 has not been on screen since the filter was set, so its view is filled with
    // the filter already on.
    calendar->scrollToMonthIndex(june - 30, false);
    ASSERT_TRUE(calendar->monthViewDictionary().count(june - 30));
    checkMonth(calendar->monthViewDictionary().at(june - 30));
}

}  // namespace
}  // namespace historytest
