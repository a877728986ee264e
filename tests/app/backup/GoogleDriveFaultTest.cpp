// The Google Drive backup and restore under a fault at each step: what the folder then holds, the overlay's
// word, and (for a restore) a diary left byte for byte as it was when the restore fails.
#include <gtest/gtest.h>

#include "tests/app/backup/BackupTestSupport.h"
#include "tests/app/backup/GoogleDriveScreenFixture.h"

using namespace backuptest;
using namespace dropboxtest;
using namespace drivetest;

namespace {

using Fault = std::function<void(testsupport::GoogleDriveFake&)>;

// Builds a fault to be armed later, on the fake of the running case. Everything is captured by
// value because the call has returned by then; the route is kept as a bare pointer, so it must be
// a string that outlives the table, such as a literal.
Fault failing(const char* route, int status, int times, int retryAfter = 0) {
    return [=](testsupport::GoogleDriveFake& f) { f.failNext(route, status, times, retryAfter); };
}

// Runs tables of faults against one launched app and one open screen, so every case has to restore
// what the one before it disturbed. A case signs in if needed, refills the fake, arms its fault,
// taps, and then checks the folder or the diary. Its expected outcome is either a word or the name
// of a route; a route means that cancelWhile taps Cancel while that request is waiting to be
// repeated. The helpers reduce names and files to what may be compared between cases.
class GoogleDriveFaultTest : public GoogleDriveScreenTest {
protected:
    void SetUp() override {
        GoogleDriveScreenTest::SetUp();
        launchDriveAt(at(14, 9, 30));
        addEntry(*delegate, at(10, 8, 0), 8, "Sun #walk", 60.17, 5u);
        delegate->saveContext();
        // Opened once for the whole table, so the small chunk size set on its service holds for
        // all the cases.
        screen = openBackupScreen();
        ASSERT_TRUE(screen);
        // Two chunks at least: the photo makes the archive larger than one.
        screen->googleDriveService()->setChunkBytes(services::GoogleDriveClient::kChunkQuantum);
    }
    // What the folder holds, the new backup of this device as "new".
    std::map<std::string, std::string> remote() {
        std::map<std::string, std::string> names;
        // The clock moves on during a table, a cancelled case alone adding 61 seconds, so the
        // minute in the name varies. Desk_14122026_0930.backup and Desk_14122026_0932.backup both
        // become "new".
        for (const auto& [name, bytes] : backups()) names[name.rfind("Desk_14122026_", 0) == 0 ? std::string("new") : name] = bytes;
        return names;
    }
    std::map<std::string, std::string> diaryFiles() {
        auto files = dataRootFiles();
        // The slash is part of the root, so cutting its length off the keychain's path leaves a
        // relative key without a leading slash. The keychain is left out because signing in and
        // losing the tokens change it, whatever happens to the diary.
        const auto root = foundation::dataRootPath() + "/";
        files.erase(services::FileKeychain::defaultPath().substr(root.size()));
        return files;
    }
    // Cancel once the route's request waits for its Retry-After; nothing of it is sent again. The overlay's word.
    std::string cancelWhile(const char* route, int before) {
        // The count from before the tap is needed, as earlier cases have already used the route.
        // If the request doesn't come, the returned text fails the caller's comparison.
        if (!until([&] { return drive.requests(route) > before; }, 0.02, 1000)) return "never sent";
        runHeld(200);
        const int sent = drive.requests(route);
        driver->tap("backupCancel");
        driver->runUntilIdle();
        // Read before the clock is moved on, while the overlay still shows the outcome of the
        // cancel.
        const auto said = overlayText("backupOverlay");
        // The cancel cases ask for a Retry-After of 60 seconds, so 61 goes past the moment when a
        // repeat that was not called off would be sent. The count must then still equal `sent`.
        driver->advance(61);
        runHeld();
        EXPECT_EQ(drive.requests(route), sent);
        EXPECT_TRUE(attemptOver(*screen));
        return said;
    }
    // The user signed in again when a case signed them out (a refused refresh removes the tokens).
    void signedIn() {
        // Both are needed: tokens in the keychain and a user on the screen. Without a user the tap
        // would begin a sign-in and the armed fault would meet another sequence of requests.
        if (services::GoogleSignIn::shared().hasPreviousSignIn() && screen->googleUser()) return;
        signIn();
        services::GoogleSignIn::shared().restorePreviousSignIn();
        until([&] { return screen->googleUser().has_value(); });
    }

    std::shared_ptr<MoodBackupViewController> screen;
};

TEST_F(GoogleDriveFaultTest, BackupUnderAFaultAtEachStep) {
    struct Case {
        const char* name;
        Fault fault;
        // "completed", "both" (completed, the old one left beside it), "failed" (with "Attention!"), or the
        // route whose request Cancel meets.
        const char* outcome;
    };
    // Five 5xx answers in a row are endured and the sixth ends the step. A 403 or 404 ends it at
    // the first answer, and a 429 is waited out. An expired token costs a refresh, and the backup
    // fails if that is refused. Failing to delete the old backup is no failure of the new one,
    // which has been checked by then: after six 5xx answers both stay and the screen still says
    // completed. When the delete ran but its answer was lost, the old one is gone and the backup
    // completes too.
    const std::vector<Case> cases = {
        {"lookup 5xx five times", failing("files.list", 503, 5), "completed"},
        {"lookup dropped", [](auto& f) { f.dropNextAnswer("files.list", false); }, "completed"},
        {"lookup 429", failing("files.list", 429, 1, 3), "completed"},
        {"lookup expired token", [](auto& f) { f.expireBefore("files.list"); }, "completed"},
        {"lookup refused refresh", [](auto& f) { f.expireBefore("files.list"); f.refuseRefresh(); }, "failed"},
        {"lookup refused", failing("files.list", 403, 1), "failed"},
        {"lookup cancelled", failing("files.list", 429, 1, 60), "files.list"},
        {"start 5xx five times", failing("upload.start", 500, 5), "completed"},
        {"start 429", failing("upload.start", 429, 1, 2), "completed"},
        {"quota full", [](auto& f) { f.setQuota(100); }, "failed"},
        {"chunk 5xx five times", failing("upload.chunk", 503, 5), "completed"},
        {"chunk 5xx six times", failing("upload.chunk", 503, 6), "failed"},
        {"chunk dropped part way", [](auto& f) { f.dropNextChunkAfter(100000); }, "completed"},
        {"chunk 429", failing("upload.chunk", 429, 1, 2), "completed"},
        {"chunk expired token", [](auto& f) { f.expireBefore("upload.chunk"); }, "completed"},
        {"chunk refused refresh", [](auto& f) { f.expireBefore("upload.chunk"); f.refuseRefresh(); }, "failed"},
        {"chunk cancelled", failing("upload.chunk", 429, 1, 60), "upload.chunk"},
        {"check 5xx five times", failing("files.get", 500, 5), "completed"},
        {"check dropped", [](auto& f) { f.dropNextAnswer("files.get", true); }, "completed"},
        {"check expired token", [](auto& f) { f.expireBefore("files.get"); }, "completed"},
        {"check: damaged on the way", [](auto& f) { f.damageNextUpload(); }, "failed"},
        {"check refused", failing("files.get", 404, 1), "failed"},
        {"check cancelled", failing("files.get", 429, 1, 60), "files.get"},
        {"delete 5xx five times", failing("files.delete", 500, 5), "completed"},
        {"delete dropped after it ran", [](auto& f) { f.dropNextAnswer("files.delete", true); }, "completed"},
        {"delete 5xx six times", failing("files.delete", 500, 6), "both"},
        {"delete expired token", [](auto& f) { f.expireBefore("files.delete"); }, "completed"},
        {"delete cancelled", failing("files.delete", 429, 1, 60), "files.delete"},
    };
    const std::string old = "Old_01122026_0800.backup";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the fault is armed, so that the fault meets the backup's own requests and
        // not the sign-in.
        signedIn();
        drive.removeAll();
        // Undoes the quota of 100 bytes, which would otherwise fail the cases after "quota full".
        drive.setQuota(std::size_t(1) << 40);
        drive.putFile(old, "old archive", drive.putFolder("Tarvessa"));
        c.fault(drive);
        const std::string expected = c.outcome;
        // Used by the cancel cases alone, where the outcome is a route. It has to be taken before
        // the tap to count the tap's own request as new.
        const int sentBefore = drive.requests(c.outcome);
        tapDrive("backupBackup");
        // Route names have a dot and the outcome words have none.
        if (expected.find('.') != std::string::npos) {
            EXPECT_EQ(cancelWhile(c.outcome, sentBefore), "Backup canceled");
            // Nothing is said about a new backup, since it depends on the step: a cancel at the
            // delete comes when the new archive is already uploaded.
            EXPECT_EQ(remote().count(old), 1u);
            continue;
        }
        const auto seen = outcome(*screen);
        const auto held = remote();
        if (expected == "failed") {
            EXPECT_EQ(seen, "Backup failed");
            ASSERT_TRUE(alert());
            EXPECT_EQ(alert()->title(), "Attention!");
            // The alert must be gone before the next case can tap the rows beneath it.
            answer("OK");
    driver->advance(1);
            // The old backup stays the backup, and nothing unchecked is left beside it.
            EXPECT_EQ(held, (std::map<std::string, std::string>{{old, "old archive"}}));
        } else {
            EXPECT_EQ(seen, "Backup completed!");
            // This includes "both": the old backup left behind is not reported to the user.
            EXPECT_FALSE(alert());
            ASSERT_EQ(held.count("new"), 1u);
            EXPECT_EQ(held.size(), expected == "both" ? 2u : 1u);
            EXPECT_EQ(held.count(old), expected == "both" ? 1u : 0u);
        }
        // Failed lookups matter here: taking one for a missing folder would have made a second
        // "Tarvessa".
        EXPECT_EQ(drive.foldersNamed("Tarvessa").size(), 1u);
        EXPECT_TRUE(attemptOver(*screen));
    }
    // More than one chunk went, each a multiple of 256 KiB but the last.
    EXPECT_GT(drive.requests("upload.chunk"), static_cast<int>(cases.size()));
    expectNoDriveSecretsOutsideTheKeychain();
}

TEST_F(GoogleDriveFaultTest, AMissingFolderIsMadeAndAFailedCreationSaysWhy) {
    struct Case {
        const char* name;
        Fault fault;
        const char* outcome;
    };
    // Unlike the other steps, creating is given up at the first 500. Drive allows two folders of
    // one name, so repeating a request that may have been carried out could leave a duplicate. A
    // 429 or an expired token means that the request was turned down, so it is sent again.
    for (const Case& c : {Case{"create 5xx", failing("files.create", 500, 1), "failed"},
                          Case{"create 429", failing("files.create", 429, 1, 2), "completed"},
                          Case{"create expired token", [](auto& f) { f.expireBefore("files.create"); }, "completed"},
                          Case{"create cancelled", failing("files.create", 429, 1, 60), "files.create"}}) {
        SCOPED_TRACE(c.name);
        signedIn();
        drive.removeAll();
        c.fault(drive);
        const int before = drive.requests("files.create");
        tapDrive("backupBackup");
        const std::string expected = c.outcome;
        if (expected == "files.create") {
            EXPECT_EQ(cancelWhile(c.outcome, before), "Backup canceled");
            // Not even the folder exists: the request was turned down once and the cancel kept it
            // from being repeated.
            EXPECT_TRUE(drive.files().empty());
            continue;
        }
        const auto seen = outcome(*screen);
        if (expected == "failed") {
            EXPECT_EQ(seen, "Backup failed");
            ASSERT_TRUE(alert());
            EXPECT_EQ(alert()->title(), "Attention!");
            answer("OK");
    driver->advance(1);
            // Without a folder no archive may be uploaded, so the fake holds nothing at all.
            EXPECT_TRUE(drive.files().empty());
        } else {
            EXPECT_EQ(seen, "Backup completed!");
            EXPECT_EQ(drive.foldersNamed("Tarvessa").size(), 1u);
            EXPECT_EQ(backups().size(), 1u);
        }
    }
}

TEST_F(GoogleDriveFaultTest, RestoreUnderAFaultAtEachStepLeavesTheDiaryAsItWasWhenItFails) {
    std::optional<std::string> made;
    // The archive and the dump below describe the same diary, before a case adds its entry; a
    // completed restore is measured against that dump.
    MoodDropboxHelper::sharedHelper()->createBackup(false, [&](const std::optional<std::string>& path, const auto&) { made = path; });
    ASSERT_TRUE(made);
    const auto archive = foundation::stringWithContentsOfFile(*made).value();
    foundation::removeItem(*made);
    const auto archived = storeDump(*delegate);
    struct Case {
        const char* name;
        Fault fault;
        const char* outcome;  // "completed", "failed", "attention", or the route Cancel meets
        std::string bytes;
    };
    // Errors in the lookup end in an alert, "attention"; from the download on, the overlay says
    // that the restore failed. A download cut off after 700 bytes must still give the whole
    // archive, or the restored diary would differ. The last case downloads without a fault, and
    // its bytes begin with a zip's letters PK but are no archive, so the failure comes in the
    // restore itself.
    const std::vector<Case> cases = {
        {"lookup 5xx five times", failing("files.list", 500, 5), "completed", archive},
        {"lookup refused", failing("files.list", 400, 1), "attention", archive},
        {"lookup refused refresh", [](auto& f) { f.expireBefore("files.list"); f.refuseRefresh(); }, "attention", archive},
        {"download dropped", [](auto& f) { f.dropNextDownloadAfter(700); }, "completed", archive},
        {"download 5xx five times", failing("files.download", 500, 5), "completed", archive},
        {"download 429", failing("files.download", 429, 1, 4), "completed", archive},
        {"download expired token", [](auto& f) { f.expireBefore("files.download"); }, "completed", archive},
        {"download refused refresh", [](auto& f) { f.expireBefore("files.download"); f.refuseRefresh(); }, "failed", archive},
        {"download refused", failing("files.download", 403, 1), "failed", archive},
        {"download cancelled", failing("files.download", 429, 1, 60), "files.download", archive},
        {"restore: not an archive", [](auto&) {}, "failed", "PK but no zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signedIn();
        // Added in each case because a completed restore takes it away again. Without it the diary
        // might already equal the archive, and a restore that did nothing would pass.
        addEntry(*delegate, at(12, 9, 0), 5, "Later #work");
        delegate->saveContext();
        driver->advance(2.5);
        // Waits for clean-up work left from the case before, so that it can't change files between
        // this snapshot and the one after the restore.
        MoodDropboxHelper::cleanUpQueue()->sync([] {});
        const auto before = diaryFiles();
        const auto diary = storeDump(*delegate);
        drive.removeAll();
        drive.putFile("Tab_12122026_0700.backup", c.bytes, drive.putFolder("Tarvessa"));
        c.fault(drive);
        const int sentBefore = drive.requests(c.outcome);
        tapDrive("backupRestore");
        const std::string expected = c.outcome;
        if (expected.find('.') != std::string::npos) {
            EXPECT_EQ(cancelWhile(c.outcome, sentBefore), "Restore canceled");
        } else if (expected == "attention") {
            ASSERT_TRUE(until([&] { return alert() != nullptr; }, 0.25));
            EXPECT_EQ(alert()->title(), "Attention!");
            answer("OK");
    driver->advance(1);
            EXPECT_TRUE(attemptOver(*screen));
        } else {
            EXPECT_EQ(outcome(*screen), expected == "completed" ? "Restore completed!" : "Restore failed");
        }
        driver->advance(2.5);
        if (expected == "completed") {
            EXPECT_EQ(storeDump(*delegate), archived);
        } else {
            // The dump speaks for the entries and the file map for the bytes on disk, so a restore
            // that fails or is cancelled may not leave half-replaced files behind an unchanged
            // store.
            EXPECT_EQ(storeDump(*delegate), diary);
            EXPECT_EQ(diaryFiles(), before);
        }
        // Holds for every outcome: a download that was completed, cut short or cancelled leaves no
        // archive in tmp for the next case.
        EXPECT_EQ(foundation::contentsOfDirectory(foundation::temporaryDirectoryPath()).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
    }
    expectNoDriveSecretsOutsideTheKeychain();
}

}  // namespace
