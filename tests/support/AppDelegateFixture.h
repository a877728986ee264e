#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace testsupport {

// The notifications of one name posted on the default centre from now on.
struct Posts {
    explicit Posts(const std::string& name)
        : observer(foundation::NotificationCenter::defaultCenter()->addObserver(
              name, [this](const foundation::Notification& n) { received.push_back(n); })) {}
    std::vector<foundation::Notification> received;
    foundation::NotificationObserver observer;
};

}  // namespace testsupport

// A fresh application whose delegate is a new MoodAppDelegate, over a temporary data root, with fresh settings
// and a fresh sync manager. For the app's tests only: it needs app_core.
class AppDelegateFixture : public testing::Test {
protected:
    void SetUp() override {
        testsupport::resetProcessState();
        foundation::UserDefaults::resetStandard();
        MoodSyncManager::resetSharedSyncManager();
        ui::Application::resetShared();
        ASSERT_TRUE(foundation::ensureDataRoot());
        delegate = std::make_shared<MoodAppDelegate>();
        ui::Application::shared().setDelegate(delegate);
    }

    void TearDown() override {
        MoodAppDelegate::setLaunchBeganDate(std::nullopt);
        ui::Application::resetShared();
        delegate.reset();
        MoodSyncManager::resetSharedSyncManager();
        foundation::UserDefaults::resetStandard();
        testsupport::resetProcessState();
    }

    using Posts = testsupport::Posts;

    testsupport::TempDataRoot root;
    std::shared_ptr<MoodAppDelegate> delegate;
};
