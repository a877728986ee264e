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
#include "tests/support/PastTutorial.h"
#include "tests/support/TempDataRoot.h"

namespace testsupport {
// startPastTutorial, failing the test when the launch fails.
inline void launchPastTutorial(const shell::HeadlessOptions& options, std::unique_ptr<shell::HeadlessDriver>& driver,
                               std::shared_ptr<MoodAppDelegate>& delegate, const std::function<void()>& beforeLaunch = {}) {
    ASSERT_TRUE(startPastTutorial(options, driver, delegate, beforeLaunch));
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
