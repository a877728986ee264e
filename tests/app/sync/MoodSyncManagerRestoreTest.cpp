#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

// While a restore replaces the store, requests start nothing: they collapse into one run at the resume, whose
// outcome each held completion gets; the merge is asked to stop and `ready` comes at once.
TEST(MoodSyncManagerRestoreTest, RequestsDuringARestoreCollapseIntoOneRunAfter) {
    testsupport::resetProcessState();
    testsupport::TempDataRoot root;
    foundation::UserDefaults::resetStandard();
    MoodSyncManager::resetSharedSyncManager();
    auto manager = MoodSyncManager::sharedSyncManager();
    const auto stops = manager->stopSyncRequestCount();
    int ready = 0;
    manager->suspendForRestore([&] { ++ready; });
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(manager->stopSyncRequestCount(), stops + 1);
    EXPECT_TRUE(manager->isSuspendedForRestore());
    std::vector<std::optional<foundation::Error>> results;
    manager->synchronizeWithCompletion([&](const std::optional<foundation::Error>& e) { results.push_back(e); });
    manager->synchronize("record", [&](const std::optional<foundation::Error>& e) { results.push_back(e); });
    manager->synchronizeWithCompletion(nullptr);
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(manager->synchronizeRequestCount(), 0u);
    EXPECT_TRUE(results.empty());
    manager->resumeAfterRestore(true);
    EXPECT_FALSE(manager->isSuspendedForRestore());
    EXPECT_EQ(manager->synchronizeRequestCount(), 1u);
    foundation::RunLoop::runUntilIdle();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->code, kMoodSyncManagerNotLoggedError);
    // Nothing asked meanwhile: nothing runs at the resume.
    manager->suspendForRestore(nullptr);
    manager->resumeAfterRestore(false);
    EXPECT_EQ(manager->synchronizeRequestCount(), 1u);
    MoodSyncManager::resetSharedSyncManager();
    foundation::UserDefaults::resetStandard();
    testsupport::resetProcessState();
}

}  // namespace
