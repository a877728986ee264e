/*
 * Exercises the sync manager with no engine behind it, so requests end in an error that depends on
 * whether a service is chosen in the user defaults. Completions arrive through the main run loop:
 * a test issues its requests, runs the loop until idle and then reads the collected results. The
 * shared manager and the standard defaults outlive a single test, so the fixture resets both
 * before and after the body.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

using Result = std::optional<foundation::Error>;

class MoodSyncManagerTest : public testing::Test {
protected:
    void SetUp() override {
        testsupport::resetProcessState();
        foundation::UserDefaults::resetStandard();
        MoodSyncManager::resetSharedSyncManager();
    }
    void TearDown() override {
        MoodSyncManager::resetSharedSyncManager();
        foundation::UserDefaults::resetStandard();
        testsupport::resetProcessState();
    }

    static void chooseService(const char* name) {
        foundation::UserDefaults::standard()->setObject(kTVSCloudServiceUserDefaultKey, foundation::Value(name));
    }

    // Collects what completions receive; the test checks nothing arrives before the main queue runs.
    MoodSyncManager::Completion recorder() {
        // Captures the fixture, so the run loop has to be drained before the test ends.
        return [this](const Result& error) { results.push_back(error); };
    }

    // Built before SetUp and destroyed after TearDown, so the resets at both ends run while the
    // temporary root exists.
    testsupport::TempDataRoot root;
    std::vector<Result> results;
};

TEST_F(MoodSyncManagerTest, WithoutServiceEveryRequestFailsAsNotLoggedOnTheMainQueue) {
    auto manager = MoodSyncManager::sharedSyncManager();
    EXPECT_EQ(manager->service(), std::nullopt);
    manager->setup();
    manager->synchronizeWithCompletion(recorder());
    manager->synchronize("record-1", recorder());
    EXPECT_TRUE(results.empty()) << "completions must wait for the main queue";
    foundation::RunLoop::runUntilIdle();

    ASSERT_EQ(results.size(), 2u);
    for (const auto& error : results) {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, "MoodSyncManagerDomain");
        EXPECT_EQ(error->code, 101);
        EXPECT_EQ(error->description, "User is not logged. Please check your Settings.");
    }
    // Failed requests count too, while setup() adds nothing: two calls give 2.
    EXPECT_EQ(manager->synchronizeRequestCount(), 2u);
}

TEST_F(MoodSyncManagerTest, WithServiceButNoEngineRequestsFailRatherThanSucceed) {
    chooseService("iCloud");
    auto manager = MoodSyncManager::sharedSyncManager();
    EXPECT_EQ(manager->service(), "iCloud");
    manager->setup();
    manager->synchronizeWithCompletion(recorder());
    manager->synchronize("record-1", recorder());
    manager->fetchRecord("record-1", recorder());
    manager->synchronizeWithCompletion(nullptr);
    manager->stopSync();
    foundation::RunLoop::runUntilIdle();

    // Three of the calls carry a recorder; the null completion leaves no result, and the later
    // stopSync() does not take the three away.
    ASSERT_EQ(results.size(), 3u);
    for (const auto& error : results) {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, "MoodSyncManagerDomain");
        EXPECT_EQ(error->code, kMoodSyncManagerUnavailableError);
    }
    // The fetch is not a synchronisation.
    EXPECT_EQ(manager->synchronizeRequestCount(), 3u);
}

TEST_F(MoodSyncManagerTest, SharedManagerIsOneUntilResetAndHoldsTheContextWeakly) {
    auto manager = MoodSyncManager::sharedSyncManager();
    EXPECT_EQ(MoodSyncManager::sharedSyncManager(), manager);
    // Raises the old manager's count above zero, so the zero read from the fresh one means
    // something.
    manager->synchronizeWithCompletion(nullptr);

    auto context = data::Context::make(data::Context::ConcurrencyType::MainQueue);
    manager->setManagedObjectContext(context);
    manager->setStorePath("/some/Model.sqlite");
    EXPECT_EQ(manager->managedObjectContext(), context);
    EXPECT_EQ(manager->storePath(), "/some/Model.sqlite");
    // Drops the test's strong reference; the null answer shows that the manager kept none.
    context.reset();
    EXPECT_EQ(manager->managedObjectContext(), nullptr);

    MoodSyncManager::resetSharedSyncManager();
    auto fresh = MoodSyncManager::sharedSyncManager();
    // The old manager is still held here, so the new one cannot reuse its address.
    EXPECT_NE(fresh, manager);
    EXPECT_EQ(fresh->synchronizeRequestCount(), 0u);
    EXPECT_EQ(fresh->storePath(), "");
}

}  // namespace
