/*
 * Launches the diary twice on one data root to show that a fix delivered to an attached record is
 * written, saved and still there after a relaunch. The launch itself creates the location helper
 * and asks for authorisation, which the fake service grants. The test then attaches a record,
 * delivers a fix, saves, and reads the values back through the second launch's context. Driver,
 * delegate and fake are renewed per launch, while the temporary root carries the data across.
 */
#include <gtest/gtest.h>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/recording/LocationHelper.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/GeoData.h"
#include "platform/services/Keychain.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

// The diary launched headless to its tab bar with a fake location service that grants the request.
class LocationLaunchTest : public testing::Test {
protected:
    // The two map singletons are reset so that their sharedWasOpened() flags speak only for the
    // launch under test.
    void SetUp() override {
        testsupport::resetAppServices();
        services::WorldMap::resetShared();
        services::Gazetteer::resetShared();
    }
    void TearDown() override {
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }

    // Replaces a running diary by a new one on the same root. Keychain, tutorial flags and
    // location service must be in place before launch(), because the location request is made on
    // the way to the tab bar.
    void launchToTabBar() {
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
        shell::HeadlessOptions options;
        options.dataRoot = root.path();
        driver = std::make_unique<shell::HeadlessDriver>(options);
        services::setDefaultKeychain(std::make_shared<services::FakeKeychain>());
        auto defaults = foundation::UserDefaults::standard();
        defaults->setBool(kMoodTutorialCompletedKey, true);
        defaults->setBool(kMoodTutorialSyncCompletedKey, true);
        // A new fake per launch starts its request count at zero, so requests() == 1 means one
        // request in this launch.
        fake = std::make_shared<services::FakeLocationService>();
        services::LocationService::setCurrent(fake);
        delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver->launch(delegate));
        driver->advance(1);  // the splash hands over to the tab bar
        ASSERT_TRUE(delegate->tabBarController());
    }

    testsupport::TempDataRoot root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<services::FakeLocationService> fake;
};

TEST_F(LocationLaunchTest, GrantedAtLaunchTheAttachedEntryGetsTheFixAndKeepsItAfterARelaunch) {
    launchToTabBar();
    EXPECT_EQ(fake->requests(), 1);
    EXPECT_EQ(delegate->isMapAutomaticSelectLocationObject().boolValue(), std::optional<bool>(true));
    // The tab bar's loading made the helper; neither map file was opened for it.
    EXPECT_FALSE(services::WorldMap::sharedWasOpened());
    EXPECT_FALSE(services::Gazetteer::sharedWasOpened());

    auto context = delegate->managedObjectContext();
    auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
    record->setMoodLevel(6);
    record->setMoodDescription(description);
    auto helper = LocationHelper::sharedInstance();
    helper->setRecord(record);
    helper->requestLocation();
    driver->runUntilIdle();
    EXPECT_TRUE(fake->isUpdating());
    fake->deliver({60.16952, 24.93545}, 12, 3);
    driver->runUntilIdle();
    // A fix of accuracy 12 and age 3 is good enough to settle the attempt, which detaches the
    // record and stops the updates.
    EXPECT_FALSE(helper->record());
    EXPECT_FALSE(fake->isUpdating());
    // The fix has so far changed only the context's objects; without this save the relaunch would
    // have no entry to fetch.
    delegate->saveContext();

    // From here the values are read through the new delegate's context, so they come from the
    // store and not from the objects filled above.
    launchToTabBar();
    foundation::Error error;
    auto records = delegate->managedObjectContext()->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error);
    ASSERT_EQ(records.size(), 1u);
    auto stored = std::dynamic_pointer_cast<MoodRecord>(records[0])->moodDescription();
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->latitude(), 60.16952);
    EXPECT_DOUBLE_EQ(stored->longitude(), 24.93545);
    EXPECT_TRUE(stored->hasPlace());
}

}  // namespace
