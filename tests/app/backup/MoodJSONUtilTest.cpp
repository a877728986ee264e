/*
 * Exercises MoodJSONUtil in both directions: backup text is parsed into entries and imported into
 * a store, and the fixture's diary is written out as files that are then parsed again. The parsers
 * return an empty result when they refuse the text and put the cause in a reason string, while the
 * import and the file writers return a success flag and fill in a foundation::Error. The time zone
 * is pinned for the whole fixture, because the dates in the text carry no zone of their own.
 */
#include <gtest/gtest.h>

#include "platform/foundation/TimeZone.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/support/AppDelegateFixture.h"

using namespace backuptest;

namespace {

// The zone is set after the base set-up and cleared before the base tear-down, so the override
// does not leak into tests that run later.
class MoodJSONUtilTest : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Helsinki"));
    }
    void TearDown() override {
        foundation::TimeZone::setCurrent(std::nullopt);
        AppDelegateFixture::TearDown();
    }
};

TEST_F(MoodJSONUtilTest, LineFeedsAreEscapedInsideStringsOnly) {
    EXPECT_EQ(MoodJSONUtil::escapingLineFeedsInStrings("[\n{\"a\":\"x\ny\"}\n]"), "[\n{\"a\":\"x\\ny\"}\n]");
    // An escaped quote does not end the string; an escaped backslash before a quote does.
    EXPECT_EQ(MoodJSONUtil::escapingLineFeedsInStrings("[\"q\\\"\n\",\"b\\\\\"\n]"), "[\"q\\\"\\n\",\"b\\\\\"\n]");
    std::string reason;
    // The comment holds a raw line feed, which standard JSON forbids inside a string, and this
    // call gets the text without a separate escaping step, so the parser has to cope with it
    // itself.
    auto entries = MoodJSONUtil::entriesFromJSONString(
        "[\n {\"date\":\"2026-12-01 01:05:00 PM\",\n  \"moodLevel\":4,\"moodDescription\":{\"comment\":\"one\ntwo\"}}\n]",
        &reason);
    ASSERT_TRUE(entries) << reason;
    EXPECT_EQ((*entries)[0].comment, std::optional<std::string>("one\ntwo"));
    // 13:05 in the zone it was written in, read back to the second.
    foundation::DateComponents parts;
    parts.year = 2026; parts.month = 12; parts.day = 1; parts.hour = 13; parts.minute = 5;
    EXPECT_EQ((*entries)[0].date, foundation::Calendar::current().date(parts));
}

TEST_F(MoodJSONUtilTest, PlacesAreWrittenInTheShortestTextThatReadsBack) {
    // -179.99999999999997 needs all 17 significant digits; cut to 15 it would read back as -180.
    for (double value : {0.0, 60.1699, -33.8688, 24.93838, 1e-7, -179.99999999999997}) {
        const auto text = MoodJSONUtil::shortestText(value);
        EXPECT_EQ(std::stod(text), value) << text;
    }
    // Reading back alone would also accept longer text, so these two checks pin the length as
    // well.
    EXPECT_EQ(MoodJSONUtil::shortestText(0.0), "0");
    EXPECT_EQ(MoodJSONUtil::shortestText(60.1699), "60.1699");
}

// Tags that differ in letter case come back as one, named as read last; a valued tag gets its unit back from
// its note; figures are recounted from the entries.
TEST_F(MoodJSONUtilTest, ImportSharesTagsByFoldedNameAndRestoresUnits) {
    std::string reason;
    auto entries = MoodJSONUtil::entriesFromJSONString(
        R"([{"date":"2026-12-01 08:00:00 AM","moodLevel":5,"moodDescription":{"comment":"#Walk #sleep:7h","wasEdited":1},"moodTags":[{"tagName":"Walk","frequency":9,"cachedLevelSum":9},{"tagName":"sleep","frequency":1,"cachedLevelSum":5}]},)"
        R"({"date":"2026-12-02 08:00:00 PM","moodLevel":7,"moodDescription":{"comment":"#WALK","latitude":"0","longitude":"-1"},"moodTags":[{"tagName":"WALK","frequency":9,"cachedLevelSum":9}]}])",
        &reason);
    ASSERT_TRUE(entries) << reason;
    const auto store = foundation::joinPath(foundation::libraryDirectoryPath(), "Imported.sqlite");
    foundation::Error error;
    ASSERT_TRUE(MoodJSONUtil::importEntries(*entries, store, foundation::libraryDirectoryPath(), &error))
        << error.description;
    // The imported file as the live store.
    ASSERT_TRUE(foundation::moveItem(store, delegate->storeURL()));
    // Comes between the move and the dump, because the dump has to show the moved file and not
    // what the delegate held before.
    delegate->applicationDropLinks();
    const auto dump = storeDump(*delegate);
    // The frequency of 9 in the text gives way to 2, the number of entries that carry the tag. The
    // first entry has no coordinates and reads as -1,-1; the second gives them as strings and has
    // no wasEdited, which reads as 0.
    EXPECT_NE(dump.find("L5 note[#Walk #sleep:7h] at -1,-1 edited 1 sums -/- #WALK:2: #sleep:1:h"), std::string::npos) << dump;
    EXPECT_NE(dump.find("L7 note[#WALK] at 0,-1 edited 0 sums -/- #WALK:2:"), std::string::npos) << dump;
}

TEST_F(MoodJSONUtilTest, AnEmptyDiaryWritesAnEmptyArrayThatIsNotRestored) {
    EXPECT_EQ(MoodJSONUtil().jsonCreateFile(), "[]");
    std::string reason;
    // An empty array is valid JSON but is still refused, so a caller has to expect that the backup
    // of an empty diary cannot be restored.
    EXPECT_FALSE(MoodJSONUtil::entriesFromJSONString("[]", &reason));
    EXPECT_FALSE(reason.empty());
}

// What the backup writes passes the restore's checks and reads back as the same values.
TEST_F(MoodJSONUtilTest, SidePayloadsRoundTrip) {
    const auto folder = foundation::libraryDirectoryPath();
    MoodJSONUtil util;
    foundation::Error error;
    // The reads below dereference the file contents directly, so each write is an ASSERT that ends
    // the test first if it fails.
    ASSERT_TRUE(util.createJSONMoodsFile(folder, &error)) << error.description;
    ASSERT_TRUE(util.createJSONColorFile(folder, &error));
    ASSERT_TRUE(util.createRemindersFile(folder, &error));
    std::string reason;
    auto moods = MoodJSONUtil::moodsFromJSON(*foundation::stringWithContentsOfFile(folder + "/moods.json"), &reason);
    ASSERT_TRUE(moods) << reason;
    EXPECT_EQ((*moods)[0]["text"].stringOr(""), "Fantastic");
    auto colours = MoodJSONUtil::colorsFromPropertyList(*foundation::stringWithContentsOfFile(folder + "/colors.json"), &reason);
    ASSERT_TRUE(colours) << reason;
    // The order in the file matters: the "from" colour is at index 0 and the "to" colour at index
    // 2.
    EXPECT_EQ((*colours)[0].red(), delegate->fromColor().red());
    EXPECT_EQ((*colours)[2].blue(), delegate->toColor().blue());
    auto reminders = MoodJSONUtil::remindersFromPropertyList(*foundation::stringWithContentsOfFile(folder + "/reminders.json"), &reason);
    ASSERT_TRUE(reminders) << reason;
}

}  // namespace
