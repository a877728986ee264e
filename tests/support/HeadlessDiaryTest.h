#pragma once
// The diary launched headless on the real delegate over a temporary data root, tutorial seen; launch()
// again relaunches it over the same root with fresh process-wide services. For the app's tests.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/TempDataRoot.h"

namespace testsupport {
// Launches the diary as a returning user finds it: tutorial seen, the launch one second on.
// `beforeLaunch` runs once the driver has set up its screen, to install services the launch should find.
inline void launchPastTutorial(const shell::HeadlessOptions& options, std::unique_ptr<shell::HeadlessDriver>& driver,
                               std::shared_ptr<MoodAppDelegate>& delegate, const std::function<void()>& beforeLaunch = {}) {
    driver = std::make_unique<shell::HeadlessDriver>(options);
    if (beforeLaunch) beforeLaunch();
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodTutorialCompletedKey, true);
    defaults->setBool(kMoodTutorialSyncCompletedKey, true);
    delegate = std::make_shared<MoodAppDelegate>();
    ASSERT_TRUE(driver->launch(delegate, {}));
    driver->advance(1);
}
}  // namespace testsupport

class HeadlessDiaryTest : public testing::Test {
protected:
    void SetUp() override { testsupport::resetAppServices(); }
    void TearDown() override {
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }
    // A relaunch ends the running program first.
    void launch(foundation::Date start = foundation::ManualClock::kDefaultStart,
                const std::string& profile = ui::kDefaultDeviceProfile) {
        if (driver) {
            driver.reset();
            delegate.reset();
            testsupport::resetAppServices();
        }
        shell::HeadlessOptions options;
        options.dataRoot = root.path();
        options.start = start;
        options.profile = profile;
        testsupport::launchPastTutorial(options, driver, delegate, beforeLaunch);
    }

    // Services for the launch to find (the driver installs its own defaults first).
    std::function<void()> beforeLaunch;
    testsupport::TempDataRoot root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
};
