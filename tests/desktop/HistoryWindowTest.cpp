#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/history/MoodHistoryView.h"
#include "app/history/MoodHistoryViewController.h"
#include "platform/data/FetchRequest.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;

// Both runs start their clocks at this whole minute, so History's dates and "Today" agree.
constexpr double kStart = 1780306200;
constexpr int kDays = 8, kPerDay = 2;
constexpr double kHold = 0.5;

foundation::Date startDate() { return foundation::Date::fromReferenceInterval(kStart - 978307200.0); }

// Sixteen entries, two a day over eight days, with notes that say which they are.
void seed(const std::string& home) {
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(home, [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        auto context = delegate.managedObjectContext();
        for (int day = 0; day < kDays; ++day) {
            for (int n = 0; n < kPerDay; ++n) {
                auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
                record->setMoodLevel(1 + (day * 3 + n * 5) % 10);
                record->setDate(startDate().addingTimeInterval(-86400.0 * day - 3600.0 * (1 + 4 * n)));
                auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
                description->setComment("Day " + std::to_string(day) + " entry " + std::to_string(n));
                record->setMoodDescription(description);
            }
        }
        delegate.saveContext();
    });
}

std::vector<std::string> notesIn(const std::string& home) {
    std::vector<std::string> notes;
    desktoptest::launchHeadless(home, [&](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        data::FetchRequest request(kMoodRecordEntityName);
        foundation::Error error;
        for (const auto& record : moodObjectsOfClass<MoodRecord>(delegate.managedObjectContext()->executeFetchRequest(request, &error)))
            if (record->moodDescription()) notes.push_back(record->moodDescription()->comment().value_or(""));
    });
    std::sort(notes.begin(), notes.end());
    return notes;
}

// One step of the road: where the window is touched and what the headless run showed afterwards.
struct Step {
    std::string name;
    std::function<void(DesktopSession&)> act;
    double wait = 1;
    graphics::Image expected;
};

// The road walked headless on the window's profile, at the window's start time, over `home`: each step
// is taken there first, so its points come from the layout and its picture is what the window must show.
struct Road {
    std::vector<Step> steps;
    std::string selectedNote;   // the entry chosen by its bar, which the road then deletes
    std::size_t narrowedCount = 0, allCount = 0;
    std::string fromBefore, fromAfter;
};

Road walkHeadless(const std::string& home) {
    Road road;
    testsupport::resetAppServices();
    {
        shell::HeadlessOptions options;
        options.dataRoot = home;
        options.profile = DesktopSession::kProfile;
        options.start = startDate();
        shell::HeadlessDriver driver(options);
        auto delegate = std::make_shared<MoodAppDelegate>();
        driver.launch(delegate, {});
        driver.settle();
        auto history = [&] {
            return std::dynamic_pointer_cast<MoodHistoryViewController>(delegate->tabBarController()->currentController());
        };
        auto settle = [&](double seconds) {
            driver.advance(seconds);
            ui::finishAllAnimations();
            driver.runUntilIdle();
        };
        auto step = [&](const std::string& name, double wait, const std::function<void(DesktopSession&)>& act) {
            settle(wait);
            road.steps.push_back({name, act, wait, driver.screenshot()});
        };
        auto tapAt = [&](graphics::Point p) {
            driver.tap(p);
            return [p](DesktopSession& s) { s.tap(p.x, p.y); };
        };
        // The finger rests before it lifts: a fling's length would hang on the window's timing.
        auto dragAt = [&](graphics::Point a, graphics::Point b, double seconds) {
            constexpr int kSteps = 10;
            driver.touch(ui::TouchPhase::Began, a);
            for (int n = 1; n <= kSteps; ++n) {
                driver.advance(seconds / kSteps);
                driver.touch(ui::TouchPhase::Moved, {a.x + (b.x - a.x) * n / kSteps, a.y + (b.y - a.y) * n / kSteps});
            }
            driver.advance(kHold);
            driver.touch(ui::TouchPhase::Ended, b);
            return [a, b, seconds](DesktopSession& s) { s.dragAndHold(a.x, a.y, b.x, b.y, seconds, kHold); };
        };

        // History opens on the newest entry, selected and centred.
        step("history-open.png", 1.5, tapAt(driver.pointOf(*driver.find("historyTab"))));
        auto screen = history();
        if (!screen) return road;
        road.allCount = screen->moodRecords().size();

        // The bars dragged along towards the older days.
        const graphics::Point list = driver.pointOf(*driver.find("historyBars"));
        step("history-scrolled.png", 1.5, dragAt({list.x - 100, list.y}, {list.x + 60, list.y}, 0.4));

        // A bar that is not the selected one, tapped: its entry shows below.
        auto table = screen->historyView()->tableView();
        const auto selected = screen->selectedMoodRecord();
        for (const auto& cell : table->visibleCells()) {
            auto path = table->indexPathForCell(*cell);
            auto record = path ? screen->historyView()->moodRecordAtIndexPath(*path) : nullptr;
            if (!record || record == selected) continue;
            const graphics::Point at = driver.pointOf(*cell);
            if (at.x < 30 || at.x > 290) continue;
            step("history-selected.png", 1, tapAt(at));
            break;
        }
        if (auto chosen = screen->selectedMoodRecord(); chosen && chosen->moodDescription())
            road.selectedNote = chosen->moodDescription()->comment().value_or("");

        // The period panel: From moved on by a drag of the wheels, Done narrows the list.
        step("history-period.png", 1, tapAt(driver.pointOf(*driver.find("historyFilter"))));
        road.fromBefore = screen->dateFromLabel()->text();
        const graphics::Point picker = driver.pointOf(*driver.find("historyDatePicker"));
        step("history-period-from.png", 1.5, dragAt({picker.x, picker.y + 40}, {picker.x, picker.y - 40}, 1.5));
        road.fromAfter = screen->dateFromLabel()->text();
        step("history-narrowed.png", 1, tapAt(driver.pointOf(*driver.find("historyPeriodDone"))));
        road.narrowedCount = screen->moodRecords().size();
        // Clear shows every entry again.
        step("history-period-again.png", 1, tapAt(driver.pointOf(*driver.find("historyFilter"))));
        step("history-cleared.png", 1, tapAt(driver.pointOf(*driver.find("historyPeriodClear"))));

        // The calendar's month picker, a month back, and the list again.
        step("history-calendar.png", 1, tapAt(driver.pointOf(*driver.find("historyCalendarMode"))));
        step("history-month-panel.png", 1, tapAt(driver.pointOf(*driver.find("historyMonth"))));
        const graphics::Point months = driver.pointOf(*driver.find("historyMonthPicker"));
        step("history-month-picked.png", 1.5, dragAt({months.x - 60, months.y - 30}, {months.x - 60, months.y + 30}, 1.5));
        step("history-month.png", 1, tapAt(driver.pointOf(*driver.find("historyMonthDone"))));
        step("history-list.png", 1, tapAt(driver.pointOf(*driver.find("historyListMode"))));

        // Delete from the share sheet, answered Yes: the entry goes.
        step("history-share.png", 1, tapAt(driver.pointOf(*driver.find("historyShare"))));
        step("history-delete-alert.png", 1, tapAt(driver.pointOf(*driver.find("Delete"))));
        step("history-deleted.png", 1.5, tapAt(driver.pointOf(*driver.find("Yes"))));
        driver.terminate();
    }
    testsupport::resetAppServices();
    return road;
}

// History's main road in the window, as a person walks it: open it on a diary, drag the bars, pick a
// day's bar and see its entry, narrow the period on the wheels and clear it, pick a month in the calendar,
// and delete the chosen entry from the share sheet. Each screen is the one the headless run showed, and
// the store keeps every entry but the deleted one.
TEST(HistoryWindowTest, TheMainRoadOfHistoryInTheWindowShowsWhatTheHeadlessRunShows) {
    testsupport::TempDataRoot windowHome, headlessHome;
    seed(headlessHome.path());
    std::filesystem::copy(headlessHome.path(), windowHome.path(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::string> seeded = notesIn(windowHome.path());
    ASSERT_EQ(seeded.size(), std::size_t(kDays * kPerDay));

    const Road road = walkHeadless(headlessHome.path());
    ASSERT_EQ(road.steps.size(), 16u) << "the headless road stopped early";
    ASSERT_FALSE(road.selectedNote.empty());
    EXPECT_NE(road.selectedNote, "Day 0 entry 0") << "the tap kept the newest entry";
    EXPECT_NE(road.fromBefore, road.fromAfter) << "the wheels did not move From";
    EXPECT_LT(road.narrowedCount, road.allCount);
    EXPECT_GT(road.narrowedCount, 0u);
    EXPECT_GT(desktoptest::differingPixels(road.steps[0].expected, road.steps[1].expected), 1000) << "the drag scrolled nothing";

    setenv("MOODDIARY_START_TIME", std::to_string(long(kStart)).c_str(), 1);
    {
        DesktopSession session(windowHome.path());
        session.start();
        for (const Step& step : road.steps) {
            SCOPED_TRACE(step.name);
            step.act(session);
            desktoptest::pause(step.wait);
            const graphics::Image window = session.shotLike(step.expected);
            keep(step.expected, step.name);
            keep(window, "window-" + step.name);
            EXPECT_EQ(desktoptest::differingPixels(window, step.expected), 0);
        }
        EXPECT_EQ(session.stop(SIGTERM), 0);
    }
    unsetenv("MOODDIARY_START_TIME");

    std::vector<std::string> kept = seeded;
    kept.erase(std::find(kept.begin(), kept.end(), road.selectedNote));
    EXPECT_EQ(notesIn(windowHome.path()), kept);
    EXPECT_EQ(notesIn(headlessHome.path()), kept);
}

}  // namespace
