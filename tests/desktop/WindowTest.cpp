#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/desktop/DesktopSession.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::differingPixels;
using desktoptest::readPNG;

// A first start in the window shows what the headless run shows once settled: the tutorial, pixel for
// pixel (the same renderer at the same scale; only the fade's timing differs, and both are past it).
TEST(WindowTest, AFirstStartShowsTheTutorialAsTheHeadlessRunDoes) {
    testsupport::TempDataRoot windowHome, headlessHome;
    DesktopSession session(windowHome.path());
    ASSERT_EQ(desktoptest::runHeadless({"--profile", DesktopSession::kProfile, "--screenshot", "headless.png"},
                                       headlessHome.path(), headlessHome.path()),
              0);
    const graphics::Image headless = readPNG(headlessHome.path() + "/headless.png");

    session.start();
    // A loaded machine may still be fading the splash out: look again until the launch has settled.
    const graphics::Image window = session.shotLike(headless);
    EXPECT_EQ(session.stop(SIGTERM), 0);

    ASSERT_EQ(window.pixelWidth(), headless.pixelWidth());
    ASSERT_EQ(window.pixelHeight(), headless.pixelHeight());
    EXPECT_EQ(differingPixels(window, headless), 0);
    // Not the all-orange splash: the tutorial's paper shows in the middle.
    const std::uint32_t middle = window.pixel(window.pixelWidth() / 2, window.pixelHeight() / 2);
    EXPECT_GT((middle >> 0) & 0xFF, 0xC0u) << std::hex << middle;
}

// Quitting in each way a person (or the system) does ends with status 0 within a second, and the next
// start opens the same data cleanly.
TEST(WindowTest, CtrlQClosingAndSignalsQuitCleanlyAndTheNextStartOpens) {
    testsupport::TempDataRoot home;
    DesktopSession session(home.path());
    session.start();
    session.key("ctrl+q");
    EXPECT_EQ(session.waitForExit(1), 0);
    session.start();
    session.closeWindow();
    EXPECT_EQ(session.waitForExit(1), 0);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        session.start();
        EXPECT_EQ(session.stop(signal, 1), 0);
    }
}

// While one program holds a data folder, a second start on it is refused with status 3 and the first
// keeps running.
TEST(WindowTest, ASecondStartOnTheSameHomeIsRefused) {
    testsupport::TempDataRoot home;
    DesktopSession session(home.path());
    session.start();
    EXPECT_EQ(session.startAnother(10), 3);
    EXPECT_FALSE(std::ifstream(home.path() + "/second.png").good()) << "the second start went on";
    EXPECT_EQ(desktoptest::waitFor(session.pid(), 0.1), -1) << "the first program ended";
    EXPECT_EQ(session.stop(), 0);
}

}  // namespace
