/*
 * Builds a real diary in a temporary folder, damages or locks one part of it, launches the app on
 * it without a screen, and compares the folder before and after. Each round has a fixed order:
 * make the diary, prepare the case, take a snapshot, launch and answer the alerts, quit, undo,
 * take a second snapshot. Quitting comes before the second snapshot so that pending writes have
 * reached the disk. The services shared by the whole process are reset between launches, so what a
 * launch knows comes from the files and not from memory. A second test does the same for file
 * modes.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodSplashViewController.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/AlertController.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/StoreDamage.h"
#include "tests/support/TempDataRoot.h"

// Damaged, foreign, unreadable and read-only data folders, each launched once: the sha256 of every file
// before and after, the message the user gets, and that nothing that was there is lost.
namespace {

namespace fs = std::filesystem;
using foundation::joinPath;

// A file that cannot be read gets a marker in place of its hash. It still appears in the snapshot,
// and a file unreadable both before and after compares as unchanged.
std::string sha256Of(const std::string& path) {
    auto bytes = foundation::contentsOfFile(path);
    if (!bytes) return "(unreadable)";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes->data(), bytes->size(), digest, &length, EVP_sha256(), nullptr);
    return foundation::hexString(digest, length);
}

// Every regular file under the data root by its relative path.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    // Folders themselves are not listed, so a folder standing where a file belongs has no entry.
    // Relative names let the keys be compared with the constants below.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = sha256Of(entry.path().string());
    return files;
}

// Relative to the data root, in the same form as the keys of a snapshot, so they serve both for
// joining paths and for looking up hashes.
const std::string kStore = "Library/Model.sqlite";
const std::string kSettings = "Library/Preferences/com.mooddiary.app.plist";
const std::string kKeychain = "Library/Keychains/keychain.plist";
const std::string kEmotions = "Library/emotions.plist";

// One kind of damage and what is expected of the launch. A file that is not named in `mayChange`
// has to keep its exact bytes, even when the app cannot use it.
struct Case {
    const char* name;
    std::function<bool(const std::string& root)> prepare;  // false: this machine cannot make the case
    const char* message;                                      // the alert's title key, or null
    std::vector<std::string> mayChange;                       // files the launch may rewrite
    bool storeOpened;
    // Runs after the app has quit, so the launch meets the condition in full, and before the
    // second snapshot.
    std::function<void(const std::string& root)> undo = nullptr;
};

bool sql(const std::string& path, const char* statement) {
    sqlite3* db = nullptr;
    // Opening creates the file if it is missing, which the foreign database case uses after
    // removing the store. The statement runs only if opening worked.
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Needed after a failed open as well, since SQLite usually hands out a handle then too.
    // Closing null does nothing.
    sqlite3_close(db);
    return ok;
}

class DataFolderCasesTest : public testing::Test {
protected:
    void TearDown() override {
        // Also covers a test left early by a fatal assertion. After quit() both pointers are
        // already null and resetting them again has no effect.
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }

    // A diary that has been used: entries with notes, a passcode, settings and the suggested tags.
    void makeUsedDiary() {
        testsupport::resetAppServices();
        driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{.dataRoot = root->path()});
        // Asked for only after the driver has been made, because the driver is what receives the
        // data root. Both flags are set before the launch so that it already finds the tutorial
        // completed.
        auto defaults = foundation::UserDefaults::standard();
        defaults->setBool(kMoodTutorialCompletedKey, true);
        defaults->setBool(kMoodTutorialSyncCompletedKey, true);
        delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver->launch(delegate));
        driver->advance(1);
        auto context = delegate->managedObjectContext();
        // The comments alone come to about 18,000 characters, so the store spans several database
        // pages and there is real content to overwrite or cut. Levels run evenly from 1 to 10.
        for (int i = 0; i < 300; ++i) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(1 + i % 10);
            auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
            description->setComment("Entry " + std::to_string(i) + ": a long walk by the river and then tea with friends");
            record->setMoodDescription(description);
        }
        delegate->saveContext();
        // Looked up again after each damaged launch, to show that trouble with the store or the
        // settings does not remove the lock.
        delegate->setPassCode(std::string("1234"));
        // Ends this run completely, so the launch under test starts from what is on disk.
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }

    // Launches on the folder as it stands; answers the alert it shows (its title), if any.
    std::optional<std::string> launch() {
        driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{.dataRoot = root->path()});
        delegate = std::make_shared<MoodAppDelegate>();
        EXPECT_TRUE(driver->launch(delegate));
        std::optional<std::string> title;
        // Kept from before the clock moves, because the root view controller may be replaced once
        // the splash is over, and its alert is still looked for here.
        auto splash = std::dynamic_pointer_cast<MoodSplashViewController>(delegate->window()->rootViewController());
        driver->advance(1);
        // The store checks itself on its own thread: its verdict is awaited, as a person would see it come.
        delegate->waitForStoreCheck();
        // The verdict is known by now, but what it sets off on the main run loop still has to run
        // before an alert can be seen.
        driver->runUntilIdle();
        // Its alert, then any notice, over the first screen, or over the diary once the splash has gone.
        const auto shownAlert = [&]() -> std::shared_ptr<ui::AlertController> {
            if (auto alert = std::dynamic_pointer_cast<ui::AlertController>(splash->presentedViewController()))
                return alert;
            // Goes up the chain of presented controllers to the topmost one. If that is not an
            // alert, the cast gives null and the loop below stops.
            auto top = delegate->window()->rootViewController();
            while (top && top->presentedViewController()) top = top->presentedViewController();
            return std::dynamic_pointer_cast<ui::AlertController>(top);
        };
        // Up to four alerts are answered, each with its first action. Their titles are joined with
        // " / ", so a second alert nobody expected changes the message and fails the comparison in
        // the test.
        for (int shown = 0; splash && shown < 4; ++shown) {
            auto alert = shownAlert();
            if (!alert) break;
            title = title ? *title + " / " + alert->title() : alert->title();
            alert->choose(*alert->actions().front());
            driver->advance(1);
        }
        // Whatever was damaged, the user has to get past the alerts to the main screen.
        EXPECT_TRUE(delegate->tabBarController());
        return title;
    }

    void quit() {
        // The empty block waits its turn behind the work already on the background queue. The main
        // loop then runs whatever that work handed back, and only after that are the driver and
        // the delegate let go.
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }

    // Declared first and so destroyed last: the folder is still there while the driver and the
    // delegate go away.
    std::unique_ptr<testsupport::TempDataRoot> root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
};

TEST_F(DataFolderCasesTest, EveryFileIsKeptOrKeptAsideAndTheUserIsToldWhatDoesNotWork) {
    const auto file = [](const std::string& root, const std::string& name) { return joinPath(root, name); };
    // A case expecting `storeOpened` false also leaves the store out of `mayChange`: a store that
    // fails to open must stay byte for byte as it was, not be repaired or replaced. Where making a
    // file immutable is refused, `prepare` returns false and the case is skipped.
    const std::vector<Case> cases = {
        {"as left by the last run", [](const std::string&) { return true; }, nullptr, {kSettings}, true},
        {"store: four pages overwritten", [&](const std::string& r) { return testsupport::overwriteStorePages(file(r, kStore)); },
         kMoodStoreFailedTitleKey, {kSettings}, false},
        {"store: link table dropped",
         [&](const std::string& r) { return sql(file(r, kStore), "DROP TABLE \"L_MoodRecord_moodTags\""); },
         kMoodStoreFailedTitleKey, {kSettings}, false},
        {"store: a foreign SQLite file",
         [&](const std::string& r) {
             fs::remove(file(r, kStore));
             return sql(file(r, kStore), "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')");
         },
         kMoodStoreFailedTitleKey, {kSettings}, false},
        {"store: cut to half",
         [&](const std::string& r) { fs::resize_file(file(r, kStore), fs::file_size(file(r, kStore)) / 2); return true; },
         kMoodStoreFailedTitleKey, {kSettings}, false},
        {"settings: damaged (kept aside)",
         [&](const std::string& r) { return foundation::writeFileAtomically(file(r, kSettings), std::string("<plist><dict><key>cut")); },
         nullptr, {kSettings}, true},
        {"settings: a folder in its place",
         [&](const std::string& r) {
             fs::remove(file(r, kSettings));
             return fs::create_directory(file(r, kSettings));
         },
         kMoodSettingsUnreadableTitleKey, {}, true},
        {"store: read-only", [&](const std::string& r) { return testsupport::setImmutable(file(r, kStore), true); },
         kMoodReadOnlyTitleKey, {kSettings}, true, [&](const std::string& r) { testsupport::setImmutable(file(r, kStore), false); }},
        {"settings folder: read-only",
         [&](const std::string& r) { return testsupport::setImmutable(file(r, "Library/Preferences"), true); }, kMoodReadOnlyTitleKey,
         {}, true, [&](const std::string& r) { testsupport::setImmutable(file(r, "Library/Preferences"), false); }},
        {"suggested tags: empty",
         [&](const std::string& r) { return foundation::writeFileAtomically(file(r, kEmotions), std::string()); }, nullptr,
         {kSettings, kEmotions}, true},
        {"leftovers of killed writes",
         [&](const std::string& r) {
             return foundation::writeFileAtomically(file(r, "Library/Preferences/.com.mooddiary.app.plist.tmp-Ab12Cd"),
                                                    std::string("<plist")) &&
                    foundation::writeFileAtomically(file(r, "Library/Keychains/.keychain.plist.tmp-Zz99Yy"), std::string("x"));
         },
         nullptr, {kSettings}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so damage does not add up from one to the next.
        root = std::make_unique<testsupport::TempDataRoot>();
        makeUsedDiary();
        if (!c.prepare(root->path())) {
            std::cout << "-- " << c.name << ": cannot be made on this machine, skipped\n";
            continue;
        }
        // Taken after the damage, so the hashes are those of the damaged files, and it is these
        // that have to survive.
        const auto before = snapshot(root->path());
        const auto message = launch();
        // Both values are read before quit(), which lets the delegate go.
        const bool opened = delegate->isStoreAvailable();
        const bool locked = delegate->passCode().has_value();
        quit();
        if (c.undo) c.undo(root->path());
        const auto after = snapshot(root->path());

        std::cout << "-- " << c.name << "\n   message: " << message.value_or("(none)") << "\n";
        for (const auto& [name, hash] : before) {
            auto found = after.find(name);
            const std::string now = found == after.end() ? "(gone)" : found->second;
            std::cout << "   " << name << "  " << hash.substr(0, 12) << " -> " << now.substr(0, 12) << "\n";
        }
        for (const auto& [name, hash] : after)
            if (!before.count(name)) std::cout << "   " << name << "  (new) -> " << hash.substr(0, 12) << "\n";

        // No message expected means no alert at all, not just a different one.
        EXPECT_EQ(message, c.message ? std::optional<std::string>(foundation::localizedString(c.message)) : std::nullopt);
        EXPECT_EQ(opened, c.storeOpened);
        EXPECT_TRUE(locked) << "the passcode was cleared";
        for (const auto& [name, hash] : before) {
            // Leftovers of interrupted writes are the one kind of file that has to be gone
            // afterwards.
            if (name.find(".tmp-") != std::string::npos) {
                EXPECT_FALSE(after.count(name)) << name << " was left";
                continue;
            }
            const bool mayChange = std::find(c.mayChange.begin(), c.mayChange.end(), name) != c.mayChange.end();
            // For a file the launch may rewrite, such as the suggested tags, neither its content
            // nor its presence is checked. Settings go on to a check of their own.
            if (mayChange && name != kSettings) continue;
            if (mayChange) {
                // Settings are rewritten by every launch; a damaged file is first kept aside whole.
                bool asideWhole = false;
                for (const auto& [other, otherHash] : after)
                    if (other.rfind(name + ".corrupt-", 0) == 0 && otherHash == hash) asideWhole = true;
                EXPECT_TRUE(after.count(name) || asideWhole) << name;
                continue;
            }
            // Fatal, since the lookup with at() on the next line would throw for a missing name.
            ASSERT_TRUE(after.count(name)) << name << " is gone";
            EXPECT_EQ(after.at(name), hash) << name << " changed";
        }
        // Stricter than the loop above, which is content when a settings file exists. Here the new
        // file alone is not enough: the damaged bytes must be found again under the ".corrupt-"
        // name.
        if (std::string(c.name) == "settings: damaged (kept aside)") {
            bool aside = false;
            for (const auto& [other, otherHash] : after)
                if (other.rfind(kSettings + ".corrupt-", 0) == 0) aside = otherHash == before.at(kSettings);
            EXPECT_TRUE(aside) << "the damaged settings were not kept aside whole";
        }
    }
}

// Every folder and file of a diary made read-only (no write bit for anyone) keeps its mode through a
// launch: nothing is narrowed or opened up, even where the owner could change it.
TEST_F(DataFolderCasesTest, ADiaryMadeReadOnlyKeepsEveryMode) {
    root = std::make_unique<testsupport::TempDataRoot>();
    makeUsedDiary();
    // The watch link's folder as a launch makes it, then everything opened to others and made read-only.
    fs::create_directories(joinPath(root->path(), "Library/Watch"));
    // Maps each folder and file below the root to its permission bits. The root itself is not
    // among them, so its mode is set and restored separately. Symbolic links are left out because
    // their status would be that of the target.
    const auto modes = [&] {
        std::map<std::string, unsigned> found;
        for (const auto& entry : fs::recursive_directory_iterator(root->path()))
            if (!entry.is_symlink() && (entry.is_directory() || entry.is_regular_file()))
                found[fs::relative(entry.path(), root->path()).string()] = unsigned(entry.status().permissions());
        return found;
    };
    // The list is complete before the first mode changes. A file of 0600 becomes 0444 and a folder
    // of 0700 becomes 0555: folders also get the execute bit, without which they could not be
    // entered.
    for (const auto& [name, mode] : modes())
        fs::permissions(joinPath(root->path(), name), fs::perms(mode | 0444 | (fs::is_directory(joinPath(root->path(), name)) ? 0111 : 0)) & ~fs::perms(0222));
    fs::permissions(root->path(), fs::perms(0555));
    const auto before = modes();
    launch();
    quit();
    const auto after = modes();
    // Goes through the names from before the launch, so an added file is not judged but a missing
    // one is.
    for (const auto& [name, mode] : before) {
        ASSERT_TRUE(after.count(name)) << name << " is gone";
        EXPECT_EQ(after.at(name), mode) << name << ": " << std::oct << mode << " became " << after.at(name);
    }
    // Gives the owner the write bit back, 0444 to 0644 and 0555 to 0755, because entries can only
    // be deleted from a folder that is writable.
    for (const auto& [name, mode] : before)
        fs::permissions(joinPath(root->path(), name), fs::perms(mode | 0200));
    fs::permissions(root->path(), fs::perms(0700));
}

}  // namespace
