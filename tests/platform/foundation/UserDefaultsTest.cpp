/*
 * Checks the settings store against real files in a temporary data root. The tests put values in
 * through the standard store, force a write with synchronize() or a reset, and then look at the
 * file itself or at a new store that has read it. The later tests put something awkward at the
 * settings path first, such as a damaged, unreadable, oversized or linked file, and check both
 * what the store reports and that the item found there is treated as it should be. Because the
 * standard store is shared by the whole process, it has to be reset before a test can see the
 * effect of a changed file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

namespace {

// Each test gets its own data root and a fresh standard store over it.
class UserDefaultsTest : public ::testing::Test {
protected:
    // root_ is already constructed when this runs, so the next call to standard() makes a store
    // over the new root and not over that of an earlier test.
    void SetUp() override { UserDefaults::resetStandard(); }
    // Runs before root_ is destroyed, so the store is let go while its directory still exists.
    // Clearing the sink keeps the messages of later tests away from this test's lambda.
    void TearDown() override {
        UserDefaults::resetStandard();
        setLogSink({});
    }
    // Stands in for a restart of the program: the standard store is dropped and a new one reads
    // the file. A test that wants to see saved values must go through here, since the old store
    // would answer from memory.
    std::shared_ptr<UserDefaults> reopen() {
        UserDefaults::resetStandard();
        return UserDefaults::standard();
    }
    testsupport::TempDataRoot root_;
};

}  // namespace

TEST_F(UserDefaultsTest, StandardStoreLivesUnderPreferencesNamedAfterTheBundle) {
    EXPECT_EQ(UserDefaults::standard()->path(),
              joinPath(root_.path(), "Library/Preferences/com.mooddiary.app.plist"));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsShowUntilStoredAndAgainAfterRemove) {
    auto defaults = UserDefaults::standard();
    defaults->registerDefaults(Dictionary{{"MoodGraphSmoothed", true}, {"alarm", Value::array({1, 2, 3})}});
    EXPECT_TRUE(defaults->boolForKey("MoodGraphSmoothed"));
    EXPECT_FALSE(defaults->hasObjectForKey("MoodGraphSmoothed")) << "a default is not a stored value";

    defaults->setBool("MoodGraphSmoothed", false);
    EXPECT_TRUE(defaults->hasObjectForKey("MoodGraphSmoothed"));
    EXPECT_FALSE(defaults->boolForKey("MoodGraphSmoothed"));
    EXPECT_TRUE(defaults->objectForKey("MoodGraphSmoothed").isBool()) << "a stored NO is present, not nil";

    defaults->removeObjectForKey("MoodGraphSmoothed");
    EXPECT_FALSE(defaults->hasObjectForKey("MoodGraphSmoothed"));
    // With the stored false gone, the registered true shows through again.
    EXPECT_TRUE(defaults->boolForKey("MoodGraphSmoothed"));

    // Defaults are never written.
    defaults->setInteger("kMoodSummaryChartType", 3);
    ASSERT_TRUE(defaults->synchronize());
    auto file = propertyListDictionaryFromFile(defaults->path());
    ASSERT_TRUE(file);
    // The registered "MoodGraphSmoothed" and "alarm" are both missing from the file, and so is the
    // value that was stored and then removed.
    EXPECT_EQ(file->keys(), std::vector<std::string>{"kMoodSummaryChartType"});
}

// Stores one value of each kind and reads it through getters of the same and of other kinds.
// Numbers convert among themselves and text can be read as a number or a boolean, but nothing is
// turned into a string, array, dictionary, date or data.
TEST_F(UserDefaultsTest, TypedGettersAndTheirFallbacks) {
    auto defaults = UserDefaults::standard();
    defaults->setObject("text", "How are you feeling right now?");
    defaults->setObject("count", 3);
    defaults->setObject("ratio", 2.5);
    defaults->setObject("numeric text", "42");
    defaults->setObject("yes text", "YES");
    defaults->setObject("when", Date::fromReferenceInterval(1000));
    defaults->setObject("bytes", Value::data("ab", 2));
    defaults->setObject("list", Value::array({"x"}));
    defaults->setObject("map", Value(Dictionary{{"k", 1}}));

    EXPECT_EQ(defaults->stringForKey("text"), "How are you feeling right now?");
    EXPECT_EQ(defaults->integerForKey("count"), 3);
    EXPECT_EQ(defaults->doubleForKey("count"), 3.0);
    // The fraction is dropped: 2.5 gives 2.
    EXPECT_EQ(defaults->integerForKey("ratio"), 2);
    // Here text is parsed, unlike in Value's own integerValue(), which gives nothing for a string.
    // Text that is no number ends in the fallback 0, as the "text" key shows further down.
    EXPECT_EQ(defaults->integerForKey("numeric text"), 42);
    EXPECT_TRUE(defaults->boolForKey("yes text"));
    EXPECT_TRUE(defaults->boolForKey("count"));
    EXPECT_EQ(defaults->dateForKey("when"), Date::fromReferenceInterval(1000));
    EXPECT_EQ(defaults->dataForKey("bytes"), (Bytes{'a', 'b'}));
    EXPECT_EQ(defaults->arrayForKey("list")->size(), 1u);
    EXPECT_EQ(defaults->dictionaryForKey("map")->get("k"), Value(1));

    // Absent keys and keys of another kind give the fallback.
    EXPECT_FALSE(defaults->boolForKey("absent"));
    EXPECT_EQ(defaults->integerForKey("text"), 0);
    EXPECT_EQ(defaults->doubleForKey("absent"), 0.0);
    EXPECT_FALSE(defaults->stringForKey("count"));
    EXPECT_FALSE(defaults->arrayForKey("map"));
    EXPECT_FALSE(defaults->dictionaryForKey("list"));
    EXPECT_FALSE(defaults->dateForKey("text"));
    EXPECT_FALSE(defaults->dataForKey("text"));

    defaults->setObject("count", Value());
    EXPECT_FALSE(defaults->hasObjectForKey("count")) << "storing null removes";
}

TEST_F(UserDefaultsTest, ValuesPersistAcrossReset) {
    auto defaults = UserDefaults::standard();
    defaults->setObject("kTemplateKey", "#sleep:8h");
    defaults->setObject("kLastBackupDateKey", Date::fromReferenceInterval(700000000));
    defaults->setBool("MoodDropboxReminderEnabled", false);
    // Also lets go of this test's own reference, so that the values read below have to come
    // through the file.
    defaults.reset();  // no explicit synchronize: a reset still writes what changed

    auto again = reopen();
    EXPECT_EQ(again->stringForKey("kTemplateKey"), "#sleep:8h");
    EXPECT_EQ(again->dateForKey("kLastBackupDateKey"), Date::fromReferenceInterval(700000000));
    // A saved false must come back as a stored value; boolForKey alone could not tell it from an
    // absent key.
    EXPECT_TRUE(again->hasObjectForKey("MoodDropboxReminderEnabled"));
    EXPECT_FALSE(again->boolForKey("MoodDropboxReminderEnabled"));
}

TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideLoggedAndDefaultsGoOn) {
    std::string path = UserDefaults::standardPath();
    // No store has written to this new root yet, so the directory has to be made before a file can
    // be placed in it.
    ASSERT_TRUE(createDirectory(preferencesDirectoryPath(), true));
    // The document breaks off inside the integer element, so it cannot be parsed as a whole, and
    // the key "a" must not be picked out of the part that was readable.
    const std::string damage = "<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1";
    ASSERT_TRUE(writeFileAtomically(path, damage));

    std::vector<std::string> errors;
    // Installed before standard() is called, because the damage is found and logged while the
    // store loads.
    setLogSink([&](LogLevel level, std::string_view, std::string_view message) {
        if (level == LogLevel::Error) errors.emplace_back(message);
    });
    auto defaults = UserDefaults::standard();
    defaults->registerDefaults(Dictionary{{"MoodGraphSmoothed", true}});
    EXPECT_TRUE(defaults->boolForKey("MoodGraphSmoothed"));
    EXPECT_FALSE(defaults->hasObjectForKey("a"));
    EXPECT_FALSE(errors.empty());

    auto names = contentsOfDirectory(preferencesDirectoryPath());
    ASSERT_TRUE(names);
    // One entry means the damaged file was renamed and not copied: nothing is left under the
    // settings name.
    ASSERT_EQ(names->size(), 1u);
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix. What follows the prefix is left open.
    EXPECT_EQ((*names)[0].rfind("com.mooddiary.app.plist.corrupt-", 0), 0u) << (*names)[0];
    EXPECT_EQ(stringWithContentsOfFile(joinPath(preferencesDirectoryPath(), (*names)[0])), damage);

    // The store works on and writes a sound file in its place.
    defaults->setObject("b", 2);
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(reopen()->integerForKey("b"), 2);
}

TEST_F(UserDefaultsTest, WrongRootTypeCountsAsDamage) {
    ASSERT_TRUE(createDirectory(preferencesDirectoryPath(), true));
    // A well-formed property list, but with an array at its root where the store needs a
    // dictionary of keys.
    ASSERT_TRUE(writePropertyListToFile(Value::array({1}), UserDefaults::standardPath()));
    setLogSink([](LogLevel, std::string_view, std::string_view) {});
    // This first use loads the store and moves the file aside, so it has to come before the two
    // checks of the directory.
    EXPECT_FALSE(UserDefaults::standard()->hasObjectForKey("0"));
    EXPECT_EQ(contentsOfDirectory(preferencesDirectoryPath())->size(), 1u);
    EXPECT_FALSE(fileExists(UserDefaults::standardPath()));
}

TEST_F(UserDefaultsTest, ConcurrentSetGetAndSynchronize) {
    auto defaults = UserDefaults::standard();
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The store pointer and t are captured by value: each thread holds its own reference, and
        // t goes on changing in the loop.
        threads.emplace_back([defaults, t] {
            std::string key = "thread" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                defaults->setInteger(key, i);
                EXPECT_EQ(defaults->integerForKey(key), i);
                defaults->setObject("shared", Value::array({t, i}));
                // All threads write this key, so the pair read may be another thread's. Its size
                // is 2 whoever wrote it, which is all that can be asserted.
                EXPECT_EQ(defaults->arrayForKey("shared")->size(), 2u);
                // True for i = 0, 50, 100, 150, 200 and 250, so the 8 threads make 48 writes in
                // among the sets and gets.
                if (i % 50 == 0) {
                    EXPECT_TRUE(defaults->synchronize());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The last write inside a thread comes at round 250; this one covers the rounds up to 299,
    // whose value is expected below.
    ASSERT_TRUE(defaults->synchronize());
    auto again = reopen();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(again->integerForKey("thread" + std::to_string(t)), kRounds - 1);
}

namespace {
// Gives an empty string for a file that cannot be read, the same as for an empty one. Callers
// therefore take their "before" copy while the file is still readable.
std::string bytesOf(const std::string& path) {
    auto bytes = contentsOfFile(path).value_or(Bytes{});
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

// Unreadable is not damaged: the file is neither moved aside nor written over, the values live in memory.
TEST_F(UserDefaultsTest, UnreadableFileIsNeverWrittenOver) {
    // Permission bits do not stop root from reading, so the condition under test could not be set
    // up.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    {
        auto first = UserDefaults::standard();
        first->setObject("kept", Value("yes"));
        ASSERT_TRUE(first->synchronize());
    }
    // The store must be dropped before the mode changes; otherwise the next standard() would
    // return the one that already holds the values.
    UserDefaults::resetStandard();
    const std::string path = UserDefaults::standardPath();
    const std::string before = bytesOf(path);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    auto defaults = UserDefaults::standard();
    EXPECT_TRUE(defaults->couldNotBeRead());
    EXPECT_FALSE(defaults->hasObjectForKey("kept"));
    defaults->setObject("new", Value(1));
    EXPECT_EQ(defaults->integerForKey("new"), 1);
    Error error;
    EXPECT_FALSE(defaults->synchronize(&error));
    // The refusal is reported as a permission error, so a caller can tell why nothing was saved.
    EXPECT_EQ(error.code, FileWriteNoPermission);
    UserDefaults::resetStandard();  // the destructor's write is refused too

    // Makes the file readable again, without which bytesOf would give an empty string and the
    // comparison would mean nothing.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(bytesOf(path), before);
    // A single entry shows that nothing was moved aside and that no temporary file was left next
    // to it.
    EXPECT_EQ(contentsOfDirectory(preferencesDirectoryPath()).value_or(std::vector<std::string>{}).size(), 1u);
    EXPECT_EQ(reopen()->stringForKey("kept"), "yes");
}

TEST_F(UserDefaultsTest, AFileOpenToOthersIsMadePrivateWhenRead) {
    {
        auto first = UserDefaults::standard();
        first->setObject("a", Value(1));
        ASSERT_TRUE(first->synchronize());
    }
    UserDefaults::resetStandard();
    const std::string path = UserDefaults::standardPath();
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    std::vector<std::string> logged;
    setLogSink([&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    // Loading the store is what narrows the mode, so this read has to come before the stat below.
    EXPECT_EQ(UserDefaults::standard()->integerForKey("a"), 1);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: 0666 has become 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.front().find("private"), std::string::npos);
}

namespace {
// Uses lstat, so a link gives its own inode and not that of its target. A file that cannot be
// examined gives 0.
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
}  // namespace

// Storing what is stored already is no change: the file is not written again (the atomic writer gives every
// write a new file, so its inode tells).
TEST_F(UserDefaultsTest, OnlyAChangeIsWritten) {
    auto defaults = UserDefaults::standard();
    defaults->setObject("template", Value(""));
    defaults->setBool("on", true);
    // Under this mask a file created with the usual 0666 would end up as 0644. Seeing 0600 shows
    // that the writer narrows the mode itself and does not rely on the umask of the process.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(defaults->synchronize());
    ::umask(previous);
    const std::string path = UserDefaults::standardPath();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a new settings file is private from the start";
    const ino_t written = inodeOf(path);
    defaults->setObject("template", Value(""));
    defaults->setBool("on", true);
    // Removing a key that was not there is no change either and must not cause a write.
    defaults->removeObjectForKey("never stored");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(inodeOf(path), written) << "the same values were written again";
    // Value holds 1 and true to be unequal, so this counts as a change although both read as true
    // through boolForKey.
    defaults->setInteger("on", 1);  // the same number, another kind: stored as given
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_NE(inodeOf(path), written);
    EXPECT_EQ(reopen()->objectForKey("on").type(), Value::Type::Integer);
}

// A FIFO, a link to a device or a file beyond the bound in place of the settings: could not be read, at
// once, and left exactly as it was (not moved aside as damage, never written).
TEST_F(UserDefaultsTest, SpecialOrOversizedFilesCountAsUnreadableAndStay) {
    const std::string path = UserDefaults::standardPath();
    ASSERT_TRUE(createDirectory(preferencesDirectoryPath(), true));
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    // Each entry puts one such item at the settings path. Opening a FIFO for reading normally
    // waits for a writer, and /dev/zero has no end, so a plain read would hang on the first and
    // not finish on the second. The third is an empty file extended by truncate, which gives it
    // the size without writing that much data.
    const Case cases[] = {
        {"FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", path.c_str()) == 0; }},
        {"sparse file one byte over the bound",
         [&] { return writeFileAtomically(path, std::string()) && ::truncate(path.c_str(), kPropertyListMaxFileSize + 1) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        struct stat before {};
        // lstat records the link itself and not /dev/zero, so a link replaced by a regular file
        // would be noticed.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        auto defaults = reopen();
        EXPECT_TRUE(defaults->couldNotBeRead());
        // Gives synchronize() a change to write; with nothing changed its result would say nothing
        // about refusing.
        defaults->setBool("changed", true);
        EXPECT_FALSE(defaults->synchronize());
        UserDefaults::resetStandard();
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(contentsOfDirectory(preferencesDirectoryPath())->size(), 1u) << "something was moved aside";
        // Frees the path for the next case, since mkfifo and symlink fail when the name is already
        // taken.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

// Settings kept outside the data root through a link are read, but neither narrowed nor written: the link
// stays and the file it names keeps its bytes and mode.
TEST_F(UserDefaultsTest, ASettingsLinkOutOfTheDataRootIsReadButNeverChanged) {
    std::string pattern = (std::filesystem::temp_directory_path() / "outside-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, which is why pattern is a
    // modifiable string.
    const std::string outside = mkdtemp(pattern.data());
    const std::string theirs = outside + "/settings.plist";
    ASSERT_TRUE(writePropertyListToFile(Value(Dictionary{{"kept", Value("yes")}}), theirs));
    // Open for reading to others, the kind of mode the store narrows to 0600 on a file of its own.
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    const std::string before = bytesOf(theirs);
    ASSERT_TRUE(createDirectory(preferencesDirectoryPath(), true));
    ASSERT_EQ(::symlink(theirs.c_str(), UserDefaults::standardPath().c_str()), 0);

    auto defaults = reopen();
    // Two separate states: the values could be read, yet the store is marked as one that leaves
    // its file alone.
    EXPECT_FALSE(defaults->couldNotBeRead());
    EXPECT_TRUE(defaults->isKeptAsItIs());
    EXPECT_EQ(defaults->stringForKey("kept"), "yes");
    defaults->setObject("kept", Value("changed"));
    EXPECT_FALSE(defaults->synchronize());
    UserDefaults::resetStandard();

    struct stat info {};
    // lstat looks at the link and the stat below at the file it names, so a replaced link and a
    // changed target would each be found.
    ASSERT_EQ(::lstat(UserDefaults::standardPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(bytesOf(theirs), before);
    // This directory lies outside root_, so the fixture does not clean it up.
    std::filesystem::remove_all(outside);
}
