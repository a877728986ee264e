#include <gtest/gtest.h>

#include <memory>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodMenu.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

// The diary launched headless on the real delegate, tutorial seen, the backup reminder on.
class CaptureTest : public testing::Test {
protected:
    void SetUp() override { testsupport::resetAppServices(); }
    void TearDown() override {
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }
    void launch() {
        if (!driver) {
            shell::HeadlessOptions options;
            options.dataRoot = root.path();
            driver = std::make_unique<shell::HeadlessDriver>(options);
            auto defaults = foundation::UserDefaults::standard();
            defaults->setBool(kMoodTutorialCompletedKey, true);
            defaults->setBool(kMoodTutorialSyncCompletedKey, true);
            defaults->setBool(kMoodDropboxReminderEnabledKey, true);
        }
        delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver->launch(delegate, {}));
        driver->advance(1);
        ASSERT_TRUE(delegate->tabBarController());
    }
    std::shared_ptr<MoodRecordEditViewController> editor() {
        return std::dynamic_pointer_cast<MoodRecordEditViewController>(delegate->navigationController()->presentedViewController());
    }
    std::vector<std::shared_ptr<MoodRecord>> records() {
        foundation::Error error;
        return moodObjectsOfClass<MoodRecord>(
            delegate->managedObjectContext()->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
    }
    bool hasKeys() {
        auto defaults = foundation::UserDefaults::standard();
        return defaults->hasObjectForKey(kMoodRecordInCreationKey) ||
               defaults->hasObjectForKey(kMoodRecordInCreationUniqueIdentifierKey);
    }

    testsupport::TempDataRoot root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
};

TEST_F(CaptureTest, MainRoadFromATapToTheHistory) {
    launch();
    const auto tapDate = foundation::Date::now();
    driver->tap("moodLevel7");
    driver->advance(1);
    auto shown = editor();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->titleLabel()->text(), MoodLevelsPresentation::defaultMoodLevels()->presentationForMoodLevel(7)->text().value_or(""));
    EXPECT_TRUE(shown->moodTextView()->isFirstResponder());
    EXPECT_TRUE(hasKeys());
    driver->type("#sleep:7h good day");
    driver->tap("editorDone");
    driver->advance(1);

    auto all = records();
    ASSERT_EQ(all.size(), 1u);
    auto record = all.front();
    EXPECT_EQ(record->moodLevel(), 7);
    EXPECT_EQ(record->moodDescription()->comment(), "#sleep:7h good day");
    EXPECT_EQ(record->date(), tapDate);
    ASSERT_EQ(record->moodTags().size(), 1u);
    auto tag = record->moodTags().front();
    EXPECT_EQ(tag->tagName(), "sleep");
    EXPECT_EQ(tag->tagUnit(), "h");
    EXPECT_EQ(tag->frequency(), 1);
    auto history = delegate->tabBarController()->historyController();
    // The History served the request: the new entry is selected and the identifier cleared.
    EXPECT_FALSE(history->selectedMoodRecordUniqueIdentifier());
    EXPECT_EQ(history->selectedMoodRecordIndex(), 0);
    ASSERT_EQ(history->moodRecords().size(), 1u);
    EXPECT_EQ(history->moodRecords().front(), record);
    EXPECT_EQ(delegate->tabBarController()->currentController(), history);
    EXPECT_FALSE(editor());
    EXPECT_FALSE(hasKeys());
    EXPECT_EQ(delegate->dropboxCounter(), 1);
}

}  // namespace
