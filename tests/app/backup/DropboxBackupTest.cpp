// Backup and restore through Dropbox, by taps on the backup screen, the real client against the fake.
#include <gtest/gtest.h>

#include "app/backup/MoodBackupViewController.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/app/backup/DropboxScreenFixture.h"

using namespace backuptest;
using namespace dropboxtest;

namespace {

// Plays a person at the backup screen: openBackupScreen, then tapDropbox, then outcome, after
// which a test looks at what the fake service holds. A test must store the opened screen in the
// screen member first, because infoLine, attemptOver and outcome go through it without a null
// check.
class DropboxBackupTest : public DropboxScreenTest {
protected:
    std::shared_ptr<MoodBackupViewController> openBackupScreen() {
        // This local hides the member of the same name; the member is set only when the caller
        // assigns the returned value.
        auto screen = openFromHub<MoodBackupViewController>(5, kBackupRow);
        // The info row starts out empty and is filled by a lookup. Waiting for it here keeps that
        // first lookup from running into the requests a test counts or makes fail afterwards.
        if (screen) until([&] { return !screen->items()[MoodBackupViewController::kInfoRow].empty(); });
        return screen;
    }
    std::string infoLine() { return screen->items()[MoodBackupViewController::kInfoRow]; }
    // The delegate's flag must be down and the screen must hold neither a single task nor a batch
    // upload; any one of the three still set means the attempt is running.
    bool attemptOver() { return !delegate->backupOrrestoreStarted() && !screen->currentTask() && !screen->currentBatchUploadTask(); }
    // Backup (or Restore), then Dropbox; the question answered Yes when one comes.
    void tapDropbox(const char* row) {
        driver->tap(row);
        driver->advance(0.5);
        driver->tap("Dropbox");
        // The question, when there is an old backup; else the overlay comes up at once.
        until([&] { return question() || !overlayText("backupOverlay").empty(); });
        if (question()) answer("Yes");
    }
    // Only an alert with a title counts, so an untitled one that is still presented does not end a
    // wait too early.
    std::shared_ptr<ui::AlertController> question() {
        auto alert = presentedAlert();
        return alert && !alert->title().empty() ? alert : nullptr;
    }
    // Once the sheet has come up in full.
    void answer(const std::string& choice) {
        driver->advance(0.5);
        driver->tap(choice);
        driver->advance(0.1);
    }
    // Waits for the overlay's outcome (its text when the attempt is over).
    std::string outcome() {
        // Keeps the last text that was not empty, because the overlay may already be gone when the
        // attempt is over.
        std::string seen;
        until([&] {
            const auto text = overlayText("backupOverlay");
            if (!text.empty()) seen = text;
            // Both halves are needed. attemptOver alone is also true before an attempt has begun,
            // and a progress text such as "Uploading backup copy..." holds none of the three
            // closing words. If the wait runs out, the last text seen is returned and the caller's
            // comparison shows it.
            return attemptOver() && (seen.find("completed") != std::string::npos || seen.find("failed") != std::string::npos ||
                                     seen.find("canceled") != std::string::npos);
        });
        driver->advance(2);
        // The info line's refresh after the attempt, answered.
        until([&] { return !screen->isLookingUp(); });
        return seen;
    }
    // Temporary names such as "….backup1" are listed too, so comparing the whole list also proves
    // that no leftover stayed behind.
    std::vector<std::string> remoteNames() {
        std::vector<std::string> names;
        for (const auto& [key, file] : fake.files()) names.push_back(file.name);
        return names;
    }
    // The first name in the temporary folder that contains ".backup", or an empty string when
    // there is none. A finished backup leaves its archive there, which lets a test compare it with
    // the uploaded bytes.
    std::string archiveInTmp() {
        for (const auto& name : foundation::contentsOfDirectory(foundation::temporaryDirectoryPath()).value_or(std::vector<std::string>{}))
            if (name.find(".backup") != std::string::npos) return foundation::joinPath(foundation::temporaryDirectoryPath(), name);
        return {};
    }
    std::shared_ptr<MoodBackupViewController> screen;
};

// The first backup finds nothing to replace and so needs neither move nor delete; the second, 45
// minutes later, goes through the whole replacement.
TEST_F(DropboxBackupTest, FirstBackupThenTheReplacementKeepsOneBackupAndTheInfoLineFollows) {
    launchAt(at(14, 9, 30));
    addEntry(*delegate, at(13, 8, 0), 7, "Walk #walk", 60.17, 3u);
    delegate->saveContext();
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(infoLine(), "Backup not found");

    tapDropbox("backupBackup");
    EXPECT_EQ(outcome(), "Backup completed!");
    // The name is made of the device, the day and the minute: at(14, 9, 30) in December 2026 gives
    // 14122026 and 0930.
    ASSERT_EQ(remoteNames(), std::vector<std::string>{"Desk_14122026_0930.backup"});
    // The whole archive made here is what the service holds.
    const auto archive = archiveInTmp();
    ASSERT_FALSE(archive.empty());
    // The list was just checked to hold one file, so begin() is the new backup. Comparing
    // checksums keeps a failure message short where whole archives would flood it.
    EXPECT_EQ(sha256(fake.files().begin()->second.bytes), sha256(foundation::stringWithContentsOfFile(archive).value_or("")));
    EXPECT_EQ(infoLine(), "Last backup: Dec 14, 2026, 9:30\u202fAM\nFrom Desk_14122026_0930");
    EXPECT_TRUE(MoodUserDefaultsOperator::sharedOperator()->lastBackupDate());
    EXPECT_FALSE(delegate->backupOrrestoreStarted());
    shoot("info-line");

    // 10:15 the same day: uploaded as "….backup1", moved to its name, the old one deleted last.
    launchAt(at(14, 10, 15));
    // The fake service keeps a time of its own, so it is moved along with the relaunch to the
    // 10:15 that the info line must show at the end.
    fake.setServerTime("2026-12-14T10:15:00Z");
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    // The first chunk waits a second, long enough for a look at the upload's overlay.
    fake.failNext("files/upload_session/start", 429, 1, 1);
    // The fake's counters run through the whole test and the first backup has already used this
    // route, so the wait below looks for a rise above this value.
    const int starts = fake.requests("files/upload_session/start");
    tapDropbox("backupBackup");
    // Polled in small steps so that the overlay is read while the upload is still held back by its
    // one-second wait.
    ASSERT_TRUE(until([&] { return fake.requests("files/upload_session/start") > starts; }, 0.02, 500));
    EXPECT_EQ(overlayText("backupOverlay"), "Uploading backup copy...");
    shoot("upload-progress");
    EXPECT_EQ(outcome(), "Backup completed!");
    EXPECT_EQ(remoteNames(), std::vector<std::string>{"Desk_14122026_1015.backup"});
    // "/2/files/" is 9 characters long, so substr(9) turns "/2/files/move_v2" into "move_v2". The
    // first finish_batch_v2 belongs to the 9:30 backup; the second one, the move and the delete
    // belong to the 10:15 backup, in the order that keeps the old file until the new one has its
    // name.
    std::vector<std::string> order;
    for (const auto& target : fake.requestedTargets())
        if (target == "/2/files/upload_session/finish_batch_v2" || target == "/2/files/move_v2" || target == "/2/files/delete_v2")
            order.push_back(target.substr(9));
    EXPECT_EQ(order, (std::vector<std::string>{"upload_session/finish_batch_v2", "upload_session/finish_batch_v2", "move_v2",
                                               "delete_v2"}));
    EXPECT_EQ(infoLine(), "Last backup: Dec 14, 2026, 10:15\u202fAM\nFrom Desk_14122026_1015");
    EXPECT_FALSE(delegate->backupOrrestoreStarted());
    expectNoSecretsOutsideTheKeychain();
}

// The same device in the same minute: the new backup is uploaded and checked under its temporary name before
// the old one of that name goes. Damaged on the way, the old one stays whole; a move refused once the old one
// is gone leaves the checked copy under its temporary name.
TEST_F(DropboxBackupTest, TheSameDeviceInTheSameMinuteReplacesTheOldBackupOnlyOnceTheNewOneIsChecked) {
    launchAt(at(14, 9, 30));
    // The old file has exactly the name a backup made at 9:30 on this device gets. The attempts
    // below must all fall into that minute for the names to clash.
    fake.putFile("Desk_14122026_0930.backup", "old archive", "2026-12-14T09:30:00Z");
    screen = openBackupScreen();
    ASSERT_TRUE(screen);

    // The upload is committed with damaged bytes, so the check of the temporary copy fails before
    // the old backup is touched.
    fake.damageNextCommit();
    tapDropbox("backupBackup");
    EXPECT_EQ(outcome(), "Backup failed");
    ASSERT_EQ(remoteNames(), std::vector<std::string>{"Desk_14122026_0930.backup"});
    EXPECT_EQ(fake.files().begin()->second.bytes, "old archive");

    // Counted only now, because the failed attempt may have sent a delete for its own temporary
    // file. The next attempt must add exactly one.
    const int deletes = fake.requests("files/delete_v2");
    tapDropbox("backupBackup");
    EXPECT_EQ(outcome(), "Backup completed!");
    ASSERT_EQ(remoteNames(), std::vector<std::string>{"Desk_14122026_0930.backup"});
    const auto archive = archiveInTmp();
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(sha256(fake.files().begin()->second.bytes), sha256(foundation::stringWithContentsOfFile(archive).value_or("")));
    EXPECT_EQ(fake.requests("files/delete_v2"), deletes + 1);
    // The total over both attempts is one, which shows that the damaged upload never got as far as
    // the move.
    EXPECT_EQ(fake.requests("files/move_v2"), 1);

    // With equal names the old backup has to go before the move, so a refusal at this point leaves
    // only the checked copy, still called "….backup1".
    fake.failNext("files/move_v2", 409, 1);
    tapDropbox("backupBackup");
    EXPECT_EQ(outcome(), "Backup failed");
    EXPECT_EQ(remoteNames(), std::vector<std::string>{"Desk_14122026_0930.backup1"});
}

// Sets several decoys around the one right backup, spreads them over pages and then restores it
// into a diary that has changed since.
TEST_F(DropboxBackupTest, TheNewestBackupOfEveryPageCountsAndIsRestored) {
    launchAt(at(14, 9, 30));
    // The archive of a diary of two entries, made here; then the diary changes.
    addEntry(*delegate, at(10, 8, 0), 8, "Sun #walk", 60.17, 5u);
    addEntry(*delegate, at(11, 21, 0), 2, "Rain #sleep:6h");
    delegate->saveContext();
    const auto archived = storeDump(*delegate);
    std::optional<std::string> made;
    // The path is read straight after this call, so the test counts on the callback having run by
    // the time createBackup returns.
    MoodDropboxHelper::sharedHelper()->createBackup(false, [&](const std::optional<std::string>& path, const auto&) { made = path; });
    ASSERT_TRUE(made);
    const auto bytes = foundation::stringWithContentsOfFile(*made).value();
    // Only the bytes are kept. Left in place, the archive would break the check at the end that
    // the temporary folder is empty.
    foundation::removeItem(*made);
    addEntry(*delegate, at(12, 9, 0), 5, "Later #work");
    delegate->saveContext();
    // Without a real difference here, a restore that did nothing would pass the comparison at the
    // end.
    ASSERT_NE(storeDump(*delegate), archived);

    // One entry to a page: four files and a folder make five pages, which is one list_folder and
    // the four list_folder/continue requests expected below.
    fake.setPageSize(1);
    // The right answer is the file of 12 December, written with ".BACKUP" in capitals. The text
    // file and the ".backup1" are a day newer but must not count, and the file of 1 December is a
    // real backup but older; its device name has a dot in it.
    fake.putFile("Old.Phone_01122026_0800.backup", "an older archive", "2026-12-01T08:00:00Z");
    fake.putFile("notes.txt", "not a backup", "2026-12-13T08:00:00Z");
    fake.putFile("Tab_12122026_0700.backup1", "a temporary", "2026-12-13T07:00:00Z");
    fake.putFile("Tab_12122026_0700.BACKUP", bytes, "2026-12-12T07:00:00Z");
    fake.addFolder("/photos");
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(infoLine(), "Last backup: Dec 12, 2026, 7:00\u202fAM\nFrom Tab_12122026_0700");
    EXPECT_EQ(fake.requests("files/list_folder/continue"), 4);

    // The taps are made one by one instead of through tapDropbox, which would answer Yes before
    // the question's title could be read.
    driver->tap("backupRestore");
    driver->advance(0.5);
    driver->tap("Dropbox");
    ASSERT_TRUE(until([&] { return question() != nullptr; }));
    EXPECT_EQ(question()->title(), "Are you sure you want to recover the data from Tab_12122026_0700?");
    answer("Yes");
    EXPECT_EQ(outcome(), "Restore completed!");
    driver->advance(2.5);
    EXPECT_EQ(storeDump(*delegate), archived);
    // The download went through the temporary folder and is gone; nothing landed among the documents.
    EXPECT_EQ(foundation::contentsOfDirectory(foundation::temporaryDirectoryPath()).value_or(std::vector<std::string>{}),
              std::vector<std::string>{});
    EXPECT_EQ(foundation::contentsOfDirectory(delegate->applicationDocumentsDirectory()).value_or(std::vector<std::string>{}),
              std::vector<std::string>{});
    // A restore only reads from the service, so the four files put there are still there; the
    // folder is not counted among them.
    EXPECT_EQ(fake.files().size(), 4u);
    EXPECT_FALSE(delegate->backupOrrestoreStarted());
}

// Stops at the question about replacing the old backup and checks that the service, the info line
// and the table are as they were before the tap.
TEST_F(DropboxBackupTest, AnsweringCancelOrFindingNoBackupChangesNothing) {
    launchAt(at(14, 9, 30));
    fake.putFile("Old_01122026_0800.backup", "old", "2026-12-01T08:00:00Z");
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    const auto line = infoLine();
    driver->tap("backupBackup");
    driver->advance(0.5);
    driver->tap("Dropbox");
    ASSERT_TRUE(until([&] { return question() != nullptr; }));
    EXPECT_EQ(question()->title(), "Old backup file will be replaced with new ones. Are you sure?");
    answer("Cancel");
    driver->advance(1);
    EXPECT_TRUE(attemptOver());
    EXPECT_EQ(remoteNames(), std::vector<std::string>{"Old_01122026_0800.backup"});
    // Zero since the start of the test: no upload may begin before the question has been answered.
    EXPECT_EQ(fake.requests("files/upload_session/start"), 0);
    EXPECT_EQ(infoLine(), line);
    // The rows must take taps again after Cancel, or the screen could not start another attempt.
    EXPECT_TRUE(screen->tableView()->allowsSelection());
}

// Both cases end in an alert with a title, so question() finds them although there is nothing to
// answer with Yes.
TEST_F(DropboxBackupTest, ARestoreWithoutBackupSaysSoAndAFailedLookupAfterATapSaysWhy) {
    launchAt(at(14, 9, 30));
    screen = openBackupScreen();
    ASSERT_TRUE(screen);
    driver->tap("backupRestore");
    driver->advance(0.5);
    driver->tap("Dropbox");
    ASSERT_TRUE(until([&] { return question() != nullptr; }));
    EXPECT_EQ(question()->title(), "Dropbox backup");
    EXPECT_EQ(question()->message(), "Backup can't be found");
    answer("OK");
    driver->advance(1);
    EXPECT_TRUE(attemptOver());

    // A lookup that fails after the tap: "Attention!" with the service's reason, nothing started.
    fake.failNext("files/list_folder", 400, 1);
    driver->tap("backupBackup");
    driver->advance(0.5);
    driver->tap("Dropbox");
    ASSERT_TRUE(until([&] { return question() != nullptr; }));
    EXPECT_EQ(question()->title(), "Attention!");
    // The reason is the service's own wording, so it only has to be there; its text is not pinned.
    EXPECT_FALSE(question()->message().empty());
    EXPECT_TRUE(attemptOver());
    EXPECT_TRUE(screen->tableView()->allowsSelection());
    EXPECT_EQ(fake.requests("files/upload_session/start"), 0);
}

// The tap on Dropbox comes before any account is linked. The request has to outlive the sign-in
// and then run without a second tap.
TEST_F(DropboxBackupTest, ABackupStartedBeforeTheLinkRunsOnceTheAccountIsLinked) {
    launchAt(at(14, 9, 30), false);
    // Takes the place of opening a browser. The requests run on a detached thread because Get
    // blocks until the redirects end, while the launcher has to return at once; the address is
    // captured by value since the thread outlives this call.
    ui::setSignInLauncher([](const std::string& url, std::string*) {
        // The test browser: follows the sign-in's redirects, the user consenting at once.
        std::thread([url] {
            const auto hostEnd = url.find('/', 7);
            httplib::Client browser(url.substr(0, hostEnd));
            // httplib does not follow redirects unless told to, and the sign-in comes back to the
            // app through one.
            browser.set_follow_location(true);
            browser.Get(url.substr(hostEnd));
        }).detach();
        return true;
    });
    // Opened directly, without openBackupScreen's wait for an info line, as no account is linked
    // yet.
    screen = openFromHub<MoodBackupViewController>(5, kBackupRow);
    ASSERT_TRUE(screen);
    driver->tap("backupBackup");
    driver->advance(0.5);
    driver->tap("Dropbox");
    // This wait spans the sign-in as well as the backup: until a closing word has been seen, an
    // idle screen does not end it.
    EXPECT_EQ(outcome(), "Backup completed!");
    // The launcher is shared by the process, so it is reset before a later test could sign in
    // through it.
    ui::setSignInLauncher(nullptr);
    EXPECT_TRUE(services::DropboxClient::shared().isLinked());
    EXPECT_EQ(remoteNames(), std::vector<std::string>{"Desk_14122026_0930.backup"});
    // The remembered request and the mark of a pending connection must both be used up once the
    // backup has run.
    EXPECT_FALSE(screen->backupRequested());
    EXPECT_FALSE(delegate->isDropboxTryConnect());
    expectNoSecretsOutsideTheKeychain();
}

// The hub over the real client: the account's name from the service, and Unlink revokes the token there and
// removes the keychain item.
TEST_F(DropboxBackupTest, TheHubNamesTheAccountAndUnlinkRevokesTheToken) {
    launchAt(at(14, 9, 30));
    // Set before the hub is opened, because the name is asked for once and then shown.
    fake.displayName = "Ann Example";
    driver->tap("settingsButton");
    driver->advance(1);
    auto stack = hubStack();
    ASSERT_TRUE(stack);
    auto hub = std::dynamic_pointer_cast<MoodSettingsViewController>(stack->viewControllers().front());
    ASSERT_TRUE(hub);
    // Finds a key's place in the hub's list, or nothing when it is not shown. It is worked out
    // anew on each call because unlinking removes rows and moves the others.
    const auto row = [&](const std::string& key) -> std::optional<std::size_t> {
        for (std::size_t n = 0; n < hub->sections().size(); ++n)
            if (hub->sections()[n] == key) return n;
        return std::nullopt;
    };
    ASSERT_TRUE(row(kDropboxAccountRow));
    // The key's place in sections() is used as a row of section 0. The row is scrolled into view
    // and laid out before its cell is asked for and its button tapped.
    hub->settingsTable()->scrollToRowAtIndexPath({0, *row(kDropboxAccountRow)}, ui::TableViewScrollPosition::Middle, false);
    hub->settingsTable()->layoutIfNeeded();
    // The name arrives with the service's answer, some time after the row itself is there.
    ASSERT_TRUE(until([&] {
        auto cell = hub->settingsTable()->cellForRowAtIndexPath({0, *row(kDropboxAccountRow)});
        return cell && driver->findIfAny("Linked by Ann Example");
    }));
    EXPECT_EQ(fake.requests("users/get_current_account"), 1);
    driver->tap(kDropboxDisconnectRow);
    driver->advance(1);
    driver->tap("Unlink");
    // The revocation is a request of its own, so the test waits until the service has seen it
    // before it looks at the client and the keychain.
    ASSERT_TRUE(until([&] { return fake.revoked(); }));
    EXPECT_FALSE(services::DropboxClient::shared().isLinked());
    EXPECT_FALSE(services::defaultKeychain()->read(services::kDropboxKeychainService, kKey));
    EXPECT_FALSE(row(kDropboxAccountRow));
    EXPECT_FALSE(row(kDropboxDisconnectRow));
    expectNoSecretsOutsideTheKeychain();
}

// Needs no screen or service, since dateString depends only on its text and the calendar settings.
// Tokyo is nine hours ahead of UTC, so 20:30 on 14 December shows as 5:30 on the 15th; a text that
// is not a time comes back unchanged.
TEST(DropboxBackupDateString, MachineTimesAreReadInUTCWhateverTheDevice) {
    struct Case {
        const char* zone;
        const char* locale;
        const char* text;
        const char* shown;
    };
    for (const Case& c : {Case{"UTC", "en_US", "2026-12-14T09:30:00Z", "Dec 14, 2026, 9:30\u202fAM"},
                          Case{"Asia/Tokyo", "en_US", "2026-12-14T20:30:00Z", "Dec 15, 2026, 5:30\u202fAM"},
                          Case{"UTC", "en_US", "not a time", "not a time"}}) {
        SCOPED_TRACE(c.text + std::string(" in ") + c.locale);
        // The zone and locale hold for one pass of the loop and are put back when this object goes
        // out of scope.
        testsupport::ScopedCalendarSettings settings(c.zone, c.locale);
        EXPECT_EQ(MoodBackupViewController::dateString(c.text), c.shown);
    }
}

}  // namespace
