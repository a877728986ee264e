// The Dropbox backup and restore under a fault at each step: what Dropbox then holds, the overlay's word,
// and (for a restore) a diary left byte for byte as it was when the restore fails.
#include <gtest/gtest.h>

#include "app/backup/MoodBackupViewController.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/app/backup/DropboxScreenFixture.h"

using namespace backuptest;
using namespace dropboxtest;

namespace {

using Fault = std::function<void(testsupport::DropboxFake&)>;

// Packs a failNext call into a Fault to be run later, once the case has been set up. The capture
// copies the pointer to the route and not its text, so the route must outlive the Fault, as a
// string literal does.
Fault failing(const char* route, int status, int times, int retryAfter = 0) {
    return [=](testsupport::DropboxFake& f) { f.failNext(route, status, times, retryAfter); };
}

// Each test begins with one saved entry and the backup screen open. A case then arms a fault,
// calls start, and follows the attempt with outcome or cancelWhile; settle waits out the info
// line's refresh, whose requests would otherwise mix with those of the next step.
class DropboxFaultTest : public DropboxScreenTest {
protected:
    void SetUp() override {
        DropboxScreenTest::SetUp();
        launchAt(at(14, 9, 30));
        addEntry(*delegate, at(10, 8, 0), 8, "Sun #walk", 60.17, 5u);
        delegate->saveContext();
        screen = openFromHub<MoodBackupViewController>(5, kBackupRow);
        ASSERT_TRUE(screen);
    }
    bool attemptOver() { return !delegate->backupOrrestoreStarted() && !screen->currentTask() && !screen->currentBatchUploadTask(); }
    // The row, Dropbox, and Yes to the question; "" when no question came (the alert is up then).
    bool start(const char* row) {
        // Answers true once Yes has been tapped. It answers false when no titled alert came or
        // when the alert is "Attention!", which is left on the screen for the caller to check and
        // close.
        driver->tap(row);
        driver->advance(0.5);
        driver->tap("Dropbox");
        until([&] { return presentedAlert() && !presentedAlert()->title().empty(); }, 0.25);
        auto alert = presentedAlert();
        driver->advance(0.5);
        if (!alert || alert->title() == "Attention!") return false;
        driver->tap("Yes");
        driver->advance(0.1);
        return true;
    }
    std::string outcome() {
        std::string seen;
        until([&] {
            const auto text = overlayText("backupOverlay");
            if (!text.empty()) seen = text;
            // The exclamation mark stands for success, as in "Backup completed!"; the failed and
            // cancelled texts have none and are found by their words. The progress text must match
            // none of the three.
            return attemptOver() && (seen.find("!") != std::string::npos || seen.find("failed") != std::string::npos ||
                                     seen.find("canceled") != std::string::npos);
        }, 0.25);
        driver->advance(2);
        return seen;
    }
    // What Dropbox holds, the new backup of this device (its minute moves with the clock) as "new".
    std::map<std::string, std::string> remote() {
        std::map<std::string, std::string> names;
        for (const auto& [key, file] : fake.files()) {
            // "Desk_14122026_" has 14 characters, the minute 4 and ".backup" 7, which makes 25. A
            // temporary "….backup1" has 26, so it keeps its own name in the map and shows up as a
            // leftover.
            const bool fresh = file.name.rfind("Desk_14122026_", 0) == 0 && file.name.size() == 25;
            names[fresh ? std::string("new") : file.name] = file.bytes;
        }
        return names;
    }
    // The diary's files, the keychain aside (a refresh rewrites it).
    std::map<std::string, std::string> diaryFiles() {
        auto files = dataRootFiles();
        // With the slash added, cutting root.size() characters off the keychain's path leaves a
        // relative path like the keys of dataRootFiles. This relies on the keychain file lying
        // under the data root.
        const auto root = foundation::dataRootPath() + "/";
        files.erase(services::FileKeychain::defaultPath().substr(root.size()));
        return files;
    }
    // Cancel once the step's request waits for its Retry-After; nothing is sent again after it.
    // Answers the overlay's word on Cancel.
    std::string cancelWhile(const char* route, int before) {
        // The caller takes the count before the attempt starts, so a higher one means that this
        // attempt has reached the step. "never sent" equals no overlay text and so fails the
        // caller's comparison.
        if (!until([&] { return fake.requests(route) > before; }, 0.02, 1000)) return "never sent";
        runHeld(200);
        // Taken before Cancel is tapped; the same count after the wait shows that nothing was sent
        // again.
        const int sent = fake.requests(route);
        driver->tap("backupCancel");
        driver->runUntilIdle();
        // Read before the clock is moved on, while the overlay still shows its word.
        const auto said = overlayText("backupOverlay");
        // The cancel cases use a Retry-After of 60 seconds. One second more brings out any retry
        // that is still pending, and the count below would show it.
        driver->advance(61);
        runHeld();
        EXPECT_EQ(fake.requests(route), sent);
        EXPECT_TRUE(attemptOver());
        return said;
    }
    // The info line's refresh after an attempt, answered.
    void settle() { until([&] { return !screen->isLookingUp(); }, 0.25); }

    std::shared_ptr<MoodBackupViewController> screen;
};

// Runs one backup for each fault against a service that already holds an older backup, then
// compares the overlay's word with what the service holds.
TEST_F(DropboxFaultTest, BackupUnderAFaultAtEachStep) {
    struct Case {
        const char* name;
        Fault fault;
        // "completed", "both" (completed, the old one left beside it), "failed", "attention", or the route
        // whose request Cancel meets.
        const char* outcome;
    };
    // Five server errors in a row on the lookup, the first chunk or the move are outlasted, while
    // six on the delete are not. A single error on the finishing step already fails the backup. A
    // failed delete still counts as completed, because by then the new backup has been checked and
    // has its final name.
    const std::vector<Case> cases = {
        {"lookup 5xx five times", failing("files/list_folder", 503, 5), "completed"},
        {"lookup 429", failing("files/list_folder", 429, 1, 3), "completed"},
        {"lookup expired token", [](auto& f) { f.expireBefore("files/list_folder"); }, "completed"},
        {"lookup refused", failing("files/list_folder", 400, 1), "attention"},
        {"lookup refused refresh", [](auto& f) { f.expireBefore("files/list_folder"); f.refuseRefresh(); }, "attention"},
        {"chunk 5xx five times", failing("files/upload_session/start", 500, 5), "completed"},
        {"chunk dropped", [](auto& f) { f.dropNextUploadAfter(1000); }, "completed"},
        {"chunk 429", failing("files/upload_session/start", 429, 1, 2), "completed"},
        {"chunk expired token", [](auto& f) { f.expireBefore("files/upload_session/start"); }, "completed"},
        {"chunk refused refresh", [](auto& f) { f.expireBefore("files/upload_session/start"); f.refuseRefresh(); }, "failed"},
        {"chunk cancelled", failing("files/upload_session/start", 429, 1, 60), "files/upload_session/start"},
        {"finish 5xx", failing("files/upload_session/finish_batch_v2", 500, 1), "failed"},
        {"finish dropped after the commit", [](auto& f) { f.dropNextAnswer("files/upload_session/finish_batch_v2", true); }, "failed"},
        {"quota full", [](auto& f) { f.setQuota(100); }, "failed"},
        {"check: damaged on the way", [](auto& f) { f.damageNextCommit(); }, "failed"},
        {"move 5xx five times", failing("files/move_v2", 500, 5), "completed"},
        {"move dropped before it ran", [](auto& f) { f.dropNextAnswer("files/move_v2", false); }, "completed"},
        {"move refused", failing("files/move_v2", 409, 1), "failed"},
        {"move answer lost after it ran", [](auto& f) { f.dropNextAnswer("files/move_v2", true); }, "completed"},
        {"move expired token", [](auto& f) { f.expireBefore("files/move_v2"); }, "completed"},
        {"move cancelled", failing("files/move_v2", 429, 1, 60), "files/move_v2"},
        {"delete 5xx six times", failing("files/delete_v2", 500, 6), "both"},
        {"delete refused", failing("files/delete_v2", 409, 1), "both"},
    };
    const std::string old = "Old_01122026_0800.backup";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with a refused refresh can leave the client unlinked, so the link is made again
        // for the next one.
        if (!services::DropboxClient::shared().isLinked()) link();
        fake.removeAll();
        // Undoes the case that cuts the quota to 100; 1 << 40 is far more than these archives
        // need.
        fake.setQuota(std::size_t(1) << 40);
        fake.putFile(old, "old archive", "2026-12-01T08:00:00Z");
        // The fault is armed only after the screen's own lookup has been answered. That lookup
        // uses files/list_folder too and could take the fault meant for the attempt.
        settle();
        c.fault(fake);
        const std::string expected = c.outcome;
        if (expected == "attention") {
            EXPECT_FALSE(start("backupBackup"));
            ASSERT_TRUE(presentedAlert());
            EXPECT_EQ(presentedAlert()->title(), "Attention!");
            driver->tap("OK");
            driver->advance(0.5);
            EXPECT_TRUE(attemptOver());
            EXPECT_EQ(remote(), (std::map<std::string, std::string>{{old, "old archive"}}));
            continue;
        }
        // This count matters only when the outcome is a route; for a word such as "completed" it
        // is not used.
        const int sentBefore = fake.requests(c.outcome);
        ASSERT_TRUE(start("backupBackup"));
        // The "files/" prefix tells a route, where Cancel is tapped, from an outcome word.
        if (expected.rfind("files/", 0) == 0) {
            EXPECT_EQ(cancelWhile(c.outcome, sentBefore), "Backup canceled");
            EXPECT_EQ(remote().count(old), 1u);
            EXPECT_EQ(remote().count("new"), 0u);
            // After Cancel the info line must still name the old backup as the last one.
            EXPECT_NE(screen->items()[MoodBackupViewController::kInfoRow].find("From Old_01122026_0800"), std::string::npos);
            continue;
        }
        const auto seen = outcome();
        settle();
        const auto held = remote();
        if (expected == "failed") {
            EXPECT_EQ(seen, "Backup failed");
            // The old backup stays the backup, and no temporary is left behind.
            EXPECT_EQ(held, (std::map<std::string, std::string>{{old, "old archive"}}));
        } else {
            EXPECT_EQ(seen, "Backup completed!");
            ASSERT_EQ(held.count("new"), 1u);
            // "both" expects the same word as a full success; only the old file left beside the
            // new one tells them apart.
            EXPECT_EQ(held.size(), expected == "both" ? 2u : 1u);
            EXPECT_EQ(held.count(old), expected == "both" ? 1u : 0u);
            // Holds for "both" as well: with two backups there, the newer one has to be named.
            EXPECT_NE(screen->items()[MoodBackupViewController::kInfoRow].find("From Desk_14122026_"), std::string::npos);
        }
    }
    expectNoSecretsOutsideTheKeychain();
}

// Restores the same archive under each fault. A completed restore must give the archived diary,
// and a failed or cancelled one must leave entries and files as they were just before it.
TEST_F(DropboxFaultTest, RestoreUnderAFaultAtEachStepLeavesTheDiaryAsItWasWhenItFails) {
    // The archive of a diary made here, then the diary changed.
    std::optional<std::string> made;
    MoodDropboxHelper::sharedHelper()->createBackup(false, [&](const std::optional<std::string>& path, const auto&) { made = path; });
    ASSERT_TRUE(made);
    // The bytes are kept in memory because each case puts them on the emptied service again, and
    // the file itself must not stay in the temporary folder that is checked after each case.
    const auto archive = foundation::stringWithContentsOfFile(*made).value();
    foundation::removeItem(*made);
    // Nothing has changed since the archive was made, so this text describes its content: the one
    // entry from SetUp.
    const auto archived = storeDump(*delegate);
    struct Case {
        const char* name;
        Fault fault;
        const char* outcome;  // "completed", "failed", or the route Cancel meets
        std::string bytes;    // what Dropbox holds as the backup
    };
    // The last case arms no fault. Its download succeeds and the bytes turn out not to be an
    // archive, so the failure comes after the transfer.
    const std::vector<Case> cases = {
        {"download dropped", [](auto& f) { f.dropNextDownloadAfter(700); }, "completed", archive},
        {"download 5xx five times", failing("files/download", 500, 5), "completed", archive},
        {"download 429", failing("files/download", 429, 1, 4), "completed", archive},
        {"download expired token", [](auto& f) { f.expireBefore("files/download"); }, "completed", archive},
        {"download refused refresh", [](auto& f) { f.expireBefore("files/download"); f.refuseRefresh(); }, "failed", archive},
        {"download refused", failing("files/download", 409, 1), "failed", archive},
        {"download cancelled", failing("files/download", 429, 1, 60), "files/download", archive},
        {"not an archive", [](auto&) {}, "failed", "PK but no zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!services::DropboxClient::shared().isLinked()) link();
        // The diary differs from the archive before every case.
        addEntry(*delegate, at(12, 9, 0), 5, "Later #work");
        // After a failed case the added entries pile up, which does no harm: the diary to compare
        // with is taken afresh below.
        delegate->saveContext();
        driver->advance(2.5);
        // The diary a finished restore replaced is gone first.
        MoodDropboxHelper::cleanUpQueue()->sync([] {});
        // Taken only after the save and the clean-up are done, since files that change later would
        // look like traces of the failed restore. The entries are dumped next, because the store's
        // text and the files on disk are compared separately.
        const auto before = diaryFiles();
        const auto diary = storeDump(*delegate);
        fake.removeAll();
        fake.putFile("Tab_12122026_0700.backup", c.bytes, "2026-12-12T07:00:00Z");
        settle();
        c.fault(fake);
        const int sentBefore = fake.requests(c.outcome);
        ASSERT_TRUE(start("backupRestore"));
        const std::string expected = c.outcome;
        if (expected.rfind("files/", 0) == 0) {
            EXPECT_EQ(cancelWhile(c.outcome, sentBefore), "Restore canceled");
        } else {
            // Cases that are neither cancelled nor "completed" must end in "Restore failed"; this
            // table has no "attention" outcome, since each fault hits the download and not the
            // lookup.
            EXPECT_EQ(outcome(), expected == "completed" ? "Restore completed!" : "Restore failed");
        }
        driver->advance(2.5);
        if (expected == "completed") {
            EXPECT_EQ(storeDump(*delegate), archived);
        } else {
            EXPECT_EQ(storeDump(*delegate), diary);
            // Stricter than the comparison of entries: a file added, removed or rewritten under
            // the data root counts, apart from the temporary folder and the keychain.
            EXPECT_EQ(diaryFiles(), before);
        }
        // Checked for each outcome, so neither a finished, a failed nor a cancelled restore may
        // leave its download or unpacked files behind.
        EXPECT_EQ(foundation::contentsOfDirectory(foundation::temporaryDirectoryPath()).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
        EXPECT_EQ(foundation::contentsOfDirectory(delegate->applicationDocumentsDirectory()).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
    }
    expectNoSecretsOutsideTheKeychain();
}

}  // namespace
