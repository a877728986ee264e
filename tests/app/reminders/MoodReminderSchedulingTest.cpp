/*
 * Covers scheduling from the stored array to the requests in the notification centre, without the
 * screens. The usual path is to start at a fixed Helsinki time, store an array, call runAndWait,
 * compare the pending or delivered clock times and read the array back, because a run also writes
 * the draws of random reminders into it. For those, scripted numbers pin exact times, a seeded
 * generator tries the rules on difficult windows, and two tests change the array between a draw
 * and its merge. The last test feeds in malformed arrays.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/reminders/MoodReminder.h"
#include "app/reminders/MoodReminderScheduler.h"
#include "platform/foundation/StringsTable.h"
#include "tests/app/reminders/ReminderTestSupport.h"

namespace {

using foundation::Array;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;
using remindertest::helsinki;

// `timeFrom` counts for its time of day. There is no sound, text or template, so a case that uses
// this as it stands also goes through the fallbacks.
Dictionary oneTime(Date at, bool on = true) {
    Dictionary d;
    d["on"] = Value(on);
    d["isPeriodic"] = Value(0);
    d["timeFrom"] = Value(at);
    d["reminderCount"] = Value(1);
    return d;
}

// The time of day in `to` may be earlier than in `from`, which makes a window past midnight. A
// later date in `to` doesn't lengthen the window.
Dictionary periodic(Date from, Date to, int64_t count, bool random = false) {
    Dictionary d;
    d["on"] = Value(true);
    d["isPeriodic"] = Value(1);
    d["isRandom"] = Value(random ? 1 : 0);
    d["timeFrom"] = Value(from);
    d["timeTo"] = Value(to);
    d["reminderCount"] = Value(count);
    return d;
}

Array arrayOf(std::vector<Dictionary> items) {
    Array array;
    for (auto& item : items) array.push_back(Value(std::move(item)));
    return array;
}

class MoodReminderSchedulingTest : public remindertest::ReminderFixture {};

// Each case: what is stored, when the run happens, and the wall-clock times that arrive on the two days after.
TEST_F(MoodReminderSchedulingTest, EveryKindArrivesAtItsTimesDayAfterDay) {
    struct Case {
        const char* name;
        Date run;
        std::function<Array()> alarms;
        std::vector<std::string> times;
    };
    const Date june = helsinki(2025, 6, 10, 12);
    // Periodic times start at `from` and step by the window's length divided by the count, the end
    // excluded: 22:00-02:00 x 2 is 4 hours in steps of 2, so 22:00 and 00:00, listed here in the
    // order of the day. A window of no length gives nothing, even when its two dates are days
    // apart, and a count of 0 acts as 1.
    const std::vector<Case> cases = {
        {"launch defaults", june,
         [] {
             Array defaults;
             for (auto [hour, on] : {std::pair{10, false}, {15, false}, {20, true}}) {
                 Dictionary d;
                 d["date"] = Value(helsinki(2025, 6, 10, hour));
                 d["on"] = Value(on);
                 defaults.push_back(Value(d));
             }
             return defaults;
         },
         {"20:00"}},
        {"date wins over timeFrom", june,
         [] {
             auto d = oneTime(helsinki(2025, 6, 1, 21, 40));
             // 08:15 must come out, although `timeFrom` says 21:40.
             d["date"] = Value(helsinki(2025, 5, 3, 8, 15));
             return arrayOf({d});
         },
         {"08:15"}},
        {"9:30-17:15 x 3", june,
         [] { return arrayOf({periodic(helsinki(2025, 6, 1, 9, 30), helsinki(2025, 6, 1, 17, 15), 3)}); },
         {"09:30", "12:05", "14:40"}},
        {"22:00-02:00 x 2", june,
         [] { return arrayOf({periodic(helsinki(2025, 6, 1, 22), helsinki(2025, 6, 1, 2), 2)}); },
         {"00:00", "22:00"}},
        {"10:00-10:00", june,
         [] { return arrayOf({periodic(helsinki(2025, 6, 1, 10), helsinki(2025, 6, 3, 10), 4)}); }, {}},
        {"count 0", june, [] { return arrayOf({periodic(helsinki(2025, 6, 1, 9), helsinki(2025, 6, 1, 17), 0)}); },
         {"09:00"}},
        {"count 1", june, [] { return arrayOf({periodic(helsinki(2025, 6, 1, 9), helsinki(2025, 6, 1, 17), 1)}); },
         {"09:00"}},
        // The days after a daylight-saving change keep the hours the window asks for.
        {"1:00-5:00 x 4 run on the spring change", helsinki(2025, 3, 30, 0, 30),
         [] { return arrayOf({periodic(helsinki(2025, 3, 1, 1), helsinki(2025, 3, 1, 5), 4)}); },
         {"01:00", "02:00", "03:00", "04:00"}},
        {"1:00-5:00 x 4 run on the autumn change", helsinki(2025, 10, 26, 0, 30),
         [] { return arrayOf({periodic(helsinki(2025, 10, 1, 1), helsinki(2025, 10, 1, 5), 4)}); },
         {"01:00", "02:00", "03:00", "04:00"}},
        {"disabled", june,
         [] { return arrayOf({oneTime(helsinki(2025, 6, 1, 9), false),
                              [] { auto d = periodic(helsinki(2025, 6, 1, 9), helsinki(2025, 6, 1, 17), 3);
                                   d["on"] = Value(false); return d; }()}); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.run);
        settings()->setRemindersText(std::string("How is it?"));
        store(c.alarms());
        const auto before = stored();
        runAndWait();
        const auto calendar = foundation::Calendar::current();
        // Stepped by calendar days, as 30 March 2025 has 23 hours in Helsinki and 26 October has
        // 25: adding 86400 s to midnight would miss the next midnight.
        const auto dayAfter = calendar.dateByAdding(foundation::CalendarUnit::Day, 1, calendar.startOfDay(c.run)).value();
        EXPECT_EQ(deliveredOver(dayAfter), c.times);
        EXPECT_EQ(deliveredOver(calendar.dateByAdding(foundation::CalendarUnit::Day, 1, dayAfter).value()), c.times);
        EXPECT_EQ(stored(), before) << "a run without random reminders stores nothing";
        for (const auto& request : center()->pendingNotificationRequests()) {
            // These reminders have no content of their own, so the text is the global one, the
            // template an empty string and the sound the default.
            EXPECT_EQ(request.content.body, "How is it?");
            EXPECT_EQ(request.content.badge, 1);
            EXPECT_EQ(request.content.userInfo, Dictionary({{"template", Value("")}}));
            EXPECT_EQ(request.content.sound, "Default.mp3");
            EXPECT_TRUE(request.trigger.repeats());
            EXPECT_EQ(request.trigger.timeZone()->name(), "Europe/Helsinki");
        }
    }
}

// Checks where a request's content comes from: a reminder's own values win, an empty text falls
// back to the global one, an integer `sound` of 6 with no file name gives Rooster.mp3, and an
// unknown file name gives the default. The indexes below rely on the requests coming in the order
// of the array.
TEST_F(MoodReminderSchedulingTest, TextsTemplatesAndSoundsOfARequest) {
    start(helsinki(2025, 6, 10, 12));
    settings()->setRemindersText(std::string("Global"));
    auto own = oneTime(helsinki(2025, 6, 1, 9));
    own["reminderText"] = Value("Walk?");
    own["templateText"] = Value("#walk ");
    own["kSoundFilenameKey"] = Value("Gong big.mp3");
    auto empty = oneTime(helsinki(2025, 6, 1, 10));
    empty["reminderText"] = Value("");
    empty["templateText"] = Value("");
    empty["kSoundFilenameKey"] = Value("Default.mp3");
    auto older = oneTime(helsinki(2025, 6, 1, 11));
    older["sound"] = Value(6);
    auto outside = oneTime(helsinki(2025, 6, 1, 12));
    outside["kSoundFilenameKey"] = Value("../../x.mp3");
    store(arrayOf({own, empty, older, outside}));
    runAndWait();
    const auto pending = center()->pendingNotificationRequests();
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_EQ(pending[0].content.body, "Walk?");
    EXPECT_EQ(pending[0].content.userInfo.get("template").stringValue(), "#walk ");
    EXPECT_EQ(pending[0].content.sound, "Gong big.mp3");
    EXPECT_EQ(pending[1].content.body, "Global");
    EXPECT_EQ(pending[1].content.userInfo.get("template").stringValue(), "");
    EXPECT_EQ(pending[1].content.sound, services::kDefaultNotificationSoundName);
    EXPECT_EQ(pending[2].content.sound, "Rooster.mp3");
    EXPECT_EQ(pending[3].content.sound, "Default.mp3") << "a name outside the reminder sounds never reaches a request";
    std::set<std::string> identifiers;
    for (const auto& request : pending) identifiers.insert(request.identifier);
    // A response names its notification by identifier, so four reminders need four different ones.
    EXPECT_EQ(identifiers.size(), 4u);
}

TEST_F(MoodReminderSchedulingTest, ADeniedCentreKeepsNothingPending) {
    start(helsinki(2025, 6, 10, 12));
    center()->setAuthorizationAnswer(false);
    // The answer is set before it is asked for, and drain lets the refusal arrive before the run.
    center()->requestAuthorization(services::AuthorizationOptionAlert);
    drain();
    store(arrayOf({oneTime(helsinki(2025, 6, 1, 13)), periodic(helsinki(2025, 6, 1, 9), helsinki(2025, 6, 1, 17), 3)}));
    runAndWait();
    EXPECT_TRUE(center()->pendingNotificationRequests().empty());
    // 11 June is a whole day on which both reminders would have fired, had anything been pending.
    EXPECT_TRUE(deliveredOver(helsinki(2025, 6, 11, 0)).empty());
}

TEST_F(MoodReminderSchedulingTest, ScriptedDrawsFallIntoTheSlotsThirtyMinutesApart) {
    // 9:00-17:00 x 4: margin 1800 s, slots of 6300 s from 9:30, 11:15, 13:00 and 14:45. The third draw lands
    // 101 s after the second shot, so it is pushed to 30 minutes after it.
    remindertest::ScriptedRandom random({0, 6299, 100, 3000});
    start(helsinki(2025, 6, 10, 8));
    store(arrayOf({periodic(helsinki(2025, 6, 10, 9), helsinki(2025, 6, 10, 17), 4, true)}));
    runAndWait();
    // 9:30 + 0 s is 9:30; 11:15 + 6299 s is 12:59:59; 13:00 + 100 s is 13:01:40, too close, so it
    // becomes 13:29:59; 14:45 + 3000 s is 15:35. The clock times drop the seconds, hence 12:59 and
    // 13:29.
    const std::vector<std::string> expected = {"09:30", "12:59", "13:29", "15:35"};
    EXPECT_EQ(pendingTimes(), expected);
    EXPECT_EQ(deliveredOver(helsinki(2025, 6, 10, 0)), expected);
    EXPECT_EQ(deliveredOver(helsinki(2025, 6, 11, 0)), expected);

    const auto alarms = stored();
    ASSERT_EQ(alarms.size(), 1u);
    const auto& description = alarms[0]["randomReminder"];
    ASSERT_TRUE(description.isDictionary());
    EXPECT_EQ(description.asDictionary()->keys(),
              (std::vector<std::string>{"fromTime", "toTime", "dateAfterWhichRandomizingPossible", "repeatCount",
                                        "shotArray"}));
    EXPECT_EQ(description["fromTime"].dateValue(), helsinki(2025, 6, 10, 9));
    EXPECT_EQ(description["toTime"].dateValue(), helsinki(2025, 6, 10, 17));
    // The redraw moment is the end of the window; until then the stored shots are used again.
    EXPECT_EQ(description["dateAfterWhichRandomizingPossible"].dateValue(), helsinki(2025, 6, 10, 17));
    EXPECT_TRUE(description["repeatCount"].isInteger());
    EXPECT_EQ(description["repeatCount"].integerValue(), 4);
    const auto* shots = description["shotArray"].asArray();
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 4u);
    EXPECT_EQ((*shots)[0]["fireDate"].dateValue(), helsinki(2025, 6, 10, 9, 30));
    EXPECT_EQ((*shots)[1]["fireDate"].dateValue(), helsinki(2025, 6, 10, 12, 59, 59));
    EXPECT_EQ((*shots)[2]["fireDate"].dateValue(), helsinki(2025, 6, 10, 13, 29, 59));
    EXPECT_EQ((*shots)[3]["fireDate"].dateValue(), helsinki(2025, 6, 10, 15, 35));
}

TEST_F(MoodReminderSchedulingTest, DrawsStayBeforeTheRedrawMomentAndAreRedrawnAfterIt) {
    // The window of 10800 s has a margin of 900 s, so its three slots of 3000 s start at 9:15,
    // 10:05 and 10:55. A draw of 0 puts the shot at the start of its slot.
    remindertest::ScriptedRandom random({0, 0, 0});
    start(helsinki(2025, 6, 10, 8));
    store(arrayOf({periodic(helsinki(2025, 6, 10, 9), helsinki(2025, 6, 10, 12), 3, true)}));
    runAndWait();
    const auto drawn = stored();
    const auto first = pendingTimes();
    EXPECT_EQ(first, (std::vector<std::string>{"09:15", "10:05", "10:55"}));

    time->clock().advanceTo(helsinki(2025, 6, 10, 11, 59));
    runAndWait();
    EXPECT_EQ(stored(), drawn) << "before the redraw moment nothing is drawn or stored";
    EXPECT_EQ(pendingTimes(), first);

    time->clock().advanceTo(helsinki(2025, 6, 10, 12, 0, 1));
    // 3599 is beyond a slot of 3000 s and wraps to 599 s, so the shots land 9 minutes 59 seconds
    // into their slots: 9:24:59, 10:14:59 and 11:04:59. The position goes back to 0 so that the
    // new script is read from its start.
    random.script = {3599, 3599, 3599};
    random.next = 0;
    runAndWait();
    const auto redrawn = stored();
    EXPECT_NE(redrawn, drawn);
    // A redraw keeps the fresh draw's rules: slots, spacing, order, inside the window.
    EXPECT_EQ(pendingTimes(), (std::vector<std::string>{"09:24", "10:14", "11:04"}));
    // The redraw moment stays at the end of the stored window, even though this redraw happens
    // just after it.
    EXPECT_EQ(redrawn[0]["randomReminder"]["dateAfterWhichRandomizingPossible"].dateValue(),
              helsinki(2025, 6, 10, 12));
}

// Many draws of the sources' own numbers (a fixed seed) on the windows that strain the rules.
TEST(MoodRandomReminderDrawTest, ThousandDrawsStayInsideAscendingSpacedAndAtMostTheCount) {
    // A plain TEST has no fixture, so it sets the zone itself, before the current calendar is
    // fetched.
    testsupport::ScopedCalendarSettings zone("Europe/Helsinki", "en_GB");
    const auto calendar = foundation::Calendar::current();
    // The standard fixes the sequence of mt19937 for a given seed, so a failing draw comes back on
    // the next run.
    std::mt19937 engine(20250330);
    const MoodRandomDraw draw = [&engine] { return static_cast<uint32_t>(engine()); };
    // `end` is where the window closes once `to` has given its time of day: Monday 9:00 to
    // Thursday 11:00 ends on Monday, 23:00-01:00 on the next day. `most` is how many shots 1800 s
    // apart fit before it, up to the count: 9:00-10:00 has room at 9:00 and 9:30 but not at 10:00,
    // so 2 of 5.
    struct Window {
        const char* name;
        Date from, to, end;
        uint64_t count;
        size_t most;
    };
    // On the spring change the clock skips from 3:00 to 4:00, so 02:00-05:00 lasts 7200 s, just
    // enough for 4 shots. On the autumn change the same window lasts 4 hours.
    const std::vector<Window> windows = {
        {"9:00-10:00 x 5", helsinki(2025, 6, 2, 9), helsinki(2025, 6, 2, 10), helsinki(2025, 6, 2, 10), 5, 2},
        {"9:00-9:00", helsinki(2025, 6, 2, 9), helsinki(2025, 6, 4, 9), helsinki(2025, 6, 2, 9), 4, 0},
        {"23:00-01:00 x 3", helsinki(2025, 6, 2, 23), helsinki(2025, 6, 2, 1), helsinki(2025, 6, 3, 1), 3, 3},
        {"02:00-05:00 x 4, spring change", helsinki(2025, 3, 30, 2), helsinki(2025, 3, 30, 5),
         helsinki(2025, 3, 30, 5), 4, 4},
        {"02:00-05:00 x 4, autumn change", helsinki(2025, 10, 26, 2), helsinki(2025, 10, 26, 5),
         helsinki(2025, 10, 26, 5), 4, 4},
        {"Monday 9:00 to Thursday 11:00 x 3", helsinki(2025, 6, 2, 9), helsinki(2025, 6, 5, 11),
         helsinki(2025, 6, 2, 11), 3, 3},
        {"count 0", helsinki(2025, 6, 2, 9), helsinki(2025, 6, 2, 17), helsinki(2025, 6, 2, 17), 0, 0},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        // The largest number of shots seen. Without it, a reminder that drew nothing would pass
        // the checks in the loop.
        size_t most = 0;
        for (int i = 0; i < 1000; ++i) {
            MoodRandomReminder reminder;
            reminder.setFromTime(w.from, w.to, w.from, calendar);
            reminder.setRepeatCount(w.count);
            reminder.recreateRandomShots(calendar, draw);
            EXPECT_EQ(reminder.toTime(), w.end);
            const auto& shots = reminder.randomReminderShots();
            ASSERT_LE(shots.size(), w.most);
            most = std::max(most, shots.size());
            for (size_t k = 0; k < shots.size(); ++k) {
                // A shot may fall on the window's start but not on its end. The spacing is
                // measured in elapsed seconds, so a clock change can't shorten it.
                ASSERT_GE(shots[k].fireDate(), w.from);
                ASSERT_LT(shots[k].fireDate(), w.end);
                if (k > 0) {
                    ASSERT_GE(shots[k].fireDate().timeIntervalSince(shots[k - 1].fireDate()), 1800);
                }
            }
        }
        EXPECT_EQ(most, w.most) << "the count is reached where it fits";
    }
}

TEST_F(MoodReminderSchedulingTest, RandomTimesSurviveARelaunch) {
    start(helsinki(2025, 6, 10, 7));
    store(arrayOf({periodic(helsinki(2025, 6, 1, 9), helsinki(2025, 6, 1, 17), 5, true),
                   oneTime(helsinki(2025, 6, 1, 20))}));
    runAndWait();
    const auto drawn = stored();
    const auto times = pendingTimes();
    // Five random shots and the one-time reminder at 20:00.
    ASSERT_EQ(times.size(), 6u);

    // Another process: the settings read back from the file, an empty notification centre.
    drain();
    testsupport::resetAppServices();
    // 8:30 is before the day's window opens, so the second launch must take the stored shots; a
    // fresh draw would be likely to change both the array and the times.
    start(helsinki(2025, 6, 10, 8, 30));
    runAndWait();
    EXPECT_EQ(stored(), drawn);
    EXPECT_EQ(pendingTimes(), times);
}

// A run that has read the array is held before its merge while the list switches a reminder off and the
// editor saves another, each asking for a run that comes after the merge: both changes stay, the draw lands in
// its unchanged element, and what is pending (the last run's) matches what is stored.
TEST_F(MoodReminderSchedulingTest, ARunMergesItsDrawsIntoTheArrayAsItIsThen) {
    remindertest::ScriptedRandom random;
    start(helsinki(2025, 6, 10, 7));
    store(arrayOf({oneTime(helsinki(2025, 6, 1, 8)), oneTime(helsinki(2025, 6, 1, 9)),
                   periodic(helsinki(2025, 6, 1, 10), helsinki(2025, 6, 1, 16), 3, true)}));
    delegate->rescheduleReminders(false);
    MoodAppDelegate::backgroundQueue()->sync([] {});  // read and planned; its main-queue blocks wait
    std::promise<void> release;
    // Holds the background queue so that the two runs asked for below wait behind this block. The
    // shared future can be copied, and so can the block that carries it. The release has to come
    // before drain, as the waiting runs can't start until then.
    MoodAppDelegate::backgroundQueue()->async([held = release.get_future().share()] { held.wait(); });

    // Copied before the merge, so its random reminder has no draw yet and still equals the one the
    // first run read. That equality is what lets the merge find it.
    auto changed = stored();
    changed[0].asDictionary()->set("on", Value(false));  // the list's switch
    settings()->setRemindersAlarms(changed);
    delegate->rescheduleReminders(false);
    changed[1] = Value(oneTime(helsinki(2025, 6, 1, 21, 30)));  // the editor's Save
    settings()->setRemindersAlarms(changed);
    delegate->rescheduleReminders(false);
    // Must come before the release: the later runs would otherwise read an array without the draws
    // and draw again, and the count of calls below would exceed 3.
    foundation::RunLoop::runUntilIdle();  // the held run's requests and merge
    release.set_value();
    drain();

    const auto alarms = stored();
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_EQ(alarms[0]["on"].boolValue(), false);
    EXPECT_EQ(alarms[1]["timeFrom"].dateValue(), helsinki(2025, 6, 1, 21, 30));
    const auto* shots = alarms[2]["randomReminder"]["shotArray"].asArray();
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 3u);
    EXPECT_EQ(random.calls, 3u) << "drawn once, by the first run";
    std::vector<std::string> expected = {"21:30"};
    for (const auto& shot : *shots) expected.push_back(remindertest::clockTime(shot["fireDate"].dateValue().value()));
    auto pending = pendingTimes();
    std::sort(pending.begin(), pending.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pending, expected);
}

TEST(MoodReminderMergeTest, DrawsGoIntoUnchangedElementsOnly) {
    Dictionary random;
    random["on"] = Value(true);
    random["isPeriodic"] = Value(1);
    random["isRandom"] = Value(1);
    Dictionary twin = random;
    Dictionary description;
    description["repeatCount"] = Value(1);
    // A draw carries the element as it was read, and that value decides where it goes, not the
    // index alone: the elements at 0 and 1 here sit at 1 and 2 below.
    const std::vector<MoodReminderDraw> draws = {{0, Value(random), description}, {1, Value(twin), description}};

    // Two equal elements take one draw each, in order, wherever they moved to.
    Array moved = {Value(oneTime(helsinki(2025, 6, 1, 8))), Value(random), Value(twin)};
    // Starts at 9 so that a 0 afterwards shows the function wrote it.
    size_t dropped = 9;
    const auto merged = moodReminderMerge(moved, draws, &dropped);
    ASSERT_TRUE(merged);
    EXPECT_EQ(dropped, 0u);
    EXPECT_FALSE((*merged)[0].asDictionary()->contains("randomReminder"));
    EXPECT_EQ((*merged)[1]["randomReminder"], Value(description));
    EXPECT_EQ((*merged)[2]["randomReminder"], Value(description));

    // A changed or deleted element loses its draw; nothing merged, nothing to store.
    Dictionary switchedOff = random;
    switchedOff["on"] = Value(false);
    // No result means there is nothing to store. Both draws are dropped: the first no longer
    // equals the element, whose `on` has changed, and neither does the second.
    EXPECT_FALSE(moodReminderMerge(Array{Value(switchedOff)}, draws, &dropped));
    EXPECT_EQ(dropped, 2u);
    EXPECT_FALSE(moodReminderMerge(Array{}, draws));
}

// Damaged or hostile arrays: no crash, a bounded number of requests, and the store unchanged but for draws.
TEST_F(MoodReminderSchedulingTest, BadStoredArraysAreReadSafely) {
    struct Case {
        const char* name;
        std::function<Value()> alarm;
        size_t requests;
        bool drawn = false;
    };
    const auto day = helsinki(2025, 6, 1, 9);
    // A periodic count is kept within 1 to 100, so 1000000000 gives 100 and -3 gives 1. A random
    // count is also limited by the spacing: 8 hours hold 28800 / 1800 = 16 shots. Values of the
    // wrong type aren't converted: `on` as text doesn't switch a reminder on, and a time as text
    // is no time.
    const std::vector<Case> cases = {
        {"not an array", [] { return Value("alarm"); }, 0},
        {"non-dictionaries", [day] { return Value(Array{Value(3), Value("x"), Value(Array{}), Value(oneTime(day))}); }, 1},
        {"\"on\" as text", [day] { auto d = oneTime(day); d["on"] = Value("yes"); return Value(Array{Value(d)}); }, 0},
        {"a date as text",
         [] { Dictionary d; d["on"] = Value(true); d["timeFrom"] = Value("08:00"); return Value(Array{Value(d)}); }, 0},
        {"count 1e9", [day] { return Value(Array{Value(periodic(day, day.addingTimeInterval(8 * 3600), 1000000000))}); },
         100},
        {"count -3", [day] { return Value(Array{Value(periodic(day, day.addingTimeInterval(8 * 3600), -3))}); }, 1},
        {"random count 1e9",
         [day] { return Value(Array{Value(periodic(day, day.addingTimeInterval(8 * 3600), 1000000000, true))}); }, 16,
         true},
        {"10,000 shots",
         [day] {
             auto d = periodic(day, day.addingTimeInterval(8 * 3600), 4, true);
             Dictionary description;
             description["fromTime"] = Value(day);
             description["toTime"] = Value(day.addingTimeInterval(8 * 3600));
             // The run is on 10 June, before this redraw moment, so the stored shots are used as
             // they are: 10000 of them are cut to 100 requests, and nothing is written back.
             description["dateAfterWhichRandomizingPossible"] = Value(helsinki(2025, 6, 20, 0));
             description["repeatCount"] = Value(10000);
             Array shots;
             for (int i = 0; i < 10000; ++i) shots.push_back(Value(Dictionary{{"fireDate", Value(day.addingTimeInterval(i))}}));
             description["shotArray"] = Value(shots);
             d["randomReminder"] = Value(description);
             return Value(Array{Value(d)});
         },
         100},
        {"a shot without a date",
         [day] {
             auto d = periodic(day, day.addingTimeInterval(8 * 3600), 2, true);
             Dictionary description;
             description["fromTime"] = Value(day);
             description["toTime"] = Value(day.addingTimeInterval(8 * 3600));
             description["dateAfterWhichRandomizingPossible"] = Value(helsinki(2025, 6, 20, 0));
             description["repeatCount"] = Value(2);
             // The redraw moment lies ahead here too, but a shot whose date is text can't be used,
             // so the run draws two new ones and stores them.
             description["shotArray"] = Value(Array{Value(Dictionary{{"fireDate", Value("9:00")}})});
             d["randomReminder"] = Value(description);
             return Value(Array{Value(d)});
         },
         2, true},
        {"sound \"../x.mp3\"",
         [day] { auto d = oneTime(day); d["kSoundFilenameKey"] = Value("../x.mp3"); return Value(Array{Value(d)}); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(helsinki(2025, 6, 10, 12));
        // Written straight to the defaults, because setRemindersAlarms takes an array and the
        // first case isn't one.
        foundation::UserDefaults::standard()->setObject("alarm", c.alarm());
        const auto before = foundation::UserDefaults::standard()->objectForKey("alarm");
        runAndWait();
        EXPECT_EQ(center()->pendingNotificationRequests().size(), c.requests);
        for (const auto& request : center()->pendingNotificationRequests()) {
            // The name must be found among the reminder sounds, whatever the stored array said.
            EXPECT_GE(MoodReminderUtil::indexOfSoundFilename(request.content.sound), 0);
        }
        auto after = foundation::UserDefaults::standard()->objectForKey("alarm");
        if (!c.drawn) {
            EXPECT_EQ(after, before);
        } else {
            ASSERT_TRUE(after.isArray());
            ASSERT_TRUE(before.isArray());
            // The description is taken out on both sides, since a case may already start with one.
            auto withoutDraws = *after.asArray();
            auto beforeWithout = *before.asArray();
            for (auto* list : {&withoutDraws, &beforeWithout})
                for (auto& item : *list) item.asDictionary()->remove("randomReminder");
            EXPECT_EQ(withoutDraws, beforeWithout) << "only the drawn description changed";
        }
    }
}

}  // namespace
