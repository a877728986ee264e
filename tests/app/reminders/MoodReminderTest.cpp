/*
 * Pins how stored reminder dictionaries become reminder objects and how they are written back. The
 * tests build dictionaries by hand, read them with dictionaryToReminder and compare the fields;
 * some go on through reminderToDictionary to check the keys and value types that get stored. The
 * rest cover which sound name is shown or scheduled, and the random reminder's limits and shots.
 * The fixture holds the time zone and locale during each test, so the helsinki() dates and the
 * current calendar agree.
 */
#include <gtest/gtest.h>

#include "app/reminders/MoodReminder.h"
#include "platform/services/UserNotificationCenter.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/app/reminders/ReminderTestSupport.h"

namespace {

using foundation::Date;
using foundation::Dictionary;
using foundation::Value;
using remindertest::helsinki;

class MoodReminderTest : public testing::Test {
protected:
    testsupport::ScopedCalendarSettings zone{"Europe/Helsinki", "en_GB"};
};

TEST_F(MoodReminderTest, OlderFormReadsAndIsWrittenBackInTheNewFormWithExactTypes) {
    const Date evening = helsinki(2025, 6, 10, 20);
    // The older form has one "date" and a numbered "sound". It lacks isPeriodic, timeFrom and a
    // filename, so those must be derived or take defaults.
    Dictionary older{{"date", Value(evening)}, {"on", Value(true)}, {"sound", Value(3)}};
    const auto reminder = MoodReminder::dictionaryToReminder(Value(older));
    EXPECT_TRUE(reminder->isEnabled());
    EXPECT_FALSE(reminder->isPeriodic());
    EXPECT_EQ(reminder->timeFrom(), evening);
    EXPECT_EQ(reminder->reminderCount(), 0);
    EXPECT_EQ(reminder->soundFilename(), "Gong big.mp3");

    const auto written = reminder->reminderToDictionary();
    // The keys are compared as a list, so their order counts too. "date" and "sound" are gone,
    // replaced by timeFrom and kSoundFilenameKey, and the unset optional fields leave no key.
    EXPECT_EQ(written.keys(), (std::vector<std::string>{"on", "kSoundFilenameKey", "isPeriodic", "isRandom",
                                                        "timeFrom", "reminderCount"}));
    // Value kinds matter besides the values: "on" stays a boolean, while the other two flags are
    // written as integers 0 or 1.
    EXPECT_TRUE(written.get("on").isBool());
    EXPECT_TRUE(written.get("isPeriodic").isInteger());
    EXPECT_EQ(written.get("isPeriodic").integerValue(), 0);
    EXPECT_TRUE(written.get("isRandom").isInteger());
    EXPECT_TRUE(written.get("reminderCount").isInteger());
    EXPECT_EQ(written.get("timeFrom").dateValue(), evening);
    EXPECT_EQ(written.get("kSoundFilenameKey").stringValue(), "Gong big.mp3");
}

TEST_F(MoodReminderTest, DateWinsOnlyForOneTimeAndOneTimeIsNeverRandom) {
    // Both start keys are present, 08:15 under "date" and 21:40 under "timeFrom". With isPeriodic
    // 0 the first is used and the stored isRandom 1 is ignored.
    Dictionary d{{"date", Value(helsinki(2025, 6, 1, 8, 15))}, {"timeFrom", Value(helsinki(2025, 6, 1, 21, 40))},
                 {"isPeriodic", Value(0)}, {"isRandom", Value(1)}};
    auto reminder = MoodReminder::dictionaryToReminder(Value(d));
    EXPECT_EQ(reminder->timeFrom(), helsinki(2025, 6, 1, 8, 15));
    EXPECT_FALSE(reminder->isRandom());
    // Only this flag changes, and the same dictionary now starts at 21:40 and is random.
    d["isPeriodic"] = Value(1);
    reminder = MoodReminder::dictionaryToReminder(Value(d));
    EXPECT_EQ(reminder->timeFrom(), helsinki(2025, 6, 1, 21, 40));
    EXPECT_TRUE(reminder->isRandom());
}

TEST_F(MoodReminderTest, SoundRule) {
    const std::string systemDefault = services::kDefaultNotificationSoundName;
    // One stored dictionary with the two names expected from it: `read` when the second argument
    // is false, `scheduled` when it is true.
    struct Case {
        Dictionary stored;
        std::string read, scheduled;
    };
    // An empty dictionary gives "Default.mp3" both ways, but a default reached through a number or
    // a stored filename is scheduled as the system sound. Number 8 still names a file while 0 and
    // 9 fall back. A stored filename beats a number: "Default.mp3" with sound 2 stays the default.
    const std::vector<Case> cases = {
        {{}, "Default.mp3", "Default.mp3"},
        {{{"sound", Value(0)}}, "Default.mp3", systemDefault},
        {{{"sound", Value(9)}}, "Default.mp3", systemDefault},
        {{{"sound", Value(1)}}, "Boat horn.mp3", "Boat horn.mp3"},
        {{{"sound", Value(8)}}, "Cordless phone.mp3", "Cordless phone.mp3"},
        {{{"kSoundFilenameKey", Value("Default.mp3")}, {"sound", Value(2)}}, "Default.mp3", systemDefault},
        {{{"kSoundFilenameKey", Value("Click 4.mp3")}}, "Click 4.mp3", "Click 4.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MoodReminder::soundFilenameFromDict(Value(c.stored), false), c.read);
        EXPECT_EQ(MoodReminder::soundFilenameFromDict(Value(c.stored), true), c.scheduled);
    }
    EXPECT_EQ(MoodReminderUtil::reminderSoundFilenames().size(), 15u);
    // This index is not the older stored number: "Boat horn.mp3" is 1 there and 2 here. Matching
    // is by exact case, and no match or no name gives -1.
    EXPECT_EQ(MoodReminderUtil::indexOfSoundFilename(std::string("Boat horn.mp3")), 2);
    EXPECT_EQ(MoodReminderUtil::indexOfSoundFilename(std::string("boat horn.mp3")), -1);
    EXPECT_EQ(MoodReminderUtil::indexOfSoundFilename(std::nullopt), -1);
}

TEST_F(MoodReminderTest, RandomDescriptionIsWrittenOnlyForPeriodicRandomReminders) {
    const auto calendar = foundation::Calendar::current();
    MoodRandomReminder random;
    random.setFromTime(helsinki(2025, 6, 1, 9), helsinki(2025, 6, 1, 17), helsinki(2025, 6, 1, 8), calendar);
    random.setRepeatCount(250);
    EXPECT_EQ(random.repeatCount(), 100u);
    MoodReminder reminder;
    reminder.setIsPeriodic(true);
    reminder.setIsRandom(true);
    // The two flags alone write nothing; a random description must also have been set.
    EXPECT_FALSE(reminder.reminderToDictionary().contains("randomReminder"));
    reminder.setRandomReminder(random);
    const auto written = reminder.reminderToDictionary();
    ASSERT_TRUE(written.contains("randomReminder"));
    // What is written reads back the same.
    const auto back = MoodReminder::dictionaryToReminder(Value(written));
    ASSERT_TRUE(back->randomReminder());
    // Compared in dictionary form, which covers what is stored and nothing else.
    EXPECT_EQ(back->randomReminder()->convertToDictionary(), random.convertToDictionary());
    // The description is still set on the reminder here. Clearing the flag is enough to keep it
    // out of the dictionary.
    reminder.setIsRandom(false);
    EXPECT_FALSE(reminder.reminderToDictionary().contains("randomReminder"));
}

// Found by fuzzing: a restored start far outside any calendar's years made a window of 1e30 seconds, cast to
// an unsigned count (undefined), and shots at dates no day holds.
TEST_F(MoodReminderTest, AStartTheCalendarCannotPlaceDrawsNothing) {
    const auto calendar = foundation::Calendar::current();
    for (const double far : {-2.846067520530868e30, 3e20}) {
        SCOPED_TRACE(far);
        MoodRandomReminder random;
        random.setFromTime(Date::fromReferenceInterval(far), helsinki(2025, 6, 1, 17), helsinki(2025, 6, 1, 8), calendar);
        // Three shots are asked for, so an empty result comes from the unplaceable start and not
        // from a count of zero.
        random.setRepeatCount(3);
        uint32_t next = 0;
        // A fixed sequence, 977, 1954 and so on, stands in for random numbers and keeps the run
        // repeatable.
        random.recreateRandomShots(calendar, [&] { return next += 977; });
        EXPECT_TRUE(random.randomReminderShots().empty());
    }
}

TEST_F(MoodReminderTest, WrongKindsReadAsAbsent) {
    // Each key is present but holds the wrong kind. Nothing is converted: the text "1" does not
    // make the reminder periodic, and a number under kSoundFilenameKey is not taken as a sound
    // number.
    const Dictionary d{{"on", Value("yes")}, {"isPeriodic", Value("1")}, {"timeFrom", Value("08:00")},
                       {"reminderCount", Value(Date())}, {"reminderText", Value(5)},
                       {"kSoundFilenameKey", Value(4)}};
    const auto reminder = MoodReminder::dictionaryToReminder(Value(d));
    EXPECT_FALSE(reminder->isEnabled());
    EXPECT_FALSE(reminder->isPeriodic());
    EXPECT_FALSE(reminder->timeFrom());
    EXPECT_EQ(reminder->reminderCount(), 0);
    EXPECT_FALSE(reminder->reminderText());
    EXPECT_EQ(reminder->soundFilename(), "Default.mp3");
    // A non-dictionary reads as a new reminder.
    EXPECT_FALSE(MoodReminder::dictionaryToReminder(Value(3))->isEnabled());
}

}  // namespace
