#pragma once
// The diary as a returning user finds it: the tutorial seen. Free of gtest, for tests and benchmarks alike.
#include <functional>
#include <memory>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"

namespace testsupport {
// In the process's own settings; the caller synchronizes where a later process must read them.
inline void markTutorialSeen() {
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodTutorialCompletedKey, true);
    defaults->setBool(kMoodTutorialSyncCompletedKey, true);
}

// Launches the real delegate headless, tutorial seen, the launch one second on and its first frame drawn (the
// launch's sync waits for it); false when the launch fails.
// `beforeLaunch` runs once the driver has set up its screen, to install services the launch should find.
inline bool startPastTutorial(const shell::HeadlessOptions& options, std::unique_ptr<shell::HeadlessDriver>& driver,
                              std::shared_ptr<MoodAppDelegate>& delegate, const std::function<void()>& beforeLaunch = {}) {
    driver = std::make_unique<shell::HeadlessDriver>(options);
    if (beforeLaunch) beforeLaunch();
    markTutorialSeen();
    delegate = std::make_shared<MoodAppDelegate>();
    if (!driver->launch(delegate, {})) return false;
    driver->advance(1);
    driver->screenshot();
    driver->runUntilIdle();
    return true;
}
}  // namespace testsupport
