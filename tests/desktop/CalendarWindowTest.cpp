#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/history/MoodCalendarMonthView.h"
#include "app/history/MoodCalendarView.h"
#include "app/history/MoodDayView.h"
#include "app/history/MoodGalleryViewController.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "platform/data/FetchRequest.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using foundation::Date;

// Both runs start their clocks here (11 June 2026, 09:30 UTC), so the calendar shows one month in both.
constexpr double kStart = 1781170200;

struct SameStartTime {
    SameStartTime() { setenv("MOODDIARY_START_TIME", "1781170200", 1); }
    ~SameStartTime() { unsetenv("MOODDIARY_START_TIME"); }
};

// Four months of entries up to the day before the start, every third with a photo; the newest has a photo
// and a tagged note, so that the list opens on both.
void seed(const std::string& home) {
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(
        home,
        [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
            testsupport::DiaryOptions options;
            options.years = 0;
            options.extraDays = 120;
            options.lastDay = Date::from1970Interval(kStart - 86400);
            options.photoEvery = 3;
            auto entries = testsupport::diaryEntries(options);
            entries.back().picture = 1;
            entries.back().note = "Evening by the lake #tag2";
            testsupport::insertDiary(*delegate.managedObjectContext(), entries);
            delegate.saveContext();
        },
        Date::from1970Interval(kStart));
}

std::vector<std::shared_ptr<MoodRecord>> allEntries(MoodAppDelegate& delegate) {
    data::FetchRequest request(kMoodRecordEntityName);
    request.sortDescriptors = {{"date", true}};
    return moodObjectsOfClass<MoodRecord>(delegate.managedObjectContext()->executeFetchRequest(request, nullptr));
}

// Where a person finds what the walk taps, in screen points, and what the screens look like once settled:
// the same program on the same profile and clock over a copy of the seeded diary, walked headless.
struct Places {
    graphics::Point historyTab, calendarMode, day, dateBack, listMode, tag, tagBack, photo, galleryBack, share, remove, yes;
    graphics::Image calendar, dateHistory;
    std::size_t dayEntries = 0, entries = 0;
    Date deleted;
};

constexpr double kPageDrag = 220;

Places locate() {
    testsupport::TempDataRoot scratch;
    seed(scratch.path());
    Places at;
    desktoptest::launchHeadless(
        scratch.path(),
        [&](shell::HeadlessDriver& driver, MoodAppDelegate& delegate) {
            const auto settle = [&](double seconds = 1) {
                driver.advance(seconds);
                ui::finishAllAnimations();
                driver.runUntilIdle();
            };
            // Taps the view where a person finds it, lets the screen settle and answers the point.
            const auto tapOn = [&](const ui::View& view, double seconds = 1) {
                const graphics::Point point = driver.pointOf(view);
                driver.tap(point);
                settle(seconds);
                return point;
            };
            const auto tapNamed = [&](const std::string& name, double seconds = 1) { return tapOn(*driver.find(name), seconds); };
            at.entries = allEntries(delegate).size();
            at.historyTab = tapNamed("historyTab");
            auto history = delegate.tabBarController()->historyController();
            at.calendarMode = tapNamed("historyCalendarMode", 2);
            at.calendar = driver.screenshot();
            // The first day of the month on screen that has entries.
            auto calendar = history->calendarView();
            auto month = calendar->monthViewDictionary().at(calendar->currentMonthIndex());
            for (const auto& [index, cell] : month->dayViewsDictionary()) {
                if (cell->isHidden() || cell->records().empty()) continue;
                at.dayEntries = cell->records().size();
                at.day = tapOn(*cell, 2);
                break;
            }
            if (at.dayEntries == 0) return;
            at.dateHistory = driver.screenshot();
            at.dateBack = tapNamed("narrowHistoryBack");
            at.listMode = tapNamed("historyListMode");
            at.tag = tapOn(*history->taggedTextView()->visibleButtons().front());
            at.tagBack = tapNamed("narrowHistoryBack");
            at.photo = tapNamed("historyPhoto");
            // One page back, to the photo before the newest.
            const graphics::Point middle{160, 280};
            driver.drag(middle, {middle.x + kPageDrag, middle.y}, 0.4);
            settle(2);
            at.galleryBack = tapNamed("galleryBack");
            at.deleted = history->selectedMoodRecord()->date().value();
            at.share = tapNamed("historyShare");
            at.remove = tapNamed("Delete");
            at.yes = driver.pointOf(*driver.find("Yes"));
        },
        Date::from1970Interval(kStart));
    return at;
}

std::string shotName(const std::string& name) { return "calendar-window-" + name + ".png"; }

void keep(const graphics::Image& image, const std::string& name) { desktoptest::keep(image, shotName(name)); }

// The calendar's road in the window, as a person walks it: History, the calendar of this month, a day's
// entries and back, months flung past, the list's tag opening its history, the gallery from the photo paged
// one back, and that entry deleted from the list's share sheet. The store afterwards lacks that entry only.
TEST(CalendarWindowTest, CalendarDayTagGalleryAndADeletedPhotoEntry) {
    SameStartTime sameStart;
    const Places at = locate();
    ASSERT_GT(at.dayEntries, 0u) << "the headless walk found no day with entries";
    testsupport::TempDataRoot home;
    seed(home.path());

    DesktopSession session(home.path());
    session.start();
    session.tap(at.historyTab.x, at.historyTab.y);
    desktoptest::pause(1);
    const graphics::Image list = session.shot();
    keep(list, "history");
    session.tap(at.calendarMode.x, at.calendarMode.y);
    const graphics::Image calendar = session.shotLike(at.calendar);
    keep(calendar, "calendar");
    EXPECT_EQ(desktoptest::differingPixels(calendar, at.calendar), 0) << "the calendar is not the headless one";

    session.tap(at.day.x, at.day.y);
    const graphics::Image day = session.shotLike(at.dateHistory);
    keep(day, "date-history");
    EXPECT_EQ(desktoptest::differingPixels(day, at.dateHistory), 0) << "the day's history is not the headless one";
    session.tap(at.dateBack.x, at.dateBack.y);
    desktoptest::pause(1);
    EXPECT_EQ(desktoptest::differingPixels(session.shotLike(calendar), calendar), 0) << "back did not show the calendar";

    // Two flings into the past, each run out: the column snaps to an earlier month with its title, and the
    // screen is still the calendar (its bar's mode buttons where they were; a day's history has its own bar).
    for (int fling = 0; fling < 2; ++fling) {
        session.drag(160, 200, 160, 480, 0.15);
        desktoptest::pause(2.5);
    }
    const graphics::Image scrolled = session.shot();
    keep(scrolled, "calendar-scrolled");
    EXPECT_GT(desktoptest::differingPixels(scrolled, calendar), 10000) << "the months did not move";
    int barChanged = 0;
    for (int y = 0; y < int(50 * DesktopSession::kZoom); ++y)
        for (int x = 0; x < int(110 * DesktopSession::kZoom); ++x) barChanged += scrolled.pixel(x, y) != calendar.pixel(x, y);
    EXPECT_EQ(barChanged, 0) << "a fling opened another screen";

    // A tap at a point found headless, time for the screen to settle, and its shot kept.
    const auto tapAndShoot = [&](graphics::Point point, double seconds, const std::string& name) {
        return desktoptest::tapAndKeep(session, point, seconds, shotName(name));
    };
    tapAndShoot(at.listMode, 1, "list");
    const graphics::Image tagHistory = tapAndShoot(at.tag, 1.5, "tag-history");
    EXPECT_GT(desktoptest::differingPixels(tagHistory, list), 10000) << "the tag opened nothing";
    session.tap(at.tagBack.x, at.tagBack.y);
    desktoptest::pause(1);

    const graphics::Image gallery = tapAndShoot(at.photo, 1.5, "gallery");
    session.drag(160, 280, 160 + kPageDrag, 280, 0.4);
    desktoptest::pause(1.5);
    const graphics::Image paged = session.shot();
    keep(paged, "gallery-paged");
    EXPECT_GT(desktoptest::differingPixels(paged, gallery), 1000) << "the gallery did not page";
    session.tap(at.galleryBack.x, at.galleryBack.y);
    desktoptest::pause(1);
    tapAndShoot(at.share, 1, "share-sheet");
    tapAndShoot(at.remove, 1, "delete-question");
    tapAndShoot(at.yes, 1.5, "after-delete");
    EXPECT_EQ(session.stop(SIGTERM), 0);

    desktoptest::launchHeadless(home.path(), [&](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        const auto entries = allEntries(delegate);
        EXPECT_EQ(entries.size(), at.entries - 1);
        for (const auto& record : entries) EXPECT_NE(record->date(), std::optional<Date>(at.deleted));
    });
}

}  // namespace
