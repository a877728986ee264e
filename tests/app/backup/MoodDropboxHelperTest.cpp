/*
 * Tests the helper that packs the diary into a zip archive and swaps an archived diary back in,
 * against a real data root on disk. Most tests follow one path: make a diary, back it up, change
 * the diary, restore, then compare text dumps of the store and of the settings beside it. Hooks
 * around the numbered steps of the swap let tests fail a step or kill the process there. The
 * others feed in damaged archives, block the temporary folder, or restore while the sync engine
 * merges. The clock is manual, so archive names and delayed notifications are exact.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/sync/MoodSyncManager.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/Zip.h"
#include "platform/ui/Device.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/support/AppDelegateFixture.h"
#include "tests/support/FakeCloudRecords.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ZipCrafting.h"

using namespace backuptest;

namespace {

// Wraps the text in single quotes. A quote inside closes the string, adds an escaped quote and
// opens it again, so Anna's becomes 'Anna'\''s'. The archive names here need this, because the
// device name has an apostrophe.
std::string quotedForShell(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Joins standard error to the output and drops the exit status, so a tool that fails is noticed
// only through its text. The result is empty when the pipe cannot be opened.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

class MoodDropboxHelperTest : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        // The zone is fixed before the first call of `at`, which reads the current calendar;
        // otherwise the wall-clock times in names and entries would depend on the machine.
        foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Helsinki"));
        machineInfo = foundation::joinPath(root.path(), "machine-info");
        // The name carries an apostrophe and a slash on purpose: one tests the quoting for the
        // shell, the other must not turn into a folder in the archive's path.
        ASSERT_TRUE(foundation::writeFileAtomically(machineInfo, std::string("PRETTY_HOSTNAME=\"Anna's/desk\"\n")));
        ui::Device::setMachineInfoPath(machineInfo);
        time = std::make_unique<testsupport::ManualTime>(at(2026, 12, 14, 9, 30));
        helper = std::make_shared<MoodDropboxHelper>();
    }
    void TearDown() override {
        ui::Device::setMachineInfoPath(std::nullopt);
        time.reset();
        foundation::TimeZone::setCurrent(std::nullopt);
        AppDelegateFixture::TearDown();
    }

    // Builds a date from wall-clock parts in the current calendar. Parts that make no date throw
    // at `value()`, which ends the test.
    static foundation::Date at(int year, int month, int day, int hour, int minute, int second = 0) {
        foundation::DateComponents parts;
        parts.year = year; parts.month = month; parts.day = day;
        parts.hour = hour; parts.minute = minute; parts.second = second;
        return foundation::Calendar::current().date(parts).value();
    }

    // The fixture: notes with every escape, tags differing in case, a valued one, photos, latitude 0, 13:05.
    void makeDiary() {
        addEntry(*delegate, at(2026, 12, 1, 13, 5), 7, "Line one\nline \"two\"\\ #Walk\ttab\rCR", 0.0, 11u);
        addEntry(*delegate, at(2026, 12, 2, 8, 0), 3, "#walk again #sleep:7,5h", 60.1699, 21u);
        // An entry with an empty note and no place, for the parts of the format that are left out.
        // Its seconds are not zero, so a restore that rounds to minutes would show.
        addEntry(*delegate, at(2026, 12, 3, 22, 59, 58), 10, "", std::nullopt, std::nullopt);
        delegate->saveContext();
        auto defaults = foundation::UserDefaults::standard();
        foundation::Dictionary alarm{{"date", foundation::Value(at(2026, 12, 1, 7, 15))}, {"on", true}};
        MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(foundation::Array{foundation::Value(alarm)});
        // The colours go into an archive only while the gradient is on, so it has to be on for the
        // fixture to yield all five payload files.
        delegate->setGradientColorEnabled(true);
        delegate->setFromColor(graphics::Color(0.25, 0.5, 0.75));
        delegate->setMiddleColor(graphics::Color(0.1, 0.2, 0.3));
        delegate->setToColor(graphics::Color(1, 0, 0.5));
        // A failed assertion here leaves only this function and the calling test goes on, so look
        // at the first reported failure when later ones seem odd.
        ASSERT_TRUE(foundation::writeFileAtomically(
            foundation::joinPath(foundation::libraryDirectoryPath(), "emotions.plist"),
            *foundation::xmlStringFromPropertyList(foundation::Value::array({"happy", "calm"}))));
    }

    // A different diary over the first: the restore must bring the first back.
    void changeDiary() {
        // Every record is deleted before one new entry is added, so no old entry can make a
        // restore look successful. The settings and the suggestions file are changed as well,
        // which makes the side dump tell the two diaries apart.
        auto context = delegate->managedObjectContext();
        foundation::Error error;
        for (auto& record : context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error))
            context->deleteObject(record);
        addEntry(*delegate, at(2026, 12, 10, 10, 0), 1, "other #stuff", 10.0, 31u);
        delegate->saveContext();
        MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(std::nullopt);
        delegate->setGradientColorEnabled(false);
        delegate->setFromColor(graphics::Color(0, 0, 0));
        ASSERT_TRUE(foundation::writeFileAtomically(
            foundation::joinPath(foundation::libraryDirectoryPath(), "emotions.plist"),
            *foundation::xmlStringFromPropertyList(foundation::Value::array({"other"}))));
    }

    // Expects success and returns the archive's path, or an empty string on failure. The callback
    // writes to local variables by reference, so it has to run before `createBackup` returns; the
    // count checked right after the call holds it to exactly once.
    std::string backup() {
        std::optional<std::string> made;
        std::optional<foundation::Error> failure;
        int calls = 0;
        helper->createBackup(false, [&](const std::optional<std::string>& path, const std::optional<foundation::Error>& error) {
            ++calls;
            made = path;
            failure = error;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(failure) << (failure ? failure->description : "");
        return made.value_or("");
    }

    // A backup kept apart: the next backup of the same minute takes the same name in the temporary folder.
    std::string keptBackup(const std::string& name) {
        // The archive is moved out of the temporary folder, since the clock stands still between
        // backups and the next one would overwrite it.
        const auto kept = foundation::joinPath(root.path(), name);
        EXPECT_TRUE(foundation::moveItem(backup(), kept));
        return kept;
    }

    // Returns the error of the restore, or nothing on success, so `EXPECT_FALSE(restore(path))`
    // means that it worked. The empty block run on the clean-up queue makes the caller wait for
    // the removal of the replaced diary; without it a listing of the folders could still show its
    // files.
    std::optional<foundation::Error> restore(const std::string& path) {
        std::optional<foundation::Error> outcome;
        int calls = 0;
        helper->restoreWithBackupFilePath(path, [&](const std::optional<foundation::Error>& error) {
            ++calls;
            outcome = error;
        });
        EXPECT_EQ(calls, 1);
        // The replaced diary goes after the completion.
        MoodDropboxHelper::cleanUpQueue()->sync([] {});
        return outcome;
    }

    void restoreDuringAMerge(bool mergeAfter);

    std::string machineInfo;
    std::unique_ptr<testsupport::ManualTime> time;
    std::shared_ptr<MoodDropboxHelper> helper;
};

TEST_F(MoodDropboxHelperTest, BackupWritesTheArchiveTheSystemToolsRead) {
    makeDiary();
    const auto path = backup();
    ASSERT_FALSE(path.empty());
    // The device's name with "/" as ".", the minute of the backup.
    EXPECT_EQ(foundation::lastPathComponent(path), "Anna's.desk_14122026_0930.backup");
    EXPECT_EQ(foundation::deletingLastPathComponent(path), foundation::temporaryDirectoryPath());
    EXPECT_EQ(std::system(("unzip -tq " + quotedForShell(path) + " >/dev/null 2>&1").c_str()), 0);
    // zipinfo prints one entry name per line, so a name followed by a line feed matches only where
    // the entry's name ends there, and counting line feeds counts entries.
    const auto listing = run("zipinfo -1 " + quotedForShell(path));
    for (const char* name : {"/backup.json", "/moods.json", "/reminders.json", "/colors.json", "/emotions.xml"})
        EXPECT_NE(listing.find(std::string(name) + "\n"), std::string::npos) << name << " in " << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 5 + 4);  // four image files

    auto reader = foundation::ZipReader::open(path);
    ASSERT_TRUE(reader);
    std::optional<std::string> json;
    for (size_t i = 0; i < reader->entries().size(); ++i) {
        const auto& entry = reader->entries()[i];
        EXPECT_EQ(entry.method, foundation::kZipMethodDeflate);
        if (entry.name == "/backup.json") json = reader->readEntry(i, 1 << 20);
        // zipinfo tells the same sizes as our listing.
        EXPECT_NE(run("zipinfo -l " + quotedForShell(path) + " " + quotedForShell(entry.name)).find(std::to_string(entry.uncompressedSize)),
                  std::string::npos);
    }
    ASSERT_TRUE(json);
    // The first entry byte for byte: the date on the 12-hour clock, the escapes, latitude 0 as "0".
    auto parsed = foundation::jsonObjectWithData(*json);
    ASSERT_TRUE(parsed && parsed->asArray());
    // The whole list stands on one line. The line break in the first note must therefore appear as
    // a backslash and an "n", never as a raw line feed.
    EXPECT_EQ(json->find('\n'), std::string::npos);
    std::string first;
    for (const auto& entry : *parsed->asArray())
        if (entry["moodLevel"].integerOr(0) == 7) first = *foundation::jsonStringWithObject(entry);
    const auto start = json->find("{\"date\":\"2026-12-01 01:05:00 PM\"");
    ASSERT_NE(start, std::string::npos) << *json;
    // The image names differ from run to run and are not compared. The search for the tail starts
    // at this entry's thumbnail name, so it cannot match text before it; if there is no thumbnail
    // name, the tail is not found either and the test fails.
    const auto photoAt = json->find("\"thumbName\":\"", start);
    const std::string expectedHead =
        "{\"date\":\"2026-12-01 01:05:00 PM\",\"moodLevel\":7,\"moodDescription\":{\"comment\":"
        "\"Line one\\nline \\\"two\\\"\\\\ #Walk\\ttab\\rCR\",";
    EXPECT_EQ(json->substr(start, expectedHead.size()), expectedHead);
    const auto tail = json->find("\"latitude\":\"0\",\"longitude\":\"24.9384\",\"wasEdited\":0},\"moodTags\":[{\"tagName\":\"",
                                 photoAt);
    EXPECT_NE(tail, std::string::npos) << *json;
    // The third entry has neither place nor tags.
    EXPECT_NE(json->find("\"moodLevel\":10,\"moodDescription\":{\"comment\":\"\",\"wasEdited\":0}}"), std::string::npos);
    // No payload is left anywhere in the Library.
    for (const char* name : {"backup.json", "moods.json", "reminders.json", "colors.json", "emotions.xml"})
        EXPECT_FALSE(foundation::fileExists(foundation::joinPath(foundation::libraryDirectoryPath(), name)));
    // Two backups in one minute: one file, the second over the first.
    EXPECT_EQ(backup(), path);
}

TEST_F(MoodDropboxHelperTest, RestoreBringsTheBackedUpDiaryBackWhole) {
    makeDiary();
    const auto diary = storeDump(*delegate);
    const auto sides = sideDump(*delegate);
    // Makes sure the tag written with a value is in the dump at all; without this, the comparison
    // after the restore could pass though such tags were lost on both sides.
    ASSERT_NE(diary.find("#sleep:1:h"), std::string::npos) << diary;
    const auto path = backup();
    changeDiary();
    ASSERT_NE(storeDump(*delegate), diary);

    Posts loaded(kMoodBackupWasLoadedNotification), changed(kMoodModelHasChangedNotification);
    std::vector<std::string> order;
    auto a = foundation::NotificationCenter::defaultCenter()->addObserver(kMoodBackupWasLoadedNotification, [&](auto&) { order.push_back("loaded"); });
    auto b = foundation::NotificationCenter::defaultCenter()->addObserver(kMoodModelHasChangedNotification, [&](auto&) { order.push_back("changed"); });
    // The counter is read first because only its growth matters: the restore has to ask the sync
    // manager to stop.
    const auto before = MoodSyncManager::sharedSyncManager()->stopSyncRequestCount();
    EXPECT_FALSE(restore(path));
    EXPECT_GT(MoodSyncManager::sharedSyncManager()->stopSyncRequestCount(), before);
    EXPECT_EQ(storeDump(*delegate), diary);
    EXPECT_EQ(sideDump(*delegate), sides);
    // The notifications come 2.0 s later, in order.
    order.clear();
    // 1.9 s is just short of the delay and the next 0.2 s carries the clock to 2.1 s, so the pair
    // must arrive between the two checks.
    time->advance(1.9);
    EXPECT_TRUE(order.empty());
    time->advance(0.2);
    EXPECT_EQ(order, (std::vector<std::string>{"loaded", "changed"}));
    // Nothing of the work is left.
    const auto names = foundation::contentsOfDirectory(foundation::libraryDirectoryPath()).value_or(std::vector<std::string>{});
    for (const auto& name : names)
        EXPECT_EQ(name.find(kMoodBackupWorkFolderPrefix), std::string::npos) << name;
    EXPECT_FALSE(foundation::fileExists(foundation::joinPath(foundation::libraryDirectoryPath(), kMoodRestoreJournalFileName)));
}

TEST_F(MoodDropboxHelperTest, BackupWithoutGradientRestoresItOffAndKeepsTheColours) {
    makeDiary();
    delegate->setGradientColorEnabled(false);
    const auto path = backup();
    EXPECT_EQ(run("zipinfo -1 " + quotedForShell(path)).find("colors.json"), std::string::npos);
    // The gradient is switched on and the last colour changed after the backup, so that both
    // halves of the rule can be seen: the archive turns the gradient off, yet the colour set here
    // stays. Its green is 1, while the diary's own colour had green 0.
    delegate->setGradientColorEnabled(true);
    delegate->setToColor(graphics::Color(0, 1, 0));
    ASSERT_FALSE(restore(path));
    EXPECT_FALSE(delegate->gradientColorEnabled());
    EXPECT_EQ(delegate->toColor().green(), 1);
}

// Each step of the swap may fail; the diary is then the old one exactly, and nothing of the work is left.
TEST_F(MoodDropboxHelperTest, AFailureAtAnyCommitStepLeavesTheOldDiary) {
    makeDiary();
    const auto path = keptBackup("first.backup");
    changeDiary();
    int steps = 0;
    {
        // Restore, then put the changed diary back by restoring it, counting the steps of a swap over a
        // diary of every item.
        const auto changedArchive = keptBackup("changed.backup");
        ASSERT_FALSE(restore(path));
        // The hook gets the number of each step, and its return value lets the step go on (true)
        // or fail (false). Here it only remembers the highest number, which is the count of steps.
        helper->commitStepHook = [&](int step) { steps = std::max(steps, step); return true; };
        ASSERT_FALSE(restore(changedArchive));
        helper->commitStepHook = nullptr;
    }
    // The reference state is taken after the changed diary has itself been restored once, so the
    // files and settings already have the form that a restore gives them.
    const auto diary = storeDump(*delegate);
    const auto sides = sideDump(*delegate);
    // Guards the loop below: with too few steps it would run over next to nothing and still pass.
    ASSERT_GT(steps, 5);
    const auto settled = dataRootFiles();
    // Steps count from 1, and each round fails exactly one. With `failAt` at 3, steps 1 and 2 are
    // done and step 3 refuses, so the first two have to be taken back.
    for (int failAt = 1; failAt <= steps; ++failAt) {
        SCOPED_TRACE(failAt);
        helper->commitStepHook = [failAt](int step) { return step != failAt; };
        EXPECT_TRUE(restore(path));
        EXPECT_EQ(storeDump(*delegate), diary);
        EXPECT_EQ(sideDump(*delegate), sides);
        // Compares the files of the data root as well, since a forgotten work folder or journal
        // would not show in either dump.
        EXPECT_EQ(dataRootFiles(), settled);
    }
}

// Archives that lie, break or reach out: each is refused with its reason before anything live changes.
TEST_F(MoodDropboxHelperTest, CraftedArchivesAreRefusedAndChangeNothing) {
    makeDiary();
    const auto good = *foundation::stringWithContentsOfFile(backup());
    auto reader = foundation::ZipReader::openMemory(good);
    ASSERT_TRUE(reader);
    // Holds each entry of a good archive by name, so a case can change one thing and keep the rest
    // valid.
    std::map<std::string, std::string> payloads;
    for (size_t i = 0; i < reader->entries().size(); ++i)
        payloads[reader->entries()[i].name] = *reader->readEntry(i, 1 << 20);
    // A name of the form the image store uses, so that the cases about size, mode or contents are
    // not refused merely for their name.
    const std::string image = "/imageStore/" + std::string(24, 'a') + ".jpg";
    // An entry added to the payloads comes last.
    const int last = static_cast<int>(payloads.size());

    // Builds an archive from the good payloads. A name that is already there gets the new
    // contents, while any other name is appended after the payloads in the given order. The
    // contents "<drop>" leave a payload out. Names are compared exactly, which is how the
    // duplicate case gets both "/moods.json" and "moods.json" into one archive.
    auto archive = [&](std::vector<std::pair<std::string, std::string>> replaced, bool keepOthers = true) {
        auto writer = foundation::ZipWriter::inMemory();
        std::map<std::string, std::string> entries = keepOthers ? payloads : std::map<std::string, std::string>{};
        std::vector<std::pair<std::string, std::string>> extra;
        for (auto& [name, contents] : replaced) {
            if (entries.count(name)) entries[name] = contents;
            else extra.push_back({name, contents});
        }
        for (auto& [name, contents] : entries)
            if (contents != "<drop>") writer->addEntry(name, contents, foundation::Date(), 1);
        for (auto& [name, contents] : extra) writer->addEntry(name, contents, foundation::Date(), 1);
        writer->close();
        return writer->contents();
    };
    // Edits the bytes of a finished archive. This is needed for headers that contradict their
    // data, which come in only after the writer has produced a consistent file.
    auto patched = [&](std::string zip, const std::function<void(std::string&)>& edit) { edit(zip); return zip; };
    const std::string entryOK = R"({"date":"2026-12-01 01:05:00 PM","moodLevel":5,"moodDescription":{"wasEdited":0}})";
    // Wraps a single entry into the list that stands as "/backup.json". A fragment such as
    // {"date": then gives a list that is no valid JSON.
    auto json = [&](const std::string& entry) { return std::vector<std::pair<std::string, std::string>>{{"/backup.json", "[" + entry + "]"}}; };

    // A real store with no entries in it. The case that uses it has no "/backup.json" either, so
    // such an archive offers no diary at all and must be refused.
    std::string emptyStore = foundation::joinPath(root.path(), "empty.sqlite");
    ASSERT_TRUE(MoodJSONUtil::importEntries({}, emptyStore, root.path(), nullptr) == true);
    const auto emptyStoreBytes = *foundation::stringWithContentsOfFile(emptyStore);

    // The text names the case in failure messages, and it also selects the lowered entry cap in
    // the loop below.
    struct Case { std::string what; std::string zip; };
    std::vector<Case> cases = {
        {"zip slip", archive({{"/../../escaped", "x"}})},
        {"zip slip bare", archive({{"../escaped", "x"}})},
        {"zip slip inside", archive({{"/imageStore/../../Library/Preferences/x.plist", "x"}})},
        {"zip slip absolute", archive({{"//etc/passwd", "x"}})},
        {"dot segment", archive({{"/./backup.json", "[]"}})},
        {"backslash", archive({{"/..\\escaped", "x"}})},
        {"name off the list", archive({{"/Preferences/com.mooddiary.app.plist", "x"}})},
        {"keychain", archive({{"/Keychains/login.keychain", "x"}})},
        {"journal file", archive({{"/Model.sqlite-journal", "x"}})},
        {"image of another name", archive({{"/imageStore/photo.jpg", "x"}})},
        {"folder entry", archive({{"/imageStore/", ""}})},
        {"duplicate", archive({{"/moods.json", payloads["/moods.json"]}, {"moods.json", payloads["/moods.json"]}})},
        {"symlink", patched(archive({{image, "/etc/passwd"}}), [last](std::string& z) {
             // Octal 0120000 marks a symbolic link in a Unix mode and 0777 gives its permissions;
             // the entry's contents would be the link's target.
             testsupport::setZipUnixMode(z, last, 0120777);
         })},
        {"huge image", patched(archive({{image, "x"}}), [last](std::string& z) {
             // The header claims 40 MiB, though the entry holds a single byte, so the claimed size
             // alone has to be enough for the refusal.
             testsupport::setZipField(z, last, testsupport::ZipField::UncompressedSize, 40u << 20);
         })},
        {"huge side file", archive({{"/moods.json", std::string(2 << 20, ' ') + payloads["/moods.json"]}})},
        {"size lie", patched(archive({{image, std::string(5000, 'j')}}), [last](std::string& z) {
             // The opposite lie: 5000 bytes unpack from an entry that claims 100, so a check of
             // the header alone would let it pass.
             testsupport::setZipField(z, last, testsupport::ZipField::UncompressedSize, 100);
         })},
        {"bomb", archive({{image, std::string(20 << 20, '\0')}})},
        {"bad crc", patched(archive({}), [](std::string& z) { testsupport::setZipField(z, 0, testsupport::ZipField::Crc, 1); })},
        {"cut short", good.substr(0, good.size() - 30)},
        {"no zip", "just some text, not an archive"},
        {"encrypted", patched(archive({}), [](std::string& z) { testsupport::setZipField(z, 1, testsupport::ZipField::Flags, 1); })},
        {"stored with method 14", patched(archive({}), [](std::string& z) { testsupport::setZipField(z, 1, testsupport::ZipField::Method, 14); })},
        {"missing backup.json", archive({{"/backup.json", "<drop>"}})},
        {"damaged backup.json", archive(json("{\"date\":"))},
        {"backup.json no array", archive({{"/backup.json", "{\"moodLevel\":5}"}})},
        {"empty list", archive({{"/backup.json", "[]"}})},
        {"line feed between tokens is fine, bad level", archive({{"/backup.json", "[\n{\"moodLevel\":11}]"}})},
        {"level not integer", archive(json(R"({"moodLevel":"5"})"))},
        {"level fraction", archive(json(R"({"moodLevel":5.5})"))},
        {"latitude out", archive(json(R"({"moodLevel":5,"moodDescription":{"latitude":"91","longitude":"0"}})"))},
        {"latitude not number", archive(json(R"({"moodLevel":5,"moodDescription":{"latitude":"north"}})"))},
        {"wasEdited 2", archive(json(R"({"moodLevel":5,"moodDescription":{"wasEdited":2}})"))},
        {"photo name climbs", archive(json(R"({"moodLevel":5,"moodDescription":{"photoName":"../x"}})"))},
        {"thumb name climbs", archive(json(R"({"moodLevel":5,"moodDescription":{"thumbName":"../../Library/Model.sqlite"}})"))},
        {"empty tag", archive(json(R"({"moodLevel":5,"moodTags":[{"tagName":"","frequency":1}]})"))},
        {"tag with control", archive(json(R"({"moodLevel":5,"moodTags":[{"tagName":"a\u0007b"}]})"))},
        {"moods nine", archive({{"/moods.json", "[" + std::string(R"({"text":"a","color1":[1,2,3]},)") + "{}]"}})},
        {"moods short colour", archive({{"/moods.json", [] {
             // Ten objects are written so that the length of the list is not what fails; each
             // colour has two numbers instead of three.
             std::string t = "[";
             for (int i = 0; i < 10; ++i) t += std::string(i ? "," : "") + R"({"text":"a","color1":[1,2]})";
             return t + "]";
         }()}})},
        {"moods colour 300", archive({{"/moods.json", [] {
             // The list is again ten long and each colour has three numbers, so only the value 300
             // is out of place.
             std::string t = "[";
             for (int i = 0; i < 10; ++i) t += std::string(i ? "," : "") + R"({"text":"a","color1":[1,2,300]})";
             return t + "]";
         }()}})},
        {"colors two", archive({{"/colors.json", *foundation::xmlStringFromPropertyList(foundation::Value::array({foundation::Value::array({0.1, 0.2, 0.3}), foundation::Value::array({0.1, 0.2, 0.3})}))}})},
        {"colors over 1", archive({{"/colors.json", *foundation::xmlStringFromPropertyList(foundation::Value::array({foundation::Value::array({0.1, 0.2, 0.3}), foundation::Value::array({0.1, 0.2, 3.0}), foundation::Value::array({0.1, 0.2, 0.3})}))}})},
        {"reminders no list", archive({{"/reminders.json", *foundation::xmlStringFromPropertyList(foundation::Value("x"))}})},
        {"reminder count huge", archive({{"/reminders.json", *foundation::xmlStringFromPropertyList(foundation::Value::array({foundation::Value(foundation::Dictionary{{"reminderCount", 1000000000}})}))}})},
        {"reminders too many", archive({{"/reminders.json", *foundation::xmlStringFromPropertyList(foundation::Value(foundation::Array(101, foundation::Value(foundation::Dictionary{{"on", true}}))))}})},
        {"suggestions no strings", archive({{"/emotions.xml", *foundation::xmlStringFromPropertyList(foundation::Value::array({1, 2}))}})},
        {"empty Model.sqlite", archive({{"/backup.json", "<drop>"}, {"/Model.sqlite", emptyStoreBytes}})},
        {"foreign Model.sqlite", archive({{"/backup.json", "<drop>"}, {"/Model.sqlite", "SQLite format 3" + std::string(4000, '\0')}})},
    };
    // Too many entries: the cap lowered for the test.
    {
        std::vector<std::pair<std::string, std::string>> many;
        // 22 letters and a two-digit number from 10 to 21 make the 24 characters of an image name,
        // all different. Twelve such entries exceed the cap of 10 even without the payloads.
        for (int i = 0; i < 12; ++i) many.push_back({"/imageStore/" + std::string(22, 'b') + std::to_string(10 + i) + ".jpg", "x"});
        cases.push_back({"too many entries", archive(many)});
    }
    // The reference is taken after the good backup and the empty store were written, so neither
    // can show up as a change.
    const auto files = dataRootFiles();
    const auto diary = storeDump(*delegate);
    Posts loaded(kMoodBackupWasLoadedNotification);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cap is set anew for each case. Were it left low, an archive with nine payloads and a
        // few extras could be refused for its count and hide the reason under test.
        helper->caps().maxEntries = c.what == "too many entries" ? 10 : 100000;
        const auto path = foundation::joinPath(foundation::documentsDirectoryPath(), "crafted.backup");
        ASSERT_TRUE(foundation::writeFileAtomically(path, c.zip));
        const auto outcome = restore(path);
        // Every case must yield an error; the assertion stops here because the lines below read
        // from it.
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->domain, kMoodDropboxHelperDomain);
        EXPECT_EQ(outcome->code, kMoodDropboxHelperArchiveRefused);
        EXPECT_FALSE(outcome->userInfo.at("exception").empty());
        EXPECT_EQ(outcome->userInfo.at("path"), path);
        // The crafted file lies inside the data root itself, so it has to be removed before the
        // listings are compared.
        foundation::removeItem(path);
        EXPECT_EQ(dataRootFiles(), files);
        EXPECT_EQ(storeDump(*delegate), diary);
    }
    // One observer listens across all cases, and the clock moves past the 2 s delay only here. A
    // notification scheduled by any of the refused restores would arrive now.
    time->advance(3);
    EXPECT_TRUE(loaded.received.empty());
    // Looks outside the test's root for the file that the climbing entry names would create.
    EXPECT_FALSE(foundation::fileExists(foundation::joinPath(foundation::deletingLastPathComponent(root.path()), "escaped")));
}

// A kill at any point of the swap, before or after each step, then a launch: the old diary or the new one,
// whole (entries, photos by checksum, settings and side files).
TEST_F(MoodDropboxHelperTest, AKillDuringTheSwapLeavesTheOldOrTheNewDiaryAfterTheNextLaunch) {
    makeDiary();
    // Here "new" is the archived diary that each restore brings in, and "old" is the changed one
    // that is live when the swap begins.
    const auto newDiary = storeDump(*delegate);
    const auto newSides = sideDump(*delegate);
    const auto path = keptBackup("first.backup");
    changeDiary();
    // The changed diary takes its settled form (the levels file written, the colours kept) by one round trip
    // through a restore of the first archive and of its own.
    const auto changedArchive = keptBackup("changed.backup");
    ASSERT_FALSE(restore(path));
    // The steps of a swap over a diary of every item (store, photos, levels, suggestions).
    int steps = 0;
    // The steps are counted on this restore, as it replaces a diary that has all the items. A swap
    // over a smaller diary could have fewer steps and leave some points untested.
    helper->commitStepHook = [&](int step) { steps = std::max(steps, step); return true; };
    ASSERT_FALSE(restore(changedArchive));
    helper->commitStepHook = nullptr;
    const auto oldDiary = storeDump(*delegate);
    const auto oldSides = sideDump(*delegate);
    ASSERT_NE(oldDiary, newDiary);
    int sawOld = 0, sawNew = 0;
    // Each step gives two points: 0 is before step 1, 1 is after step 1, and 5 is after step 3.
    for (int point = 0; point < 2 * steps; ++point) {
        const int step = point / 2 + 1;
        const bool before = point % 2 == 0;
        SCOPED_TRACE(std::string(before ? "before" : "after") + " step " + std::to_string(step));
        // The restore runs in a child process, so the kill ends only the child while its changes
        // on disk remain. The hooks are set in the child's copy of the helper and never reach the
        // parent's.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGKILL cannot be caught, so no destructor or other clean-up runs and the disk stays
            // as it was at that moment.
            if (before) helper->commitStepHook = [step](int at) { if (at == step) ::raise(SIGKILL); return true; };
            else helper->afterCommitStep = [step](int at) { if (at == step) ::raise(SIGKILL); };
            bool failed = false;
            helper->restoreWithBackupFilePath(path, [&](const std::optional<foundation::Error>& e) { failed = e.has_value(); });
            ::_exit(failed ? 1 : 0);  // past the last step: the restore ended whole
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Being killed is the expected end. Exit status 0 is accepted too, for a point that the
        // swap never reached; a restore that reported an error exits with 1 and fails here.
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        // The next launch: the settings read afresh from the file, the journal, then the stack.
        foundation::UserDefaults::resetStandard();
        // The parent's objects still reflect the time before the child changed the files, so they
        // are let go before the recovery moves anything. Dumping the diary first would read a
        // store that may be half swapped.
        delegate->applicationDropLinks();
        MoodDropboxHelper::recoverInterruptedRestore();
        const auto diary = storeDump(*delegate);
        const auto sides = sideDump(*delegate);
        // Anything that is not exactly the old diary must be exactly the new one, entries and side
        // files alike; a mixture fails in either branch.
        if (diary == oldDiary) {
            ++sawOld;
            EXPECT_EQ(sides, oldSides);
        } else {
            ++sawNew;
            EXPECT_EQ(diary, newDiary);
            EXPECT_EQ(sides, newSides);
            // Back to the old diary for the next point.
            ASSERT_FALSE(restore(changedArchive));
            ASSERT_EQ(storeDump(*delegate), oldDiary);
        }
        const auto names = foundation::contentsOfDirectory(foundation::libraryDirectoryPath()).value_or(std::vector<std::string>{});
        for (const auto& name : names) {
            EXPECT_EQ(name.find(kMoodBackupWorkFolderPrefix), std::string::npos) << name;
            // A journal that stayed behind would be found again at the launch after this one, so
            // it has to be gone once the recovery is done.
            EXPECT_NE(name, kMoodRestoreJournalFileName);
        }
    }
    // Both outcomes must occur over the whole run. If one never did, the points would all lie on
    // the same side of the moment at which the swap becomes final.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

// Where the archive cannot be written (a file stands in the temporary folder's place; root ignores modes), the
// backup fails: no archive, no payload left anywhere, no work folder.
TEST_F(MoodDropboxHelperTest, ABackupThatCannotBeWrittenFailsAndLeavesNothing) {
    makeDiary();
    const auto tmp = foundation::temporaryDirectoryPath();
    foundation::removeItem(tmp);
    ASSERT_TRUE(foundation::writeFileAtomically(tmp, std::string("in the way")));
    std::optional<std::string> made;
    std::optional<foundation::Error> failure;
    // Calls the helper directly, because `backup` treats an error as a test failure.
    helper->createBackup(false, [&](const std::optional<std::string>& path, const std::optional<foundation::Error>& error) {
        made = path;
        failure = error;
    });
    EXPECT_FALSE(made);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, kMoodDropboxHelperDomain);
    EXPECT_EQ(failure->code, kMoodDropboxHelperBackupNotMade);
    // The file in the way must keep its contents: a failed backup may not clear the path to make
    // room for itself.
    EXPECT_EQ(foundation::stringWithContentsOfFile(tmp), std::optional<std::string>("in the way"));
    const auto names = foundation::contentsOfDirectory(foundation::libraryDirectoryPath()).value_or(std::vector<std::string>{});
    for (const auto& name : names) {
        EXPECT_EQ(name.find(kMoodBackupWorkFolderPrefix), std::string::npos) << name;
        EXPECT_NE(name, "backup.json");
    }
}

// An archive may carry both "backup.json" and "Model.sqlite": entries in "backup.json" are imported over the
// store; an empty list leaves the store as the diary; a damaged "backup.json" refuses the archive.
TEST_F(MoodDropboxHelperTest, AnArchiveWithBothTakesTheEntriesOfBackupJsonElseItsStore) {
    makeDiary();
    const auto diary = storeDump(*delegate);
    auto reader = foundation::ZipReader::openMemory(*foundation::stringWithContentsOfFile(backup()));
    ASSERT_TRUE(reader);
    std::map<std::string, std::string> payloads;
    for (size_t i = 0; i < reader->entries().size(); ++i)
        payloads[reader->entries()[i].name] = *reader->readEntry(i, 1 << 20);
    // This entry differs in date, level and note from both test diaries, so the dump shows at once
    // which source a restore took.
    MoodImportedEntry stored;
    stored.date = at(2026, 11, 5, 10, 0);
    stored.moodLevel = 2;
    stored.comment = "from the store";
    const auto storePath = foundation::joinPath(root.path(), "other.sqlite");
    ASSERT_TRUE(MoodJSONUtil::importEntries({stored}, storePath, root.path(), nullptr));
    const auto storeBytes = *foundation::stringWithContentsOfFile(storePath);

    // Both archives and the damaged one share everything except the text of "/backup.json"; the
    // store is the same each time.
    auto archive = [&](const std::string& json) {
        auto writer = foundation::ZipWriter::inMemory();
        for (auto& [name, contents] : payloads)
            writer->addEntry(name, name == "/backup.json" ? json : contents, foundation::Date(), 1);
        writer->addEntry("/Model.sqlite", storeBytes, foundation::Date(), 1);
        writer->close();
        return writer->contents();
    };
    // Returns the restore's outcome after deleting the archive, so the next call can write to the
    // same path.
    auto restoreOf = [&](const std::string& zip) {
        const auto path = foundation::joinPath(foundation::documentsDirectoryPath(), "both.backup");
        EXPECT_TRUE(foundation::writeFileAtomically(path, zip));
        auto outcome = restore(path);
        foundation::removeItem(path);
        return outcome;
    };

    // The diary is changed first, so that finding the old dump again proves that the entries of
    // "backup.json" came back and not the single entry of the store.
    changeDiary();
    EXPECT_FALSE(restoreOf(archive(payloads["/backup.json"])));
    EXPECT_EQ(storeDump(*delegate), diary);

    EXPECT_FALSE(restoreOf(archive("[]")));
    const auto fromStore = storeDump(*delegate);
    // The dump ends each entry with a line feed, so one line feed means one entry: the store's
    // own, with none of the previous diary left.
    EXPECT_EQ(std::count(fromStore.begin(), fromStore.end(), '\n'), 1) << fromStore;
    EXPECT_NE(fromStore.find(" L2 note[from the store]"), std::string::npos) << fromStore;

    // The list breaks off in the middle, which is not the same as an empty list: falling back to
    // the store here would hide the damage. The diary from the restore before must still be in
    // place.
    const auto outcome = restoreOf(archive("[{\"moodLevel\":"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, kMoodDropboxHelperArchiveRefused);
    EXPECT_EQ(storeDump(*delegate), fromStore);
}

// Items are picked by name: a data root whose path holds "imageStore" adds nothing beyond the payloads and
// the image store's listed entries.
TEST_F(MoodDropboxHelperTest, ADataRootWhosePathHoldsImageStoreBacksUpTheListedEntriesOnly) {
    const auto home = foundation::joinPath(root.path(), "imageStore home");
    // The data root is moved to a folder whose own path contains the name of the image store. A
    // search of full paths for that name would then match every file in the Library.
    ASSERT_EQ(::setenv("MOODDIARY_HOME", home.c_str(), 1), 0);
    ASSERT_TRUE(foundation::ensureDataRoot());
    // The first delegate belongs to the former data root, so a new one is made and registered
    // before the diary is written.
    delegate = std::make_shared<MoodAppDelegate>();
    ui::Application::shared().setDelegate(delegate);
    ASSERT_NE(foundation::libraryDirectoryPath().find("imageStore home"), std::string::npos);
    makeDiary();
    const auto library = foundation::libraryDirectoryPath();
    const auto images = foundation::joinPath(library, kMoodImageStoreDirectoryName);
    // From here on, decoys are laid out: a stray file in the Library, a folder whose name merely
    // starts like the image store's, and inside the store a file of another name, a subfolder and
    // a symbolic link. None of them may reach the archive.
    ASSERT_TRUE(foundation::writeFileAtomically(foundation::joinPath(library, "stray.txt"), std::string("x")));
    ASSERT_TRUE(foundation::createDirectory(foundation::joinPath(library, "imageStoreOld"), true));
    ASSERT_TRUE(foundation::writeFileAtomically(foundation::joinPath(library, "imageStoreOld/a.jpg"), std::string("x")));
    ASSERT_TRUE(foundation::writeFileAtomically(foundation::joinPath(images, "notes.txt"), std::string("x")));
    ASSERT_TRUE(foundation::createDirectory(foundation::joinPath(images, "inner"), true));
    // The link's name has the valid form, so the name check alone would let it in; it has to be
    // left out for being a link.
    ASSERT_EQ(::symlink("/etc/passwd", foundation::joinPath(images, std::string(24, 'c') + ".jpg").c_str()), 0);
    std::vector<std::string> expected = {"/backup.json", "/colors.json", "/emotions.xml", "/moods.json", "/reminders.json"};
    const auto listed = foundation::contentsOfDirectory(images).value_or(std::vector<std::string>{});
    for (const auto& name : listed)
        if (MoodDescription::isImageStoreName(name) && name != std::string(24, 'c') + ".jpg")
            expected.push_back("/imageStore/" + name);
    // Checks the expectation itself: five payloads and the four images of the two entries that
    // have photos. Too short a list could otherwise agree with a backup that missed images.
    ASSERT_EQ(expected.size(), 5u + 4u);
    const auto path = backup();
    ASSERT_FALSE(path.empty());
    const auto zipped = run("zipinfo -1 " + quotedForShell(path));
    std::vector<std::string> names;
    // Cuts the listing at each line feed and skips whatever follows the last one, so no empty name
    // is added at the end.
    for (size_t start = 0, end; (end = zipped.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(zipped.substr(start, end - start));
    // The order of entries in the archive is not under test, so both lists are sorted before they
    // are compared.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

}  // namespace

// A restore while the sync engine merges: no live file moves before the merge has stopped and the engine let
// go of the store; the old store's event data is dropped afterwards, and the restored diary joins afresh.
// With `mergeAfter`, a merge follows the fresh leech.
void MoodDropboxHelperTest::restoreDuringAMerge(bool mergeAfter) {
    const auto cloud = foundation::joinPath(root.path(), "cloud");
    ASSERT_TRUE(foundation::createDirectory(cloud, true));
    auto fileSystem = std::make_shared<MVNLocalCloudFileSystem>(cloud);
    // Each call hands out the same file system object, so the engine that starts after the restore
    // finds the cloud as the first one left it.
    MoodSyncManager::setCloudFileSystemFactory([fileSystem](const std::string&) -> std::shared_ptr<MVNCloudFileSystem> {
        return fileSystem;
    });
    auto records = std::make_shared<testsupport::FakeCloudRecords>();
    services::CloudRecords::setPrivateDatabaseFactory([records] { return records; });
    // The destructor takes the factories out again on every way out of this function, including
    // the early return of a failed assertion. Otherwise later tests would go on using this test's
    // cloud.
    struct Factories {
        ~Factories() {
            MoodSyncManager::setCloudFileSystemFactory(nullptr);
            services::CloudRecords::setPrivateDatabaseFactory(nullptr);
        }
    } restoreFactories;
    // The shared manager is reset only after the factories are set, so that the one used from here
    // on starts without anything it picked up before them.
    MoodSyncManager::resetSharedSyncManager();
    auto manager = MoodSyncManager::sharedSyncManager();
    // Needed once now and again after the restore, which leaves the delegate with a new stack that
    // the manager does not yet know.
    auto attach = [&] {
        manager->setManagedObjectContext(delegate->managedObjectContext());
        manager->setStorePath(delegate->storeURL());
    };
    attach();

    makeDiary();
    const auto diary = storeDump(*delegate);
    // The archive is made before the diary joins the sync, and the diary changes only after that.
    // The restore therefore replaces a store that the engine is attached to.
    const auto path = backup();
    bool connected = false;
    manager->connectToSyncService("iCloud", [&](const std::optional<foundation::Error>& error) {
        EXPECT_FALSE(error) << error->localizedDescription();
        connected = true;
    });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return connected; }, 120));
    // Held separately because the manager has a fresh one later, while the checks during and after
    // the restore ask about this one.
    auto old = manager->mervion();
    ASSERT_TRUE(old && old->isLeeched());
    const auto oldStore = old->eventStore()->persistentStoreIdentifier();
    changeDiary();

    bool mergeDone = false;
    manager->synchronizeWithCompletion([&](const std::optional<foundation::Error>&) { mergeDone = true; });
    // The merge must still be running when the restore starts; had it finished at once, the test
    // would show nothing about waiting.
    ASSERT_EQ(manager->activeMergeCount(), 1);
    std::vector<bool> engineIdleAtStep;
    // The hook only records, after each step, whether the engine was idle. The results are checked
    // after the restore, with the step's number in the message.
    helper->afterCommitStep = [&](int) { engineIdleAtStep.push_back(!old->isMerging() && manager->activeMergeCount() == 0); };
    EXPECT_FALSE(restore(path));
    ASSERT_FALSE(engineIdleAtStep.empty());
    for (size_t i = 0; i < engineIdleAtStep.size(); ++i) EXPECT_TRUE(engineIdleAtStep[i]) << "step " << i + 1;
    EXPECT_EQ(storeDump(*delegate), diary);

    // The old facade deleeches; once the app hands the new stack over, the restored store leeches afresh.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return mergeDone && !manager->isSuspendedForRestore(); }, 120));
    EXPECT_FALSE(old->isLeeched());
    attach();
    manager->setup();
    bool synced = false;
    manager->synchronizeWithCompletion([&](const std::optional<foundation::Error>& error) {
        EXPECT_FALSE(error) << error->localizedDescription();
        synced = true;
    });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return synced; }, 120));
    ASSERT_TRUE(manager->mervion() && manager->mervion()->isLeeched());
    // A different identifier shows that the restored store joined as a new one and did not take
    // over the old one's place in the cloud.
    EXPECT_NE(manager->mervion()->eventStore()->persistentStoreIdentifier(), oldStore);
    EXPECT_EQ(storeDump(*delegate), diary);
    if (!mergeAfter) return;
    // The cut merge published nothing of the replaced diary, and its event data was dropped: a merge over the
    // cloud (the old store's leech baseline beside the new one) must bring none of it back.
    synced = false;
    manager->synchronizeWithCompletion([&](const std::optional<foundation::Error>& error) {
        EXPECT_FALSE(error) << error->localizedDescription();
        synced = true;
    });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return synced; }, 120));
    EXPECT_EQ(storeDump(*delegate), diary);
}

TEST_F(MoodDropboxHelperTest, ARestoreWaitsForARunningMergeToStopAndTheRestoredStoreLeechesAfresh) {
    // Stops after the first sync of the restored store, which is enough to check the waiting and
    // the new identifier.
    restoreDuringAMerge(false);
}

// Restored entries carry fresh identifiers: the old store's own baseline must not come back beside them.
TEST_F(MoodDropboxHelperTest, AMergeAfterTheRestoredStoreLeechedBringsNothingOfTheOldStoreBack) {
    // Goes one merge further, since old entries could return only once the engine combines the two
    // baselines in the cloud.
    restoreDuringAMerge(true);
}
