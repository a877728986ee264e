#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/Keychain.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;

const std::string kScripts = std::string(MOODDIARY_SOURCE_DIR) + "/tests/desktop/scripts/";

// Both runs of a walk start their clocks at one whole minute, so History's times agree while a walk
// lasts under a minute.
struct SameStartTime {
    SameStartTime() { setenv("MOODDIARY_START_TIME", "1780306200", 1); }
    ~SameStartTime() { unsetenv("MOODDIARY_START_TIME"); }
};

// Runs a script headless on `home`, its shots going to `shots`; answers the exit status.
int runScript(const std::string& script, const std::string& home, const std::string& shots) {
    return desktoptest::runHeadless({"--profile", DesktopSession::kProfile, "--script", kScripts + script}, home, shots);
}

// Plays the script in the window and expects every shot to be the headless one, pixel for pixel: one
// renderer at one scale, and both taken once the screen has settled. With $TEST_ARTIFACTS set, both
// shots of each screen are kept there for a person to look at.
void playAndCompare(DesktopSession& session, const std::string& script, const std::string& shots) {
    const char* artifacts = std::getenv("TEST_ARTIFACTS");
    int compared = 0;
    session.play(kScripts + script, shots, [&](const std::string& name, const graphics::Image& window) {
        SCOPED_TRACE(name);
        ++compared;
        const graphics::Image headless = desktoptest::readPNG(shots + "/" + name);
        if (artifacts) {
            graphics::writePNGFile(headless, std::string(artifacts) + "/" + name);
            graphics::writePNGFile(window, std::string(artifacts) + "/window-" + name);
        }
        EXPECT_EQ(desktoptest::differingPixels(window, headless), 0);
    });
    EXPECT_GT(compared, 0);
}

// The newcomer's road: the tour paged to its end and Done, Help with its tour and Back, Settings, a first
// entry and every tab, in the window as in the scripted headless run; then a relaunch shows the diary
// with no tour.
TEST(WalkTest, AFirstStartWalkedInTheWindowShowsWhatTheScriptedRunShows) {
    SameStartTime sameStart;
    testsupport::TempDataRoot windowHome, headlessHome, shots;
    ASSERT_EQ(runScript("first-start.txt", headlessHome.path(), shots.path()), 0);
    const graphics::Image tour = desktoptest::readPNG(shots.path() + "/tutorial-1.png");
    const graphics::Image diary = desktoptest::readPNG(shots.path() + "/capture-with-entry.png");
    ASSERT_GT(desktoptest::differingPixels(tour, diary), 10000) << "the walk never left the tour";

    DesktopSession session(windowHome.path());
    session.start();
    playAndCompare(session, "first-start.txt", shots.path());
    EXPECT_EQ(session.waitForExit(2), 0);

    session.start();
    EXPECT_EQ(desktoptest::differingPixels(session.shotLike(diary), diary), 0) << "the relaunch is not the diary";
    EXPECT_EQ(session.stop(), 0);
}

// A home whose tour has been seen and whose diary is locked with 1234.
void prepareLockedHome(const std::string& home, const std::string& scratch) {
    ASSERT_EQ(runScript("first-start.txt", home, scratch), 0);
    setenv("MOODDIARY_HOME", home.c_str(), 1);
    ASSERT_TRUE(services::FileKeychain().storeSecret(MoodAppDelegate::kKeychainService, MoodAppDelegate::kPassCodeAccount,
                                                    MoodAppDelegate::kKeychainLabel, "1234"));
}

// Ctrl+B to the background and back with a passcode set and its prompt up: the lock screen shows, a wrong
// code leaves it, the right code opens the diary; the window's title says while it is in the background.
TEST(WalkTest, BackFromTheBackgroundTheLockScreenTakesOnlyTheRightCode) {
    SameStartTime sameStart;
    testsupport::TempDataRoot windowHome, headlessHome, shots, scratch;
    prepareLockedHome(headlessHome.path(), scratch.path());
    prepareLockedHome(windowHome.path(), scratch.path());
    ASSERT_EQ(runScript("lock.txt", headlessHome.path(), shots.path()), 0);

    DesktopSession session(windowHome.path());
    session.start();
    const std::string title = session.title();
    session.key("ctrl+b");
    const std::string away = session.waitForTitle([](const std::string& t) { return t.find("background") != t.npos; });
    ASSERT_NE(away.find("background"), std::string::npos) << away;
    session.key("ctrl+b");
    EXPECT_EQ(session.waitForTitle([&](const std::string& t) { return t == title; }), title);

    playAndCompare(session, "lock.txt", shots.path());
    EXPECT_EQ(session.waitForExit(2), 0);
}

// The Summary walked in the window after a first start: its cards dragged, "This month" from the picker (the
// trend card's title changes), the graph stand-in turning the window to landscape and Done turning it back.
TEST(WalkTest, TheSummaryWalkedInTheWindowShowsWhatTheScriptedRunShows) {
    SameStartTime sameStart;
    testsupport::TempDataRoot windowHome, headlessHome, shots, scratch;
    ASSERT_EQ(runScript("first-start.txt", headlessHome.path(), scratch.path()), 0);
    ASSERT_EQ(runScript("first-start.txt", windowHome.path(), scratch.path()), 0);
    ASSERT_EQ(runScript("summary.txt", headlessHome.path(), shots.path()), 0);
    const graphics::Image trend = desktoptest::readPNG(shots.path() + "/summary-trend.png");
    const graphics::Image month = desktoptest::readPNG(shots.path() + "/summary-month.png");
    const graphics::Image graph = desktoptest::readPNG(shots.path() + "/graph.png");
    ASSERT_GT(desktoptest::differingPixels(trend, month), 100) << "the period's title did not change";
    EXPECT_GT(graph.pixelWidth(), graph.pixelHeight()) << "the graph is not in landscape";

    // Wide enough for the turned window.
    DesktopSession session(windowHome.path(), "1300x1300x24");
    session.start();
    playAndCompare(session, "summary.txt", shots.path());
    EXPECT_EQ(session.waitForExit(2), 0);
}

}  // namespace
