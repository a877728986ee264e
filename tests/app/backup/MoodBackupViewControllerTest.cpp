/*
 * Drives the app headlessly through the backup screen by tapping named controls and advancing a
 * clock, then checks the overlay text, the files on disk and the diary itself. The fixture gives
 * each test its own documents folder, device name and network answer. A test launches the app,
 * fills the diary where it needs one, opens the screen through the settings hub and then backs up
 * or restores. The lengths of the advances matter: they decide whether a check sees the overlay,
 * the chooser or the finished work.
 */
#include "app/backup/MoodBackupViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/settings/MoodSettingsViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TimeZone.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/DocumentChooser.h"
#include "platform/services/Reachability.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/support/AppDelegateFixture.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScopedDocumentsFolder.h"

using namespace backuptest;

namespace {

class BackupScreenTest : public HeadlessDiaryTest {
protected:
    void SetUp() override {
        HeadlessDiaryTest::SetUp();
        documents = std::make_unique<testsupport::ScopedDocumentsFolder>();
        machineInfo = documents->base() + "/machine-info";
        // The host name becomes the first part of the archive's name, so the main test can expect
        // a file that starts with "Desk_".
        ASSERT_TRUE(foundation::writeFileAtomically(machineInfo, std::string("PRETTY_HOSTNAME=Desk\n")));
        ui::Device::setMachineInfoPath(machineInfo);
        // Offline: Files is a local folder and works all the same.
        services::Reachability::setFakeAnswer(false);
    }
    // The fake answers go first and the documents folder last, so the folder that also holds the
    // machine-info file is still there while the base fixture shuts the app down.
    void TearDown() override {
        services::Reachability::setFakeAnswer(std::nullopt);
        ui::Device::setMachineInfoPath(std::nullopt);
        HeadlessDiaryTest::TearDown();
        documents.reset();
    }

    // Gives null when nothing is presented over the main navigation controller, or when what is
    // presented is no navigation stack.
    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    // Returns null when no settings stack came up or when another screen ended on top, so callers
    // assert the result before using it.
    std::shared_ptr<MoodBackupViewController> openBackupScreen() {
        driver->tap("settingsButton");
        driver->advance(1);
        auto stack = hubStack();
        if (!stack) return nullptr;
        auto hub = std::dynamic_pointer_cast<MoodSettingsViewController>(stack->viewControllers().front());
        // The row is scrolled to without animation and laid out at once, so that the tap right
        // after it finds the row in place.
        hub->settingsTable()->scrollToRowAtIndexPath({0, 5}, ui::TableViewScrollPosition::Middle, false);
        hub->settingsTable()->layoutIfNeeded();
        driver->tap(kBackupRow);
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodBackupViewController>(stack->topViewController());
    }
    // The name is wrapped into a file name: "sheet" becomes "/tmp/backup-sheet.png" unless the
    // environment variable names another folder.
    void shoot(const std::string& name) {
        const char* folder = std::getenv("MOODDIARY_SCREENSHOTS");
        driver->writeScreenshot(std::string(folder ? folder : "/tmp") + "/backup-" + name + ".png");
    }
    // Backup → Files → the chooser at the documents folder → Save.
    std::string backUpToFiles(bool shots = false) {
        driver->tap("backupBackup");
        driver->advance(0.5);
        if (shots) shoot("sheet");
        driver->tap("Files");
        // The three waits stop at three stages: 0.05 s shows the work in progress, 0.5 s more the
        // finished overlay, and 1.5 s more the chooser.
        driver->advance(0.05);
        if (shots) shoot("overlay-progress");
        driver->advance(0.5);
        if (shots) shoot("overlay-done");
        driver->advance(1.5);
        if (shots) shoot("chooser-save");
        // The folder is listed before the save, so the new archive is found as the one name that
        // was not there before. This needs no knowledge of the name the chooser picks; an empty
        // result means that no new file appeared.
        const auto before = foundation::contentsOfDirectory(documents->path()).value_or(std::vector<std::string>{});
        driver->tap("fileChooserSave");
        driver->advance(2);
        for (const auto& name : foundation::contentsOfDirectory(documents->path()).value_or(std::vector<std::string>{}))
            if (std::find(before.begin(), before.end(), name) == before.end()) return foundation::joinPath(documents->path(), name);
        return {};
    }
    // Stops 0.5 s after the file is chosen, while the overlay still shows the outcome. Callers
    // read the text first and advance the clock further for what comes later.
    void restoreFromFiles(const std::string& name, bool shots = false) {
        driver->tap("backupRestore");
        driver->advance(0.5);
        driver->tap("Files");
        driver->advance(1);
        if (shots) shoot("chooser-open");
        driver->tap("fileChooserRow:" + name);
        driver->advance(0.5);
        if (shots) shoot("overlay-restore");
    }

    // The text the overlay shows, or "" when none is up.
    std::string overlayText() {
        // A view that was found may already be detached, so it counts as shown only while it has a
        // superview.
        auto overlay = std::dynamic_pointer_cast<ui::ProgressOverlay>(driver->findIfAny("backupOverlay"));
        return overlay && overlay->superview() ? overlay->labelText() : std::string();
    }

    std::unique_ptr<testsupport::ScopedDocumentsFolder> documents;
    std::string machineInfo;
};

TEST_F(BackupScreenTest, MainRoadBacksUpToFilesAndRestoresFromThere) {
    launch(foundation::ManualClock::kDefaultStart, "iphone12pro");
    foundation::DateComponents parts;
    parts.year = 2026; parts.month = 12; parts.day = 1; parts.hour = 13; parts.minute = 5;
    const auto at1305 = foundation::Calendar::current().date(parts).value();
    addEntry(*delegate, at1305, 7, "Line one\nline \"two\"\\ #Walk\ttab\rCR", 0.0, 11u);
    addEntry(*delegate, at1305.addingTimeInterval(86400), 3, "#walk #sleep:7,5h", 60.1699, 21u);
    delegate->saveContext();
    const auto diary = storeDump(*delegate);

    auto screen = openBackupScreen();
    ASSERT_TRUE(screen);
    shoot("screen");
    {
        // The info line stands on the table's paper, as the rows around it do, not on a white cell.
        auto info = driver->find("backupInfo");
        const auto row = info->convertRectTo(info->bounds(), nullptr);
        const double scale = ui::Screen::main().scale();
        const auto shot = driver->screenshot();
        // The screenshot is addressed in pixels and the layout in points, hence the scale. The
        // sample lies 4 points from the left edge at the row's middle height, and it counts as
        // white only if all three channels exceed 0.98.
        const auto pixel = shot.premultipliedColorAt(int(4 * scale), int(row.midY() * scale));
        EXPECT_FALSE(pixel.red > 0.98 && pixel.green > 0.98 && pixel.blue > 0.98)
            << pixel.red << " " << pixel.green << " " << pixel.blue;
    }
    const auto archive = backUpToFiles(true);
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(foundation::lastPathComponent(archive).rfind("Desk_", 0), 0u) << archive;
    EXPECT_EQ(std::system(("unzip -tq '" + archive + "' >/dev/null 2>&1").c_str()), 0);
    // The saved backup is the one the overdue notice counts from.
    const auto stored = MoodUserDefaultsOperator::sharedOperator()->lastBackupDate();
    ASSERT_TRUE(stored);
    // The helper advances 2 s after the save tap, so the stored date may be that old; the extra
    // 0.01 leaves room for rounding.
    EXPECT_LE(driver->clock().now().timeIntervalSince(*stored), 2.01);

    // A second save of the same archive takes the next name.
    const auto second = backUpToFiles();
    EXPECT_NE(second, archive);

    // The diary changes; the restore brings the first back.
    addEntry(*delegate, at1305.addingTimeInterval(3 * 86400), 1, "later", std::nullopt, std::nullopt);
    delegate->saveContext();
    ASSERT_NE(storeDump(*delegate), diary);
    // Counting starts only now, so the single notification expected below belongs to the restore.
    testsupport::Posts loaded(kMoodBackupWasLoadedNotification);
    restoreFromFiles(foundation::lastPathComponent(archive), true);
    EXPECT_EQ(overlayText(), "Restore completed!");
    driver->advance(2.5);
    EXPECT_EQ(loaded.received.size(), 1u);
    EXPECT_EQ(storeDump(*delegate), diary);
}

TEST_F(BackupScreenTest, CancelStopsTheStartAndKeepsTheSyncService) {
    launch();
    // A service is chosen beforehand so that the end of the test can tell a kept setting from one
    // that was never there.
    foundation::UserDefaults::standard()->setObject(kTVSCloudServiceUserDefaultKey, foundation::Value("iCloud"));
    auto screen = openBackupScreen();
    ASSERT_TRUE(screen);
    driver->tap("backupBackup");
    driver->advance(0.5);
    driver->tap("Files");
    // The overlay comes once the sheet has gone; the archive work waits 0.2 s more.
    for (int i = 0; i < 100 && !screen->hud(); ++i) driver->advance(0.01);
    ASSERT_TRUE(screen->hud());
    ASSERT_TRUE(ui::Application::shared().isIdleTimerDisabled());
    // The overlay dims the screen and takes every touch: the rows under it do nothing.
    EXPECT_TRUE(screen->hud()->dimsBackground());
    // A tap on the rows under it does nothing.
    driver->tap("backupRestore");
    EXPECT_FALSE(hubStack()->presentedViewController());
    driver->tap("backupCancel");
    EXPECT_EQ(overlayText(), "Backup canceled");
    shoot("overlay-canceled");
    // The wait is far longer than the 0.2 s start delay, so work that had survived the cancel
    // would have left a file by now.
    driver->advance(3);
    EXPECT_TRUE(foundation::contentsOfDirectory(documents->path()).value().empty());
    EXPECT_TRUE(foundation::contentsOfDirectory(foundation::temporaryDirectoryPath()).value_or(std::vector<std::string>{}).empty());
    EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
    EXPECT_EQ(MoodSyncManager::sharedSyncManager()->service(), std::optional<std::string>("iCloud"));
    EXPECT_FALSE(MoodUserDefaultsOperator::sharedOperator()->lastBackupDate());
}

TEST_F(BackupScreenTest, OfflineCloudDestinationsSayNoInternet) {
    launch();
    auto screen = openBackupScreen();
    ASSERT_TRUE(screen);
    // Both destinations run on one open screen, so the first alert has to be gone before the
    // second sheet is asked for.
    for (const char* destination : {"Dropbox", "Google Drive"}) {
        SCOPED_TRACE(destination);
        driver->tap("backupBackup");
        driver->advance(0.5);
        driver->tap(destination);
        driver->advance(1);
        auto alert = std::dynamic_pointer_cast<ui::AlertController>(hubStack()->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message(), "No Internet connection");
        driver->tap("OK");
        driver->advance(1);
        if (auto still = std::dynamic_pointer_cast<ui::AlertController>(hubStack()->presentedViewController()))
            ADD_FAILURE() << "still up: " << still->message() << " / " << still->title();
    }
}

TEST_F(BackupScreenTest, AFileThatIsNoArchiveFailsTheRestoreAndChangesNothing) {
    launch();
    addEntry(*delegate, driver->clock().now(), 5, "kept", std::nullopt, std::nullopt);
    delegate->saveContext();
    const auto diary = storeDump(*delegate);
    // The file lies in the documents folder because the chooser opens there and the helper taps
    // the row by this name.
    ASSERT_TRUE(foundation::writeFileAtomically(documents->path() + "/notes.txt", std::string("no archive")));
    auto screen = openBackupScreen();
    ASSERT_TRUE(screen);
    restoreFromFiles("notes.txt");
    EXPECT_EQ(overlayText(), "Restore failed");
    shoot("overlay-failed");
    // The diary is compared only after 3 s, so a change made late, after the failure text, would
    // be seen too.
    driver->advance(3);
    EXPECT_EQ(storeDump(*delegate), diary);
}

}  // namespace
