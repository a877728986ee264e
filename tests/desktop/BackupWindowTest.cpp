/*
 * Runs one scripted walk through backup and restore, first headless and then in a desktop session,
 * and checks what is left on disk. walk() supplies the steps; the headless passes fill in each
 * step's tap point and discover the archive's name, and the session replays those points without
 * looking anything up. Steps and name outlive the scratch folders they were gathered in.
 * recordsLeft() opens the store under the current library folder, so it has to be called while the
 * data root in question still exists.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;

// Each step gives the view to tap, the seconds to wait, text to type and a screenshot name. An
// empty view means no tap: the step types its text, or merely waits, as the 4 seconds after the
// archive is chosen. The second entry comes after the save, so a restore that works has to make it
// vanish.
std::vector<desktoptest::WalkStep> walk(const std::string& archiveRow) {
    return {
        {"moodLevel7", 1}, {"", 0.8, "first entry"}, {"editorDone", 1.5},
        {"settingsButton", 1}, {kBackupRow, 1.2, "", "backup-window-screen.png"},
        {"backupBackup", 1}, {"Files", 3, "", "backup-window-chooser-save.png"}, {"fileChooserSave", 2},
        {"backupBack", 1}, {"settingsClose", 1},
        {"captureTab", 1}, {"moodLevel3", 1}, {"", 0.8, "second entry"}, {"editorDone", 1.5},
        {"settingsButton", 1}, {kBackupRow, 1.2},
        {"backupRestore", 1}, {"Files", 2, "", "backup-window-chooser-open.png"},
        {archiveRow, 0.8, "", "backup-window-restoring.png"}, {"", 4},
        {"backupBack", 1}, {"settingsClose", 1}, {"historyTab", 1.5, "", "backup-window-history.png"},
    };
}

// The entries of the store the program left, with the context they live in.
struct StoreLeft {
    // Held so that the context outlives recordsLeft(), whose callers go on reading the records.
    std::shared_ptr<data::Context> context;
    std::vector<std::shared_ptr<MoodRecord>> records;
};

StoreLeft recordsLeft() {
    foundation::Error error;
    MoodModel::registerEntityClasses();
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType,
                                         foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName), {},
                                         &error)) {
        // Fails the test without stopping it; the empty result then trips the caller's check for
        // exactly one record.
        ADD_FAILURE() << error.localizedDescription();
        return {};
    }
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    return {context, moodObjectsOfClass<MoodRecord>(
                         context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error))};
}

// A folder that cannot be listed counts as empty.
std::vector<std::string> filesIn(const std::string& folder) {
    return foundation::contentsOfDirectory(folder).value_or(std::vector<std::string>{});
}

// The backup road as a person walks it: an entry recorded, a backup saved to Files through the chooser,
// another entry recorded, the backup restored from Files: History shows the first entry only, and the saved
// file passes unzip -t. The points come from the same walk headless, on the same profile and minute.
TEST(BackupWindowTest, ABackupSavedToFilesAndRestoredBringsTheFirstEntryBack) {
    const desktoptest::WalkStartTime start;
    std::vector<desktoptest::WalkStep> steps;
    std::string archiveName;
    {
        testsupport::TempDataRoot scratch;
        testsupport::ScopedDocumentsFolder documents;
        desktoptest::seeTutorial();
        // The name the backup will take, read from a first pass headless; the second pass finds every point.
        for (int pass = 0; pass < 2; ++pass) {
            // Both passes start from nothing: an archive left by the first would lie beside that
            // of the second, and its entries would still be in the store. Whatever seeTutorial()
            // stored in the library folder goes too, hence the call after it.
            foundation::removeItem(foundation::libraryDirectoryPath());
            for (const auto& name : filesIn(documents.path())) foundation::removeItem(foundation::joinPath(documents.path(), name));
            desktoptest::seeTutorial();
            // In the first pass the name is still empty, so the row is just "fileChooserRow:".
            // Rebuilding the steps also drops the points of the pass before.
            steps = walk("fileChooserRow:" + archiveName);
            desktoptest::launchHeadless(
                scratch.path(),
                [&](shell::HeadlessDriver& driver, MoodAppDelegate&) {
                    for (auto& step : steps) {
                        if (step.view.empty()) {
                            if (!step.text.empty()) driver.type(step.text);
                        } else {
                            auto view = driver.findIfAny(step.view);
                            if (!view) {
                                // The first pass is expected to end here, its archive saved but
                                // not restored. Any other view not found is a failure, and the
                                // return leaves only this callback.
                                if (pass == 0 && step.view.rfind("fileChooserRow:", 0) == 0) break;
                                ADD_FAILURE() << "no " << step.view << " headless";
                                return;
                            }
                            // The point kept is the very one tapped, so the window repeats taps
                            // that have already worked headless.
                            step.point = driver.pointOf(*view);
                            driver.tap(step.point);
                        }
                        driver.advance(step.wait);
                        // Read after the step's wait, to give the save time to finish. Unless
                        // exactly one file is there the name stays empty and the assertion after
                        // the launch ends the test.
                        if (pass == 0 && step.view == "fileChooserSave") {
                            const auto saved = filesIn(documents.path());
                            if (saved.size() == 1) archiveName = saved.front();
                        }
                    }
                },
                foundation::Date::from1970Interval(desktoptest::kWalkStartUnix));
            ASSERT_FALSE(archiveName.empty()) << "the headless backup saved nothing";
        }
        // Shows that the walk itself restores one entry before the window is tried.
        ASSERT_EQ(recordsLeft().records.size(), 1u) << "headless";
    }
    // Every place found, within the 568 points of the screen (a row below them would need a scroll).
    for (const auto& step : steps) {
        if (step.view.empty()) continue;
        ASSERT_GT(step.point.y, 0) << step.view;
        ASSERT_LT(step.point.y, 568) << step.view;
    }

    testsupport::TempDataRoot home;
    testsupport::ScopedDocumentsFolder documents;
    desktoptest::seeTutorial();
    // Declared after both folders, so it is destroyed before them.
    DesktopSession session(home.path());
    session.start();
    for (const auto& step : steps) {
        if (!step.view.empty()) session.tap(step.point.x, step.point.y);
        else if (!step.text.empty()) session.type(step.text);
        desktoptest::pause(step.wait);
        if (!step.shot.empty()) keep(session.shot(), step.shot);
    }
    // The program is ended before its files and store are read.
    EXPECT_EQ(session.stop(SIGTERM), 0);

    const auto saved = filesIn(documents.path());
    // Needs the window's backup to take the same name as the headless one, with no other file
    // beside it.
    ASSERT_EQ(saved, std::vector<std::string>{archiveName});
    const auto archive = foundation::joinPath(documents.path(), archiveName);
    EXPECT_EQ(std::system(("unzip -tq " + desktoptest::quoted(archive) + " >/dev/null 2>&1").c_str()), 0);
    const auto left = recordsLeft();
    ASSERT_EQ(left.records.size(), 1u);
    // Level 7 and its comment belong to the entry made before the backup; the later one had level
    // 3.
    EXPECT_EQ(left.records.front()->moodLevel(), 7);
    EXPECT_EQ(left.records.front()->moodDescription()->comment(), "first entry");
}

}  // namespace
