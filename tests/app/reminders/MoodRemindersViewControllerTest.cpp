/*
 * Drives the reminders list and the message editor in the headless app, then compares the row
 * texts, the alarms in the user defaults and the requests pending in the notification center.
 * Scheduling runs partly on the background queue, so a test calls waitForRuns after a step that
 * reschedules and before it reads pending requests. Helpers turn each of the three into plain
 * values that can be compared directly. The ordering test needs no app and calls sortedAlarms on a
 * hand-built array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/reminders/MoodNotificationTextEditViewController.h"
#include "app/reminders/MoodRemindersViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/StringsTable.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/reminders/ReminderTestSupport.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/ScreenTestReset.h"

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using remindertest::helsinki;

class MoodRemindersScreenTest : public HeadlessDiaryTest {
protected:
    // Null when no settings stack is presented. top() passes that on as null, which lets a test
    // assert that the list has gone after Done.
    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    template <class T>
    std::shared_ptr<T> top() {
        auto stack = hubStack();
        return stack ? std::dynamic_pointer_cast<T>(stack->topViewController()) : nullptr;
    }
    std::shared_ptr<MoodRemindersViewController> openList() {
        driver->tap("settingsButton");
        driver->advance(1);
        driver->tap(kRemindersRow);
        driver->advance(1);
        return top<MoodRemindersViewController>();
    }
    // Until the runs asked for, their main-queue steps and the overlay are done.
    void waitForRuns() {
        for (int i = 0; i < 20; ++i) {
            // The empty block makes this thread wait for work already on the background queue. The
            // main-queue steps it leaves behind are run next, and as these may queue more, both
            // repeat until a pass finds nothing to run, 20 times at most.
            MoodAppDelegate::backgroundQueue()->sync([] {});
            if (driver->runUntilIdle() == 0) break;
        }
        driver->advance(2);
    }
    std::vector<std::string> pendingTimes() {
        std::vector<std::string> times;
        for (const auto& request : services::UserNotificationCenter::current()->pendingNotificationRequests()) {
            const auto& parts = request.trigger.dateComponents();
            // A missing hour or minute becomes -1, so it is not mistaken for a real 0.
            times.push_back(remindertest::clockTime(parts.hour.value_or(-1), parts.minute.value_or(-1)));
        }
        // Sorted so that expectations do not depend on the order in which the center returns its
        // requests. With two-digit hours, text order is also clock order.
        std::sort(times.begin(), times.end());
        return times;
    }
    std::string rowText(size_t row) {
        auto label = std::dynamic_pointer_cast<ui::Label>(driver->find("reminderRow" + std::to_string(row)));
        return label ? label->text() : "";
    }
    // No stored alarms reads as an empty array, so its size can be checked without testing for
    // absence first.
    Array stored() { return MoodUserDefaultsOperator::sharedOperator()->remindersAlarms().value_or(Array{}); }

    testsupport::ScopedCalendarSettings zone{"Europe/Helsinki", "en_GB"};
};

TEST_F(MoodRemindersScreenTest, TheLaunchDefaultsAreListedSwitchedDeletedAndStoredAtDone) {
    launch(helsinki(2025, 6, 10, 12));
    waitForRuns();
    auto list = openList();
    ASSERT_TRUE(list);
    EXPECT_EQ(rowText(0), "10:00");
    EXPECT_EQ(rowText(1), "15:00");
    EXPECT_EQ(rowText(2), "20:00");
    EXPECT_EQ(list->noAlarmsLabel()->alpha(), 0);
    // Three reminders are listed but only the 20:00 one is on, so it alone has a request.
    EXPECT_EQ(pendingTimes(), (std::vector<std::string>{"20:00"}));

    // Switching stores every reminder in the new form and reschedules.
    auto switch0 = std::dynamic_pointer_cast<CVSwitch>(driver->find("reminderSwitch0"));
    ASSERT_TRUE(switch0);
    EXPECT_FALSE(switch0->isOn());
    driver->tap("reminderSwitch0");
    waitForRuns();
    auto alarms = stored();
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_TRUE(alarms[0]["on"].isBool());
    EXPECT_EQ(alarms[0]["on"].boolValue(), true);
    EXPECT_TRUE(alarms[0]["isPeriodic"].isInteger());
    // The start time has moved from the older "date" key to "timeFrom", and the old key must not
    // linger beside it.
    EXPECT_FALSE(alarms[0].asDictionary()->contains("date"));
    EXPECT_EQ(alarms[0]["timeFrom"].dateValue(), helsinki(2025, 6, 10, 10));
    EXPECT_EQ(pendingTimes(), (std::vector<std::string>{"10:00", "20:00"}));

    // Edit, delete the first, Done: the shorter array is stored and rescheduled.
    driver->tap("remindersEdit");
    driver->advance(1);
    EXPECT_EQ(driver->find("remindersAdd")->alpha(), 1);
    // The path is section 1, row 0, the 10:00 reminder switched on above. The list's own handler
    // is called directly, in place of a tap on a delete control.
    list->commitEditingStyle(*list->alarmTable(), ui::TableViewCellEditingStyle::Delete, {1, 0});
    EXPECT_EQ(stored().size(), 3u) << "a deletion waits for the next store";
    // Two different buttons: this one ends editing, the next one leaves the list. Storage is
    // checked again only after both.
    driver->tap("remindersDoneEditing");
    driver->advance(1);
    driver->tap("remindersDone");
    waitForRuns();
    EXPECT_EQ(stored().size(), 2u);
    // The 15:00 and 20:00 reminders remain, and the first of them is off.
    EXPECT_EQ(pendingTimes(), (std::vector<std::string>{"20:00"}));
    EXPECT_FALSE(top<MoodRemindersViewController>());
}

// A deletion stored when another screen opens from the list is rescheduled too: it would keep firing.
TEST_F(MoodRemindersScreenTest, ADeletionStoredOnOpeningTheMessageEditorStopsFiring) {
    launch(helsinki(2025, 6, 10, 12));
    waitForRuns();
    auto list = openList();
    ASSERT_TRUE(list);
    driver->tap("remindersEdit");
    driver->advance(1);
    // Row 2 is the 20:00 reminder, the only one switched on. Storing the shorter array without
    // rescheduling would leave its request pending.
    list->commitEditingStyle(*list->alarmTable(), ui::TableViewCellEditingStyle::Delete, {1, 2});
    driver->tap("reminderMessageRow");
    waitForRuns();
    ASSERT_TRUE(top<MoodNotificationTextEditViewController>());
    EXPECT_EQ(stored().size(), 2u);
    // The two reminders left are both off, so nothing may be pending.
    EXPECT_TRUE(pendingTimes().empty());
    driver->tap("reminderMessageBack");
    driver->advance(1);
    EXPECT_EQ(rowText(0), "10:00");
    EXPECT_EQ(rowText(1), "15:00");
    // Looked up with findIfAny because the row is expected to be absent.
    EXPECT_FALSE(driver->findIfAny("reminderRow2"));
}

TEST_F(MoodRemindersScreenTest, TheMessageIsStoredAsTypedAndReturnReschedulesAndLeaves) {
    launch(helsinki(2025, 6, 10, 12));
    waitForRuns();
    ASSERT_TRUE(openList());
    driver->tap("reminderMessageRow");
    driver->advance(1);
    auto editor = top<MoodNotificationTextEditViewController>();
    ASSERT_TRUE(editor);
    auto settings = MoodUserDefaultsOperator::sharedOperator();
    const std::string global = foundation::localizedString("How are you feeling right now?");
    EXPECT_EQ(editor->textView()->text(), global);
    // Taken before any editing. The same identifier after Back shows that the request was not
    // replaced.
    const auto identifiers = services::UserNotificationCenter::current()->pendingNotificationRequests();

    // One deletion for each UTF-16 unit of the default text, which empties the field.
    driver->deleteBackward(static_cast<int>(foundation::utf16Length(global)));
    // The stored value is an empty string, not an absent one, and the default text does not come
    // back in its place.
    EXPECT_EQ(settings->remindersText(), std::string()) << "an emptied text is stored as it is";
    driver->type("Walk?");
    // Checked while the editor is still open: typing stores the text without waiting for Back or
    // Return.
    EXPECT_EQ(settings->remindersText(), std::string("Walk?"));
    driver->tap("reminderMessageBack");
    waitForRuns();
    EXPECT_FALSE(top<MoodNotificationTextEditViewController>());
    ASSERT_EQ(services::UserNotificationCenter::current()->pendingNotificationRequests().size(), 1u);
    EXPECT_EQ(services::UserNotificationCenter::current()->pendingNotificationRequests()[0].identifier,
              identifiers[0].identifier) << "Back only leaves";

    driver->tap("reminderMessageRow");
    driver->advance(1);
    // The editor reopens with "Walk?", so this is added at its end and gives "Walk? Now".
    driver->type(" Now");
    driver->pressKey("Return");
    waitForRuns();
    EXPECT_EQ(settings->remindersText(), std::string("Walk? Now")) << "Return inserts no line break";
    EXPECT_FALSE(top<MoodNotificationTextEditViewController>());
    const auto pending = services::UserNotificationCenter::current()->pendingNotificationRequests();
    ASSERT_EQ(pending.size(), 1u);
    // The new text in the pending request proves that Return rescheduled, where Back had kept the
    // old request.
    EXPECT_EQ(pending[0].content.body, "Walk? Now");
}

TEST_F(MoodRemindersScreenTest, Screenshots) {
    for (const std::string profile : {"iphone12pro", "iphonese"}) {
        SCOPED_TRACE(profile);
        launch(helsinki(2025, 6, 10, 12), profile);
        Array alarms;
        // Three one-time reminders in the older "date" form, with the times and switches that the
        // first test finds after launch.
        for (auto [hour, on] : {std::pair{10, false}, {15, false}, {20, true}}) {
            alarms.push_back(Value(Dictionary{{"date", Value(helsinki(2025, 6, 10, hour))}, {"on", Value(on)}}));
        }
        Dictionary periodic;
        // A periodic reminder in the newer form, so the picture shows both kinds of row. It has an
        // end time, and its row reads as a range.
        periodic["on"] = Value(true);
        periodic["isPeriodic"] = Value(1);
        periodic["isRandom"] = Value(0);
        periodic["timeFrom"] = Value(helsinki(2025, 6, 10, 9, 30));
        periodic["timeTo"] = Value(helsinki(2025, 6, 10, 17, 15));
        periodic["reminderCount"] = Value(3);
        alarms.push_back(Value(periodic));
        // Stored before the list is opened, so that the list shows these four instead of the
        // launch defaults.
        MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(alarms);
        waitForRuns();
        ASSERT_TRUE(openList());
        EXPECT_EQ(rowText(3), "09:30 - 17:15");
        driver->writeScreenshot(testsupport::artifactPath("Reminders-list-" + profile + ".png"));
        driver->tap("reminderMessageRow");
        driver->advance(1);
        driver->writeScreenshot(testsupport::artifactPath("Reminders-message-" + profile + ".png"));
    }
}

TEST(MoodRemindersOrderTest, OneTimeFirstEachByItsWholeStartDateStable) {
    testsupport::ScopedCalendarSettings zone("Europe/Helsinki", "en_GB");
    // Builds one stored alarm. A one-time alarm gets no isPeriodic key at all, and "date" is added
    // only when given, so both start keys can be present together. The tag in reminderText
    // identifies the alarm after sorting.
    auto make = [](bool periodic, std::optional<foundation::Date> date, foundation::Date from, const char* tag) {
        Dictionary d;
        if (periodic) d["isPeriodic"] = Value(1);
        if (date) d["date"] = Value(*date);
        d["timeFrom"] = Value(from);
        d["reminderText"] = Value(tag);
        return Value(d);
    };
    // "date wins" starts on 1 June at 23:00, ahead of 2 June at 06:00 although its clock time is
    // later. The periodic alarm with a January "date" is placed by its timeFrom, 06:00, just
    // before the one at 07:00. The two equal alarms keep their stored order, and the bare number 3
    // is dropped, so six items give five.
    const Array stored = {
        make(true, std::nullopt, helsinki(2025, 6, 1, 7), "periodic early"),
        make(false, std::nullopt, helsinki(2025, 6, 2, 6), "later day, earlier time"),
        make(false, helsinki(2025, 6, 1, 23), helsinki(2025, 5, 1, 1), "date wins"),
        Value(3),
        make(false, std::nullopt, helsinki(2025, 6, 2, 6), "equal keeps its place"),
        make(true, helsinki(2025, 1, 1, 1), helsinki(2025, 6, 1, 6), "periodic by timeFrom"),
    };
    std::vector<std::string> order;
    for (const auto& item : MoodRemindersViewController::sortedAlarms(stored)) order.push_back(item["reminderText"].stringOr(""));
    EXPECT_EQ(order, (std::vector<std::string>{"date wins", "later day, earlier time", "equal keeps its place",
                                               "periodic by timeFrom", "periodic early"}));
}

}  // namespace
