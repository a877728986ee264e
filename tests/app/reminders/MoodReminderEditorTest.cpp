/*
 * Drives the reminder editor and its sound picker through taps and typing, then compares what the
 * screen shows, what the reminders array holds and what is pending in the notification centre. The
 * behaviour tests start with openEditingList, which relaunches the diary and walks to the list in
 * editing mode, and reach a row with openRow. After a Save they call waitForRuns, because
 * scheduling finishes on another queue and the pending requests may be stale until then. A test
 * that stores no alarms works on the three launch defaults at 10:00, 15:00 and 20:00, of which
 * just the last is on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/reminders/MoodReminderSoundViewController.h"
#include "app/reminders/MoodReminderViewController.h"
#include "app/reminders/MoodRemindersViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/reminders/ReminderTestSupport.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/ScreenTestReset.h"

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using remindertest::helsinki;

class MoodReminderEditorTest : public HeadlessDiaryTest {
protected:
    // The settings hub is a navigation stack presented over the diary's own. The cast gives null
    // when nothing, or another kind of controller, is presented there.
    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    // Null when the hub is closed or another kind of screen is on top, so a test can also use it
    // to show that the editor has gone.
    template <class T>
    std::shared_ptr<T> top() {
        auto stack = hubStack();
        return stack ? std::dynamic_pointer_cast<T>(stack->topViewController()) : nullptr;
    }
    // Work hops between the background queue and the main loop, so one pass may not be enough:
    // sync waits for what is queued in the background, runUntilIdle handles what that posted, and
    // the round repeats until the main loop had nothing to do, 20 times at most. The last advance
    // gives screen transitions time to end.
    void waitForRuns() {
        for (int i = 0; i < 20; ++i) {
            MoodAppDelegate::backgroundQueue()->sync([] {});
            if (driver->runUntilIdle() == 0) break;
        }
        driver->advance(2);
    }
    // Launched on 10 June 2025, noon, with `alarms` stored (none: the launch defaults), on the list in
    // editing mode.
    std::shared_ptr<MoodRemindersViewController> openEditingList(const std::optional<Array>& alarms = std::nullopt) {
        launch(helsinki(2025, 6, 10, 12));
        // Stored after the launch, so these replace whatever array the launch left. The wait then
        // lets runs already asked for finish before the list opens.
        if (alarms) MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(*alarms);
        waitForRuns();
        driver->tap("settingsButton");
        driver->advance(1);
        driver->tap(kRemindersRow);
        driver->advance(1);
        driver->tap("remindersEdit");
        driver->advance(1);
        return top<MoodRemindersViewController>();
    }
    std::shared_ptr<MoodReminderViewController> openRow(size_t row) {
        driver->tap("reminderRow" + std::to_string(row));
        driver->advance(1);
        return top<MoodReminderViewController>();
    }
    // Sorted so that tests needn't depend on the order of the requests; clockTime pads the hour,
    // so sorting the texts sorts the times. A trigger without an hour or minute is read as -1 and
    // can't pass for midnight.
    std::vector<std::string> pendingTimes() {
        std::vector<std::string> times;
        for (const auto& request : services::UserNotificationCenter::current()->pendingNotificationRequests()) {
            const auto& parts = request.trigger.dateComponents();
            times.push_back(remindertest::clockTime(parts.hour.value_or(-1), parts.minute.value_or(-1)));
        }
        std::sort(times.begin(), times.end());
        return times;
    }
    // A missing label gives a marker text, so it can't be mistaken for a label that is empty.
    std::string text(const std::string& name) {
        auto label = std::dynamic_pointer_cast<ui::Label>(driver->find(name));
        return label ? label->text() : "<none>";
    }
    Array stored() { return MoodUserDefaultsOperator::sharedOperator()->remindersAlarms().value_or(Array{}); }
    // A file that can't be opened gives an empty string, so check for that before comparing two
    // readings: two missing files would look equal. Binary mode keeps line ends as they are.
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The two flags are integers and `on` is a bool, the types the editor's Save writes too. The
    // dates lie on 1 June, before the launch day, since a reminder uses their time of day.
    static Value periodic(int fromHour, int fromMinute, int toHour, int toMinute, int64_t count, bool random = false) {
        Dictionary d;
        d["on"] = Value(true);
        d["isPeriodic"] = Value(1);
        d["isRandom"] = Value(random ? 1 : 0);
        d["timeFrom"] = Value(helsinki(2025, 6, 1, fromHour, fromMinute));
        d["timeTo"] = Value(helsinki(2025, 6, 1, toHour, toMinute));
        d["reminderCount"] = Value(count);
        return Value(d);
    }

    // Built with the fixture, before SetUp, and destroyed after TearDown, so the launches and
    // label texts of a test share one zone and the 24-hour clock.
    testsupport::ScopedCalendarSettings zone{"Europe/Helsinki", "en_GB"};
};

TEST_F(MoodReminderEditorTest, AddThenSaveAppendsTheDefaultReminderKeyByKeyAndSchedulesIt) {
    ASSERT_TRUE(openEditingList());
    driver->tap("remindersAdd");
    driver->advance(1);
    auto editor = top<MoodReminderViewController>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->timePicker()->date(), helsinki(2025, 6, 10, 10)) << "the picker shows 10:00";
    EXPECT_TRUE(editor->isPanelShown()) << "a one-time reminder keeps the panel on screen";
    EXPECT_EQ(text("reminderSoundValue"), "Default");
    driver->tap("reminderSave");
    waitForRuns();
    EXPECT_FALSE(top<MoodReminderViewController>());

    const auto alarms = stored();
    ASSERT_EQ(alarms.size(), 4u);
    const Value& added = alarms[3];
    ASSERT_TRUE(added.asDictionary());
    // Nine keys, checked one by one below; the size rules out a tenth, such as the `date` that the
    // launch defaults carry.
    EXPECT_EQ(added.asDictionary()->size(), 9u);
    EXPECT_TRUE(added["on"].isBool());
    EXPECT_TRUE(added["on"].boolOr(false));
    for (const char* key : {"isPeriodic", "isRandom"}) {
        EXPECT_TRUE(added[key].isInteger()) << key;
        EXPECT_EQ(added[key].integerOr(-1), 0) << key;
    }
    EXPECT_TRUE(added["reminderCount"].isInteger());
    EXPECT_EQ(added["reminderCount"].integerOr(-1), 1);
    EXPECT_EQ(added["timeFrom"].dateValue(), helsinki(2025, 6, 10, 10));
    EXPECT_EQ(added["timeTo"].dateValue(), helsinki(2025, 6, 10, 18));
    EXPECT_EQ(added["kSoundFilenameKey"].stringOr(""), "Default.mp3");
    EXPECT_EQ(added["reminderText"].stringOr("-"), "");
    EXPECT_EQ(added["templateText"].stringOr("-"), "");
    // The new reminder's 10:00 and the 20:00 default. The default at 10:00 is off and adds
    // nothing.
    EXPECT_EQ(pendingTimes(), (std::vector<std::string>{"10:00", "20:00"}));
    EXPECT_EQ(text("reminderRow0"), "10:00");
    EXPECT_EQ(text("reminderRow1"), "10:00") << "the new one sorts by its whole date, after the first default";
}

// The row's index is its place in the array the list has just stored (display order), whatever dates the
// others carry; saving switches the reminder on; a one-time reminder opened gets the window's end at 18:00.
TEST_F(MoodReminderEditorTest, EditingARowReplacesExactlyThatElementSwitchedOnAndPeriodicToSixPm) {
    ASSERT_TRUE(openEditingList());
    const auto before = stored();
    auto editor = openRow(1);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->reminder()->timeTo(), helsinki(2025, 6, 10, 18));
    driver->tap("reminderPeriodicSwitch");
    driver->advance(1);
    EXPECT_FALSE(editor->isPanelShown());
    EXPECT_EQ(text("reminderFromValue"), "15:00");
    EXPECT_EQ(text("reminderToValue"), "18:00");
    EXPECT_EQ(text("reminderCountValue"), "1");
    driver->tap("reminderSave");
    waitForRuns();
    const auto after = stored();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]) << "the others as the list stored them";
    const Value& edited = after[1];
    ASSERT_TRUE(edited.asDictionary());
    EXPECT_TRUE(edited["on"].boolOr(false));
    EXPECT_EQ(edited["isPeriodic"].integerOr(0), 1);
    // Saving writes the time as `timeFrom` and drops `date`. Were both kept, `date` would win when
    // the reminder is scheduled.
    EXPECT_FALSE(edited.asDictionary()->contains("date"));
    EXPECT_EQ(edited["timeFrom"].dateValue(), helsinki(2025, 6, 10, 15));
    EXPECT_EQ(edited["timeTo"].dateValue(), helsinki(2025, 6, 10, 18));
    EXPECT_FALSE(edited.asDictionary()->contains("randomReminder"));
    EXPECT_EQ(after[2]["date"].dateValue(), helsinki(2025, 6, 10, 20));
    // A count of 1 fires at the window's start, 15:00, and not at its end.
    EXPECT_EQ(pendingTimes(), (std::vector<std::string>{"15:00", "20:00"}));
}

// The stored count is brought into 1 to 100 when the editor opens, so the stepper and the label
// already show what Save will write: 250 becomes 100, -3 and 0 become 1, and 7 stays.
TEST_F(MoodReminderEditorTest, CountsOutOfRangeShowAndSaveWithinOneToAHundred) {
    struct Case {
        int64_t stored;
        int64_t shown;
    } cases[] = {{250, 100}, {-3, 1}, {0, 1}, {7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(openEditingList(Array{periodic(9, 0, 17, 0, c.stored)}));
        auto editor = openRow(0);
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->stepper()->value(), static_cast<double>(c.shown));
        EXPECT_EQ(text("reminderCountValue"), std::to_string(c.shown));
        driver->tap("reminderSave");
        waitForRuns();
        EXPECT_EQ(stored()[0]["reminderCount"].integerOr(-1), c.shown);
    }
}

TEST_F(MoodReminderEditorTest, EveryRandomSaveDrawsAfreshInsideTheWindow) {
    ASSERT_TRUE(openEditingList(Array{periodic(9, 0, 17, 0, 4, true)}));
    std::vector<Value> draws;
    for (int save = 0; save < 2; ++save) {
        // The four numbers fall into slots of 6300 s that start at 9:30, 11:15, 13:00 and 14:45.
        // Just the first differs between the saves: 0 puts the first shot at 9:30, 3000 puts it at
        // 10:20. The second shot, at 11:16:40, is more than 30 minutes after either, so nothing is
        // pushed and the two arrays must differ.
        remindertest::ScriptedRandom random({static_cast<uint32_t>(save * 3000), 100, 2000, 6000});
        ASSERT_TRUE(openRow(0));
        driver->tap("reminderSave");
        waitForRuns();
        // Kept in a variable because the pointers below reach into it.
        const Array alarms = stored();
        const auto* description = alarms[0]["randomReminder"].asDictionary();
        ASSERT_TRUE(description);
        const auto* shots = description->get("shotArray").asArray();
        ASSERT_TRUE(shots);
        EXPECT_EQ(shots->size(), 4u);
        for (const auto& shot : *shots) {
            const auto fire = shot["fireDate"].dateValue();
            // The shots carry the day of the stored window, 1 June, although the save happens on
            // the 10th. The window's end is excluded.
            EXPECT_GE(fire, helsinki(2025, 6, 1, 9));
            EXPECT_LT(fire, helsinki(2025, 6, 1, 17));
        }
        draws.push_back(description->get("shotArray"));
    }
    EXPECT_NE(draws[0], draws[1]);
    EXPECT_EQ(pendingTimes().size(), 4u);
}

// A pick changes the editor's reminder, not the stored array, and Cancel must leave it so.
// Comparing the file's bytes also catches a rewrite that merely adds a key or changes the order.
TEST_F(MoodReminderEditorTest, CancelAfterASoundPickLeavesTheSettingsFileByteIdentical) {
    ASSERT_TRUE(openEditingList());
    auto editor = openRow(2);
    ASSERT_TRUE(editor);
    const std::string path = foundation::UserDefaults::standardPath();
    // Flushed before both readings, otherwise a write still held in memory would go unnoticed.
    foundation::UserDefaults::standard()->synchronize();
    const std::string before = fileBytes(path);
    ASSERT_FALSE(before.empty());
    driver->tap("reminderSoundButton");
    driver->advance(1);
    auto picker = top<MoodReminderSoundViewController>();
    ASSERT_TRUE(picker);
    // This default has no sound key, which the picker shows as row 0, the default sound.
    EXPECT_EQ(picker->selectedIndex(), 0);
    driver->tap("soundButton12");
    EXPECT_EQ(editor->reminder()->soundFilename(), std::string("Click 2.mp3")) << "the pick goes into the reminder";
    driver->tap("soundBack");
    driver->advance(1);
    EXPECT_EQ(text("reminderSoundValue"), "Click 2");
    driver->tap("reminderCancel");
    waitForRuns();
    foundation::UserDefaults::standard()->synchronize();
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(stored()[2].asDictionary()->contains("kSoundFilenameKey"));
}

// Opening the picker is enough to replace a name it doesn't know: "../x.mp3" selects row 0 and the
// reminder gets Default.mp3, while "Gong big.mp3" selects row 5 and keeps its name.
TEST_F(MoodReminderEditorTest, ThePickerChecksTheReminderSoundAndDefaultsAnUnknownName) {
    for (const auto& [name, row] : {std::pair<std::string, int64_t>{"Gong big.mp3", 5}, {"../x.mp3", 0}}) {
        SCOPED_TRACE(name);
        Value alarm = periodic(9, 0, 10, 0, 1);
        alarm.asDictionary()->set("kSoundFilenameKey", Value(name));
        ASSERT_TRUE(openEditingList(Array{alarm}));
        auto editor = openRow(0);
        ASSERT_TRUE(editor);
        driver->tap("reminderSoundButton");
        driver->advance(1);
        auto picker = top<MoodReminderSoundViewController>();
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->selectedIndex(), row);
        for (int64_t i = 0; i < static_cast<int64_t>(picker->rows().size()); ++i)
            EXPECT_EQ(picker->rows()[static_cast<size_t>(i)]->checkboxImageView()->isHidden(), i != row) << i;
        EXPECT_EQ(editor->reminder()->soundFilename(),
                  row == 0 ? std::string("Default.mp3") : name) << "opening already writes the name";
    }
}

// The suggested names sit in the editor's own main-queue child, after the used tags; a chosen row completes
// the word at the cursor and closes the list; the Save stores the template as typed.
TEST_F(MoodReminderEditorTest, TheTemplateCompletesTagsFromTheChildContextAndIsStored) {
    ASSERT_TRUE(openEditingList());
    auto editor = openRow(2);
    ASSERT_TRUE(editor);
    driver->tap("reminderTemplateField");
    driver->advance(1);
    // The word at the cursor is "#wa". The text before it must stay, so a tap on the walk row
    // gives "Out #walk".
    driver->type("Out #wa");
    driver->advance(1);
    ASSERT_FALSE(editor->completionOptions().empty());
    ASSERT_TRUE(editor->childContext());
    EXPECT_EQ(editor->childContext()->concurrencyType(), data::Context::ConcurrencyType::MainQueue);
    EXPECT_EQ(editor->tagTableContainer()->y(), MoodReminderViewController::kCompletionY);
    driver->tap("tagRow-walk");
    driver->advance(1);
    EXPECT_EQ(editor->templateField()->text(), "Out #walk");
    EXPECT_TRUE(editor->completionOptions().empty());
    driver->pressKey("Return");
    driver->advance(1);
    EXPECT_EQ(editor->templateField()->text(), "Out #walk") << "Return ends editing, inserts nothing";
    EXPECT_EQ(editor->scrollView()->contentOffset().y, 0) << "back to the top";
    driver->tap("reminderMessageField");
    driver->advance(1);
    driver->type("Time to move");
    driver->pressKey("Return");
    EXPECT_EQ(editor->messageField()->text(), "Time to move") << "Return ends editing, inserts nothing";
    driver->tap("reminderSave");
    waitForRuns();
    EXPECT_EQ(stored()[2]["templateText"].stringOr(""), "Out #walk");
    EXPECT_EQ(stored()[2]["reminderText"].stringOr(""), "Time to move");
    const auto pending = services::UserNotificationCenter::current()->pendingNotificationRequests();
    // Row 2 is the 20:00 default; the other two are off, so one request is pending.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].content.body, "Time to move");
    EXPECT_EQ(pending[0].content.userInfo.get("template").stringOr(""), "Out #walk");
}

// The main road: the first default made a periodic reminder with its own sound, message and template.
TEST_F(MoodReminderEditorTest, TheFirstDefaultBecomesPeriodicWithSoundMessageAndTemplate) {
    testsupport::DiskAudio audio;
    ASSERT_TRUE(openEditingList());
    EXPECT_EQ(text("reminderRow0"), "10:00");
    auto editor = openRow(0);
    ASSERT_TRUE(editor);
    driver->tap("reminderPeriodicSwitch");
    driver->advance(1);
    // Opens the panel for one end of the window, sets the time and closes it again. The lambda
    // returns void, as ASSERT_TRUE needs; a failure there leaves the lambda but not the test.
    auto pick = [&](const char* row, int hour, int minute) {
        driver->tap(row);
        driver->advance(1);
        ASSERT_TRUE(editor->isPanelShown());
        // A turn of the wheels.
        editor->timePicker()->setDate(helsinki(2025, 6, 10, hour, minute));
        // Sent by hand after the date is set, so that a handler reading the picker finds the new
        // time.
        editor->timePicker()->sendActions(ui::ControlEventValueChanged);
        driver->tap("reminderPickerDone");
        driver->advance(1);
    };
    pick("reminderFromButton", 9, 30);
    pick("reminderToButton", 17, 15);
    EXPECT_EQ(text("reminderFromValue"), "09:30");
    EXPECT_EQ(text("reminderToValue"), "17:15");
    // The taps land 30 points to the right of the stepper's own point, on its plus side; two of
    // them take the count from 1 to 3.
    const auto plus = driver->pointOf(*driver->find("reminderStepper"));
    for (int i = 0; i < 2; ++i) driver->tap(graphics::Point{plus.x + 30, plus.y});
    EXPECT_EQ(text("reminderCountValue"), "3");

    driver->tap("reminderSoundButton");
    driver->advance(1);
    driver->tap("soundButton4");
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&] {
            const auto heard = audio.samples();
            return testsupport::DiskAudio::tone(heard, 0, heard.size(), 660) > 0.02;
        },
        20))
        << "the doorbell is heard";
    driver->tap("soundBack");
    driver->advance(1);
    EXPECT_EQ(text("reminderSoundValue"), "Doorbell");

    driver->tap("reminderMessageField");
    driver->advance(1);
    driver->type("Time for a walk");
    driver->tap("reminderTemplateField");
    driver->advance(1);
    driver->type("#wa");
    driver->advance(1);
    driver->tap("tagRow-walk");
    driver->advance(1);
    driver->tap("reminderSave");
    waitForRuns();
    EXPECT_EQ(text("reminderRow2"), "09:30 - 17:15") << "periodic ones after the one-time ones";
    driver->tap("remindersDoneEditing");
    driver->advance(1);
    driver->tap("remindersDone");
    waitForRuns();

    const auto alarms = stored();
    ASSERT_EQ(alarms.size(), 3u);
    const Value* periodicOne = nullptr;
    // Found by its flag and not by index, since the edited reminder now sorts behind the one-time
    // ones.
    for (const auto& alarm : alarms)
        if (alarm["isPeriodic"].integerOr(0) == 1) periodicOne = &alarm;
    ASSERT_TRUE(periodicOne);
    const Value& p = *periodicOne;
    EXPECT_TRUE(p["on"].isBool() && p["on"].boolOr(false));
    EXPECT_TRUE(p["isPeriodic"].isInteger());
    EXPECT_TRUE(p["isRandom"].isInteger());
    EXPECT_EQ(p["isRandom"].integerOr(-1), 0);
    EXPECT_TRUE(p["reminderCount"].isInteger());
    EXPECT_EQ(p["reminderCount"].integerOr(-1), 3);
    EXPECT_EQ(p["timeFrom"].dateValue(), helsinki(2025, 6, 10, 9, 30));
    EXPECT_EQ(p["timeTo"].dateValue(), helsinki(2025, 6, 10, 17, 15));
    EXPECT_EQ(p["kSoundFilenameKey"].stringOr(""), "Doorbell.mp3");
    EXPECT_EQ(p["reminderText"].stringOr(""), "Time for a walk");
    EXPECT_EQ(p["templateText"].stringOr(""), "#walk");
    EXPECT_FALSE(p.asDictionary()->contains("date"));
    EXPECT_FALSE(p.asDictionary()->contains("randomReminder"));

    // 9:30 to 17:15 is 465 minutes, and a third of that is a step of 155: 9:30, 12:05 and 14:40,
    // with nothing at the window's end. 20:00 is the default that is still on; the loop below
    // skips it because it has no text, sound or template of its own.
    EXPECT_EQ(pendingTimes(), (std::vector<std::string>{"09:30", "12:05", "14:40", "20:00"}));
    for (const auto& request : services::UserNotificationCenter::current()->pendingNotificationRequests()) {
        if (request.trigger.dateComponents().hour == 20) continue;
        EXPECT_EQ(request.content.body, "Time for a walk");
        EXPECT_EQ(request.content.sound, "Doorbell.mp3");
        EXPECT_EQ(request.content.userInfo.get("template").stringOr(""), "#walk");
    }
}

// Writes pictures of the editor and the sound list for two device profiles and compares no pixels;
// the assertions make sure that the editor was reached. One-time reminders sort before periodic
// ones, so the alarm with `date` is row 0 and the window is row 1.
TEST_F(MoodReminderEditorTest, Screenshots) {
    for (const std::string profile : {"iphone12pro", "iphonese"}) {
        SCOPED_TRACE(profile);
        launch(helsinki(2025, 6, 10, 12), profile);
        MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(
            Array{Value(Dictionary{{"date", Value(helsinki(2025, 6, 10, 8, 15))}, {"on", Value(true)}}),
                  periodic(9, 30, 17, 15, 3)});
        waitForRuns();
        driver->tap("settingsButton");
        driver->advance(1);
        driver->tap(kRemindersRow);
        driver->advance(1);
        driver->tap("remindersEdit");
        driver->advance(1);
        ASSERT_TRUE(openRow(0));
        driver->writeScreenshot(testsupport::artifactPath("Reminder-editor-onetime-" + profile + ".png"));
        driver->tap("reminderCancel");
        driver->advance(1);
        ASSERT_TRUE(openRow(1));
        // Brings up the time panel, which a periodic reminder keeps hidden until one of its times
        // is tapped.
        driver->tap("reminderFromButton");
        driver->advance(1);
        driver->writeScreenshot(testsupport::artifactPath("Reminder-editor-periodic-" + profile + ".png"));
        driver->tap("reminderSoundButton");
        driver->advance(1);
        driver->writeScreenshot(testsupport::artifactPath("Reminder-sounds-" + profile + ".png"));
    }
}

}  // namespace
