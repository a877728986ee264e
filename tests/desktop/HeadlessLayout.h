#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/PastTutorial.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace desktoptest {

// A walk's two runs, headless and in the window, start at the same whole minute (15 December 2026, 09:00:00
// UTC), which names such as a backup archive's hold.
constexpr long kWalkStartUnix = 1797325200;

struct WalkStartTime {
    WalkStartTime() { setenv("MOODDIARY_START_TIME", std::to_string(kWalkStartUnix).c_str(), 1); }
    ~WalkStartTime() { unsetenv("MOODDIARY_START_TIME"); }
};

// One step of a walk: a tap at a view's place (or text typed), then a wait; a shot kept where named.
struct WalkStep {
    std::string view;  // empty: type `text`
    double wait = 1;
    std::string text;
    std::string shot;
    graphics::Point point;
};

// A shot kept under the test artifacts for people to look at.
inline void keep(const graphics::Image& image, const std::string& name) {
    foundation::Error error;
    EXPECT_TRUE(graphics::writePNGFile(image, testsupport::artifactPath(name), &error)) << name;
}

// A point of the window tapped as a person would, and the shot it shows `seconds` later, kept as `name`.
inline graphics::Image tapAndKeep(DesktopSession& session, graphics::Point point, double seconds,
                                  const std::string& name) {
    session.tap(point.x, point.y);
    pause(seconds);
    graphics::Image shot = session.shot();
    keep(shot, name);
    return shot;
}

// Settings of the data root in $MOODDIARY_HOME: the tutorial has been seen. The process's own settings are
// forgotten again, so that the program reads them fresh.
inline void seeTutorial() {
    foundation::UserDefaults::resetStandard();
    testsupport::markTutorialSeen();
    foundation::UserDefaults::standard()->synchronize();
    foundation::UserDefaults::resetStandard();
}

// The program launched headless on the window's profile over `root` (its settings as they are there) and
// settled, for `walk` to read or change; ended and forgotten afterwards. Its clock starts at `start`.
inline void launchHeadless(const std::string& root, const std::function<void(shell::HeadlessDriver&, MoodAppDelegate&)>& walk,
                           foundation::Date start = foundation::ManualClock::kDefaultStart) {
    testsupport::resetAppServices();
    {
        shell::HeadlessOptions options;
        options.dataRoot = root;
        options.profile = DesktopSession::kProfile;
        options.start = start;
        shell::HeadlessDriver driver(options);
        auto delegate = std::make_shared<MoodAppDelegate>();
        driver.launch(delegate, {});
        driver.settle();
        walk(driver, *delegate);
        driver.terminate();
    }
    testsupport::resetAppServices();
}

// The same program laid out headless on the window's profile over a scratch data root, past the tutorial
// and settled, for `walk` to read where a person will find things.
inline void walkHeadless(const std::function<void(shell::HeadlessDriver&)>& walk) {
    testsupport::TempDataRoot scratch;
    seeTutorial();
    launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate&) { walk(driver); });
}

}  // namespace desktoptest
