// Backup and restore through Google Drive, by taps on the backup screen, the real clients against the fake.
#include <gtest/gtest.h>

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/app/backup/GoogleDriveScreenFixture.h"

using namespace backuptest;
using namespace dropboxtest;
using namespace drivetest;

namespace {

// Drives the backup screen's Google Drive choice from tap to finish, then compares what the fake
// holds, which requests reached it and what became of the diary. A case launches at a fixed time,
// opens the screen, taps through tapDrive and waits with outcome, or with until for an alert. The
// fake lives as long as the test object, so its files and request counts carry over a second
// launch within one test. Restore cases take archiveOfTheDiary first and change the diary
// afterwards, so that the restore has something to undo.
class GoogleDriveBackupTest : public GoogleDriveScreenTest {
protected:
    // An archive of the diary as it is now (then removed from tmp), its bytes.
    std::string archiveOfTheDiary() {
        std::optional<std::string> made;
        // The result is read as soon as createBackup returns, so this helper depends on the
        // callback having run by then.
        MoodDropboxHelper::sharedHelper()->createBackup(false, [&](const std::optional<std::string>& path, const auto&) { made = path; });
        EXPECT_TRUE(made);
        if (!made) return {};
        const auto bytes = foundation::stringWithContentsOfFile(*made).value_or("");
        // Left in tmp, this file would fail the later check that a restore leaves nothing there.
        foundation::removeItem(*made);
        return bytes;
    }
    std::string archiveInTmp() {
        // Gives the first name containing ".backup", or an empty path when there is none, so the
        // answer is definite only while tmp holds a single archive.
        for (const auto& name : foundation::contentsOfDirectory(foundation::temporaryDirectoryPath()).value_or(std::vector<std::string>{}))
            if (name.find(".backup") != std::string::npos) return foundation::joinPath(foundation::temporaryDirectoryPath(), name);
        return {};
    }
    void expectTmpAndDocumentsEmpty() {
        // A directory that can't be listed counts as empty here, as value_or turns it into an
        // empty list.
        EXPECT_EQ(foundation::contentsOfDirectory(foundation::temporaryDirectoryPath()).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
        EXPECT_EQ(foundation::contentsOfDirectory(delegate->applicationDocumentsDirectory()).value_or(std::vector<std::string>{}),
                  std::vector<std::string>{});
    }
    std::shared_ptr<MoodBackupViewController> screen;
};

TEST_F(GoogleDriveBackupTest, TheFirstBackupMakesTheFolderAndTheSecondReplacesTheFirst) {
    launchDriveAt(at(14, 9, 30));
    addEntry(*delegate, at(13, 8, 0), 7, "Walk #walk", 60.17, 3u);
    delegate->saveContext();
    // A folder of the name in the trash, and one of someone else's shared with the user, are not the folder.
    drive.putFolder("Tarvessa", true);
    drive.put({"", "Tarvessa", "application/vnd.google-apps.folder", "", {}, "bob@example.com", false, ""});
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    tapDrive("backupBackup");
    EXPECT_EQ(outcome(*screen), "Backup completed!");
    // Two, not three: the shared folder and the one just made. The trashed folder is not counted
    // by foldersNamed.
    ASSERT_EQ(drive.foldersNamed("Tarvessa").size(), 2u);
    EXPECT_EQ(drive.requests("files.create"), 1);
    const auto first = backups();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.begin()->first, "Desk_14122026_0930.backup");
    // The whole archive made here is what Drive holds, of the type the backups have.
    const auto archive = archiveInTmp();
    ASSERT_FALSE(archive.empty());
    // Digests are compared instead of the bytes, so a mismatch prints two short strings and not
    // two archives.
    EXPECT_EQ(sha256(first.begin()->second), sha256(foundation::stringWithContentsOfFile(archive).value_or("")));
    for (const auto& [id, file] : drive.files()) {
        if (file.name == "Desk_14122026_0930.backup") {
            EXPECT_EQ(file.mimeType, "application/x-zip");
        }
    }
    EXPECT_TRUE(MoodUserDefaultsOperator::sharedOperator()->lastBackupDate());
    EXPECT_TRUE(attemptOver(*screen));
    // The folder is looked up by the user's own address, out of the trash, the oldest first.
    ASSERT_FALSE(drive.queries().empty());
    EXPECT_EQ(drive.queries().front(), "name = 'Tarvessa' and mimeType = 'application/vnd.google-apps.folder' and "
                                       "'ann@example.com' in owners and trashed = false");

    // An hour later: the new archive is uploaded, checked, and then the first one goes.
    launchDriveAt(at(14, 10, 30));
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    tapDrive("backupBackup");
    EXPECT_EQ(outcome(*screen), "Backup completed!");
    const auto second = backups();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.begin()->first, "Desk_14122026_1030.backup");
    // Still 1 over both launches: the second backup found the folder of the first and made no
    // other.
    EXPECT_EQ(drive.requests("files.create"), 1);
    std::vector<std::string> order;
    // Reduces the targets of both launches to upload starts and metadata reads. A rfind that must
    // match at position 0 is a prefix test, and "fields=" tells a metadata read from other
    // requests under the same path.
    for (const auto& target : drive.requestedTargets()) {
        if (target.rfind("/upload/drive/v3/files?uploadType=resumable&fields", 0) == 0) order.push_back("start");
        else if (target.rfind("/drive/v3/files/", 0) == 0 && target.find("fields=") != std::string::npos) order.push_back("get");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"start", "get", "start", "get"}));
    // The first backup had nothing to replace, so the one delete belongs to the second.
    EXPECT_EQ(drive.requests("files.delete"), 1);
    expectNoDriveSecretsOutsideTheKeychain();
}

TEST_F(GoogleDriveBackupTest, ARestoreIgnoresTrashAndCapitalsReadsEveryPageAndEscapesTheAddress) {
    // The quote must be in place before the launch signs the user in, since the folder lookup is
    // built from the signed-in user's address.
    drive.setEmail("a'b@example.com");
    launchDriveAt(at(14, 9, 30));
    addEntry(*delegate, at(10, 8, 0), 8, "Sun #walk", 60.17, 5u);
    addEntry(*delegate, at(11, 21, 0), 2, "Rain #sleep:6h");
    delegate->saveContext();
    const auto archived = storeDump(*delegate);
    const auto bytes = archiveOfTheDiary();
    addEntry(*delegate, at(12, 9, 0), 5, "Later #work");
    delegate->saveContext();
    // If the later entry did not change the dump, the comparison after the restore would hold even
    // for a restore that did nothing.
    ASSERT_NE(storeDump(*delegate), archived);

    drive.setPageSize(1);
    const auto folder = drive.putFolder("Tarvessa");
    drive.putFile("Old_01122026_0800.backup", "in the trash", folder, true);
    // This name differs from the real backup's in the capitals of its ending alone. Were it
    // accepted, there would be two candidates and the screen would show a sheet instead of
    // restoring at once.
    drive.putFile("Tab_12122026_0700.BACKUP", "capitals", folder);
    drive.putFile("notes.txt", "no backup", folder);
    drive.putFile("Tab_12122026_0700.backup", bytes, folder);
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->googleUser()->email, "a'b@example.com");
    tapDrive("backupRestore");
    EXPECT_EQ(outcome(*screen), "Restore completed!");
    driver->advance(2.5);
    EXPECT_EQ(storeDump(*delegate), archived);
    expectTmpAndDocumentsEmpty();
    // The folder and its four files, the trashed one included: a restore removes nothing from
    // Drive.
    EXPECT_EQ(drive.files().size(), 5u);
    const auto queries = drive.queries();
    // Two queries for four list requests, because the further pages of a listing add no new query
    // here.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_NE(queries[0].find("'a\\'b@example.com' in owners"), std::string::npos) << queries[0];
    EXPECT_EQ(queries[1], "'" + folder + "' in parents and trashed = false");
    // Three files in the folder out of the trash, one a page.
    EXPECT_EQ(drive.requests("files.list"), 1 + 3);
    EXPECT_FALSE(delegate->backupOrrestoreStarted());
}

TEST_F(GoogleDriveBackupTest, TwoBackupsGiveASheetNewestFirstAndNoneSaysSo) {
    launchDriveAt(at(14, 9, 30));
    addEntry(*delegate, at(10, 8, 0), 8, "Sun #walk");
    delegate->saveContext();
    const auto archived = storeDump(*delegate);
    const auto bytes = archiveOfTheDiary();
    addEntry(*delegate, at(12, 9, 0), 5, "Later #work");
    delegate->saveContext();
    const auto changed = storeDump(*delegate);

    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    // No folder at all.
    tapDrive("backupRestore");
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "GoogleDrive backup");
    EXPECT_EQ(alert()->message(), "Backup can't be found");
    answer("OK");
    driver->advance(1);
    EXPECT_TRUE(attemptOver(*screen));

    // A folder without backups.
    const auto folder = drive.putFolder("Tarvessa");
    tapDrive("backupRestore");
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->message(), "Backup can't be found");
    answer("OK");
    driver->advance(1);

    // The older backup is put in first, so the expected order of the sheet is not the order in
    // which the files were added.
    drive.putFile("Tab_12122026_0700.backup", bytes, folder, false, "2026-12-12T07:00:00.000Z");
    drive.putFile("Pad_13122026_0800.backup", "the newer", folder, false, "2026-12-13T08:00:00.000Z");
    tapDrive("backupRestore");
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "GoogleDrive backup");
    std::vector<std::string> titles;
    for (const auto& action : alert()->actions()) titles.push_back(action->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Pad_13122026_0800.backup", "Tab_12122026_0700.backup", "Cancel"}));
    driver->advance(0.5);
    shoot("drive-restore-sheet");
    answer("Cancel");
    driver->advance(1);
    EXPECT_TRUE(attemptOver(*screen));
    // The sheet is built from the listing alone; cancelling it must cost no download and leave the
    // later entry in the diary.
    EXPECT_EQ(drive.requests("files.download"), 0);
    EXPECT_EQ(storeDump(*delegate), changed);

    tapDrive("backupRestore");
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    // The older file is the one with real archive bytes. Had the newest been fetched whatever was
    // chosen, "the newer" would have arrived and the diary could not match the archived dump.
    answer("Tab_12122026_0700.backup");
    EXPECT_EQ(outcome(*screen), "Restore completed!");
    driver->advance(2.5);
    EXPECT_EQ(storeDump(*delegate), archived);
    expectTmpAndDocumentsEmpty();
}

TEST_F(GoogleDriveBackupTest, ABackupTappedBeforeTheSignInRunsOnceTheUserIsSignedIn) {
    launchDriveAt(at(14, 9, 30), false);
    // Needed before the tap, which starts the sign-in by itself when the screen has no user. The
    // launcher answers from a thread of its own.
    useTestBrowser();
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->googleUser());
    tapDrive("backupBackup");
    // No second tap follows: the backup asked for is remembered through the sign-in and then run.
    // The wait goes in steps of 0.02 instead of the usual 0.25.
    EXPECT_EQ(outcome(*screen, 0.02), "Backup completed!");
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_TRUE(screen->googleUser());
    EXPECT_FALSE(screen->backupRequested());
    EXPECT_EQ(drive.requests("auth"), 1);
    // The same service and account under which the fixture stores its tokens, so a later launch
    // could sign in silently from what the browser sign-in left.
    EXPECT_TRUE(services::defaultKeychain()->read(services::kGoogleSignInKeychainService, kClientId));
    expectNoDriveSecretsOutsideTheKeychain();
}

TEST_F(GoogleDriveBackupTest, WithoutAClientIdentifierTheTapSaysTheServiceIsNotSetUp) {
    launchDriveAt(at(14, 9, 30), false);
    // The launch stores the fixture's client identifier, so both the setting and the shared client
    // have to be changed after it, and before the screen opens.
    ASSERT_TRUE(services::ServiceSettings::store(services::kSignInClientIdentifierSetting, ""));
    services::SignInClient::shared().configure("");
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    tapDrive("backupBackup");
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "Attention!");
    EXPECT_NE(alert()->message().find("not set up"), std::string::npos) << alert()->message();
    answer("OK");
    driver->advance(1);
    EXPECT_FALSE(delegate->backupOrrestoreStarted());
    EXPECT_TRUE(screen->tableView()->allowsSelection());
    // The refusal is decided on the device: the fake has not received a single request.
    EXPECT_EQ(drive.requestedTargets(), std::vector<std::string>{});
}

TEST_F(GoogleDriveBackupTest, AFailedListingSaysWhyInsteadOfNoBackup) {
    launchDriveAt(at(14, 9, 30));
    drive.putFolder("Tarvessa");
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    // The folder exists, so "Backup can't be found" would be untrue here. The alert has to carry
    // the status, which tells a failed listing from an empty one.
    drive.failNext("files.list", 403, 2);
    tapDrive("backupRestore");
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "Attention!");
    EXPECT_NE(alert()->message().find("403"), std::string::npos) << alert()->message();
    answer("OK");
    driver->advance(1);
    EXPECT_TRUE(attemptOver(*screen));
}

}  // namespace
