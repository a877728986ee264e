#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/backup/MoodBackupViewController.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/foundation/StringsTable.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScreenTestReset.h"

namespace {

// The overdue notice as a person meets it: over the record editor with its keys up, on the smallest phone,
// where the notice's buttons lie within the keys' frame; "Go" leads through the passcode to the backup screen.
class BackupReminderRoadTest : public HeadlessDiaryTest {
protected:
    std::shared_ptr<ui::NavigationController> root() const { return delegate->navigationController(); }
    std::shared_ptr<MoodRecordEditViewController> editor() const {
        return std::dynamic_pointer_cast<MoodRecordEditViewController>(root()->presentedViewController());
    }
    std::shared_ptr<ui::AlertController> notice() const {
        auto shown = editor();
        return shown ? std::dynamic_pointer_cast<ui::AlertController>(shown->presentedViewController()) : nullptr;
    }
    std::shared_ptr<MoodPassInputViewController> prompt() const {
        return std::dynamic_pointer_cast<MoodPassInputViewController>(root()->presentedViewController());
    }

    // A diary behind a code, a backup 33 days old, the editor opened: the notice comes over its keys.
    void openNoticeOverTheEditor() {
        launch(foundation::ManualClock::kDefaultStart, "iphonese");
        ASSERT_TRUE(delegate->setPassCode("1357"));
        MoodUserDefaultsOperator::sharedOperator()->setLastBackupDate(
            driver->clock().now().addingTimeInterval(-33 * 86400.0));
        driver->tap("moodLevel6");
        driver->advance(1);
        ASSERT_TRUE(editor());
        ASSERT_TRUE(notice());
        EXPECT_EQ(notice()->message(), foundation::localizedString("RECENT_BACKUP_MISSED_ALERT"));
        ASSERT_TRUE(ui::Keyboard::shared().isVisible());
    }
    // "Go" tapped where it shows, which is where the keys are drawn: the notice must take it.
    void tapGo() {
        auto shown = notice();
        for (const auto& action : shown->actions()) {
            if (action->title() != "Go") continue;
            const auto point = driver->pointOf(*shown->buttonFor(*action));
            EXPECT_TRUE(ui::Keyboard::shared().frame().contains(point)) << "Go lies above the keys";
            driver->tap(point);
            driver->advance(1);
            return;
        }
        ADD_FAILURE() << "no Go";
    }
};

TEST_F(BackupReminderRoadTest, GoOverTheEditorsKeysAsksTheCodeThenOpensTheBackupScreen) {
    openNoticeOverTheEditor();
    driver->writeScreenshot(testsupport::artifactPath("backup-overdue-notice-over-keys.png"));
    const auto stored = MoodUserDefaultsOperator::sharedOperator()->recentBackupMissedLastNotificationDate();
    tapGo();
    // The keys go, the editor goes, the code is asked from the first screen.
    EXPECT_FALSE(editor());
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
    ASSERT_TRUE(prompt());
    EXPECT_EQ(root()->viewControllers().size(), 1u);
    for (char digit : std::string("1357")) driver->tap(std::string("passDigit") + digit);
    driver->advance(2);
    EXPECT_FALSE(root()->presentedViewController());
    EXPECT_TRUE(std::dynamic_pointer_cast<MoodBackupViewController>(root()->topViewController()));
    EXPECT_TRUE(driver->findIfAny("backupBackup"));
    EXPECT_EQ(MoodUserDefaultsOperator::sharedOperator()->recentBackupMissedLastNotificationDate(), stored);
}

TEST_F(BackupReminderRoadTest, GoThenTheCodesCancelOpensNothing) {
    openNoticeOverTheEditor();
    tapGo();
    ASSERT_TRUE(prompt());
    driver->tap("passCancel");
    driver->advance(2);
    EXPECT_FALSE(root()->presentedViewController());
    EXPECT_EQ(root()->viewControllers().size(), 1u);
    EXPECT_FALSE(std::dynamic_pointer_cast<MoodBackupViewController>(root()->topViewController()));
}

}  // namespace
