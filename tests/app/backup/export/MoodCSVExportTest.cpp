/*
 * Pins down the CSV that MoodCSVExport makes of a period of the diary: exact bytes, quoting,
 * guarded cells, day limits and failures. Tests put entries at Berlin wall-clock times, save the
 * context, then ask either for the table as a string or for a file, and compare the result with
 * text spelled out by hand. Rows have eight fixed columns followed by one column for each tag used
 * in the period. A last test covers the locale-aware comparison of names by itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/backup/export/MoodCSVExport.h"
#include "platform/foundation/Collation.h"
#include "platform/foundation/Json.h"
#include "tests/app/backup/export/ExportFixture.h"

namespace {

// The text starts with the UTF-8 byte order mark and an empty line before the column names. It has
// no line end of its own, so that a test can append tag columns first.
const std::string kHeader =
    "\xEF\xBB\xBF\n\"Date\",\"Day of week\",\"Hour\",\"Minute\",\"Level\",\"LevelText\",\"Location\",\"Comment\"";

class MoodCSVExportTest : public ExportFixture {
protected:
    // A failed export is reported here and becomes an empty string, so the caller's comparison
    // fails too instead of dereferencing nothing. ASSERT is no option, as it needs a function
    // returning void.
    std::string table(foundation::Date from, foundation::Date to) {
        foundation::Error error;
        auto bytes = MoodCSVExport::tableData(*context, from, to, &error);
        EXPECT_TRUE(bytes) << error.description;
        return bytes.value_or("");
    }
    // The whole days of 20 November 2024.
    std::string dayTable() { return table(local(2024, 11, 20), local(2024, 11, 20, 23, 59, 59)); }
};

TEST_F(MoodCSVExportTest, BytesOfAPeriodAreExact) {
    useCaptionWithCommaAndQuote();
    auto first = entry(local(2024, 11, 20, 9, 5), 7, "Walk, \"long\"\nthen\rtea \\ 😀 #Work #work");
    first->moodDescription()->setLatitude(52.52);
    first->moodDescription()->setLongitude(13.405);
    // The fixture's tag() compares names exactly, so Work and work are two tags and get a column
    // each, unlike in the JSON import, which folds case.
    first->addMoodTagsObject(tag("Work"));
    first->addMoodTagsObject(tag("work"));
    auto second = entry(local(2024, 11, 20, 21, 40), 3, "=1+1");
    second->moodDescription()->setLatitude(-1);
    second->moodDescription()->setLongitude(5);
    second->addMoodTagsObject(tag("-foo"));
    auto third = entry(local(2024, 11, 20, 23, 59), 10);
    // Only -1 for both coordinates means no place and leaves the Location cell empty. The second
    // entry, with latitude -1 and longitude 5, still has one.
    third->moodDescription()->setLatitude(-1);
    third->moodDescription()->setLongitude(-1);
    third->addMoodTagsObject(tag("apple"));
    third->addMoodTagsObject(tag("Zebra"));
    entry(local(2024, 11, 21, 0, 0), 5, "next day");  // outside
    save();

    // Tag columns follow an order that ignores case: Zebra comes last, where a plain byte order
    // would put it before apple. Tag cells are an unquoted 1 or nothing, so the third row's
    // ",,1,,,1" marks apple and Zebra. The apostrophe guard applies to tag names and notes, while
    // a Location starting with a minus sign stays as it is.
    const std::string expected =
        kHeader + ",\"'-foo\",\"apple\",\"Work\",\"work\",\"Zebra\"\n" +
        "\"Nov 20, 2024\",\"Wed\",\"09\",\"05\",\"7\",\"Good, \"\"mostly\"\"\",\"52.520000;13.405000\","
        "\"Walk, \"\"long\"\" then\rtea \\ 😀 #Work #work\",,,1,1,\n" +
        "\"Nov 20, 2024\",\"Wed\",\"21\",\"40\",\"3\",\"Bad\",\"-1.000000;5.000000\",\"'=1+1\",1,,,,\n" +
        "\"Nov 20, 2024\",\"Wed\",\"23\",\"59\",\"10\",\"Fantastic\",\"\",\"\",,1,,,1\n";
    EXPECT_EQ(dayTable(), expected);

    // Written once, whole, and read back by an RFC 4180 reader cell for cell.
    const std::string path = documents() + "/mood.csv";
    foundation::Error error;
    ASSERT_TRUE(MoodCSVExport::createCSV(path, local(2024, 11, 20), local(2024, 11, 20, 23, 59, 59), &error,
                                         context.get()))
        << error.description;
    auto bytes = foundation::contentsOfFile(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
    // The utf-8-sig encoding drops the byte order mark, without which the first line would not
    // read as empty. The empty newline argument keeps Python from translating the carriage return
    // inside the note.
    const std::string json = exporttest::run(
        "python3 -c 'import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
        "encoding=\"utf-8-sig\", newline=\"\")))))' " +
        exporttest::quoted(path));
    foundation::Error parseError;
    const auto rows = foundation::jsonObjectWithData(json, &parseError);
    ASSERT_TRUE(rows && rows->isArray()) << json << parseError.description;
    const auto& list = *rows->asArray();
    ASSERT_EQ(list.size(), 5u) << json;  // the empty first line, the header, three entries
    EXPECT_TRUE(list[0].asArray()->empty());
    // Eight fixed columns plus five tags make 13; empty tag cells still count.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].asArray()->size(), 13u) << i;
    EXPECT_EQ(list[1][8].stringOr("?"), "'-foo");
    EXPECT_EQ(list[2][5].stringOr("?"), "Good, \"mostly\"");
    EXPECT_EQ(list[2][7].stringOr("?"), "Walk, \"long\" then\rtea \\ 😀 #Work #work");
    // One guard, and only it, stands between the reader and the note.
    EXPECT_EQ(list[3][7].stringOr("?"), "'=1+1");
    EXPECT_EQ(list[3][7].stringOr("?").substr(1), "=1+1");
}

TEST_F(MoodCSVExportTest, EdgeCases) {
    struct Case {
        const char* what;
        std::string note;
        double latitude, longitude;
        std::string cells;  // Location and Comment as written
    };
    // A guard depends on the first character only, so a carriage return is guarded at the start
    // but left alone in the middle. Coordinates pass through single precision before they are
    // printed with six decimals: the float nearest to 48.1234567 prints as 48.123455.
    const std::vector<Case> cases = {
        {"line feed becomes a space", "a\nb", -1, -1, "\"\",\"a b\""},
        {"carriage return stays", "a\rb", -1, -1, "\"\",\"a\rb\""},
        {"one backslash stays one", "a\\b", -1, -1, "\"\",\"a\\b\""},
        {"quote doubled", "say \"hi\"", -1, -1, "\"\",\"say \"\"hi\"\"\""},
        {"latitude -1 alone is a place", "", -1, 7.25, "\"-1.000000;7.250000\",\"\""},
        {"single precision", "", 48.1234567, 11.5, "\"48.123455;11.500000\",\"\""},
        {"plus guarded", "+49 123", -1, -1, "\"\",\"'+49 123\""},
        {"minus guarded", "-2", -1, -1, "\"\",\"'-2\""},
        {"at guarded", "@x", -1, -1, "\"\",\"'@x\""},
        {"tab guarded", "\tx", -1, -1, "\"\",\"'\tx\""},
        {"carriage return first guarded", "\rx", -1, -1, "\"\",\"'\rx\""},
        {"equals later is text", "a=1", -1, -1, "\"\",\"a=1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's entry, so that the table holds exactly one row each time.
        for (const auto& object : fetchAll<MoodRecord>(context, kMoodRecordEntityName)) context->deleteObject(object);
        auto record = entry(local(2024, 11, 20, 8, 0), 6, c.note);
        record->moodDescription()->setLatitude(c.latitude);
        record->moodDescription()->setLongitude(c.longitude);
        save();
        EXPECT_EQ(dayTable(), kHeader + "\n\"Nov 20, 2024\",\"Wed\",\"08\",\"00\",\"6\",\"Fine\"," + c.cells + "\n");
    }
}

TEST_F(MoodCSVExportTest, EmptyPeriodAndEntriesWithoutDescriptionOrDate) {
    EXPECT_EQ(dayTable(), kHeader + "\n");
    // Inserted directly instead of through entry(), so nothing here gives the record a
    // description; Location and Comment must still appear as quoted empty cells.
    auto bare = context->insert<MoodRecord>(kMoodRecordEntityName);
    bare->setDate(local(2024, 11, 20, 10, 0));
    bare->setMoodLevel(11);  // no caption for it
    save();
    EXPECT_EQ(dayTable(), kHeader + "\n\"Nov 20, 2024\",\"Wed\",\"10\",\"00\",\"11\",\"\",\"\",\"\"\n");
}

TEST_F(MoodCSVExportTest, PeriodKeepsWholeDaysWhateverTheirLength) {
    // With the clocks set back, 23:30 lies 24.5 hours after midnight, so a window of a fixed 24
    // hours would lose this entry.
    entry(local(2024, 10, 27, 23, 30), 5);       // the 25-hour day's last hour
    entry(local(2024, 10, 28, 0, 0), 5);         // the next day
    entry(local(2024, 3, 31, 23, 30), 5);        // the 23-hour day's last hour
    // Only 23.5 hours after the previous midnight, so a fixed 24-hour window would wrongly take it
    // in.
    entry(local(2024, 4, 1, 0, 30), 5);          // after it
    // Later than the To value of 23:59:59 used below, yet expected in the result: To stands for
    // its whole day, not for an exact instant.
    entry(local(2024, 6, 1, 23, 59, 59.5), 5);   // half a second before midnight
    save();
    // Finds each level cell "5", goes back to the start of its line and keeps 13 bytes. That is
    // the opening quote and the 12 characters of "Oct 27, 2024", while the shorter "Jun 1, 2024"
    // also brings its closing quote; hence the uneven expected strings. The notes are empty, so
    // nothing else matches.
    auto hours = [&](foundation::Date from, foundation::Date to) {
        const std::string bytes = table(from, to);
        std::string found;
        for (size_t at = bytes.find("\"5\""); at != std::string::npos; at = bytes.find("\"5\"", at + 1)) {
            const size_t line = bytes.rfind('\n', at) + 1;
            found += bytes.substr(line, 13) + "|";
        }
        return found;
    };
    EXPECT_EQ(hours(local(2024, 10, 27), local(2024, 10, 27, 23, 59, 59)), "\"Oct 27, 2024|");
    EXPECT_EQ(hours(local(2024, 3, 31), local(2024, 3, 31, 23, 59, 59)), "\"Mar 31, 2024|");
    EXPECT_EQ(hours(local(2024, 6, 1), local(2024, 6, 1, 23, 59, 59)), "\"Jun 1, 2024\"|");
    // From after To: To's day alone.
    EXPECT_EQ(hours(local(2024, 10, 29), local(2024, 10, 28, 23, 59, 59)), "\"Oct 28, 2024|");
}

TEST_F(MoodCSVExportTest, FailuresWriteNothingAndSaySo) {
    entry(local(2024, 11, 20, 9, 0), 5, "kept");
    save();
    foundation::Error error;
    const std::string path = documents() + "/mood.csv";
    // The start of the period is missing, which is an error and not an open-ended period.
    EXPECT_FALSE(MoodCSVExport::createCSV(path, std::nullopt, local(2024, 11, 20), &error, context.get()));
    EXPECT_FALSE(error.domain.empty());
    EXPECT_FALSE(foundation::fileExists(path));

    // A folder in the way of the file (root ignores modes): an error, the folder untouched.
    ASSERT_TRUE(foundation::createDirectory(path, false));
    // Cleared before each attempt, so that a domain left by the previous failure cannot satisfy
    // the next check.
    error = {};
    EXPECT_FALSE(MoodCSVExport::createCSV(path, local(2024, 11, 20), local(2024, 11, 20), &error, context.get()));
    EXPECT_FALSE(error.domain.empty());
    EXPECT_TRUE(foundation::isDirectory(path));
    // A file in the way of the folder.
    const std::string blocked = documents() + "/file";
    ASSERT_TRUE(foundation::writeFileAtomically(blocked, std::string("x")));
    error = {};
    EXPECT_FALSE(MoodCSVExport::createCSV(blocked + "/mood.csv", local(2024, 11, 20), local(2024, 11, 20), &error,
                                          context.get()));
    EXPECT_FALSE(error.domain.empty());
    // A failed export must also leave no pending edits in the context it was lent.
    EXPECT_FALSE(context->hasChanges());
}

TEST(LocalizedCaseInsensitiveCompare, FollowsTheLocaleAndIgnoresCaseOnly) {
    const foundation::Locale english("en_US"), swedish("sv_SE");
    // Zero means equal in order, not the same tag: the export above keeps both spellings apart.
    EXPECT_EQ(foundation::localizedCaseInsensitiveCompare("Work", "work", english), 0);
    EXPECT_LT(foundation::localizedCaseInsensitiveCompare("apple", "Banana", english), 0);
    EXPECT_NE(foundation::localizedCaseInsensitiveCompare("resume", "résumé", english), 0);  // accents count
    // Swedish puts ä after z.
    EXPECT_GT(foundation::localizedCaseInsensitiveCompare("ärger", "zebra", swedish), 0);
    EXPECT_LT(foundation::localizedCaseInsensitiveCompare("ärger", "zebra", english), 0);
}

}  // namespace
