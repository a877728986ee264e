#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>

#include "platform/graphics/ImageCodec.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/support/ScreenTestReset.h"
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

// SDL's start-up message box as xwininfo lists it among the root's children (xdotool cannot match it: it has
// no WM_CLASS and a UTF-8 title).
struct Box {
    std::string id, title;
    int width = 0, height = 0;
};
Box findBox(const DesktopSession& session, const std::string& title) {
    const std::string line = session.run("xwininfo -root -tree | grep -F " + desktoptest::quoted("\"" + title + "\"") + " | head -1");
    Box box;
    char id[32] = {};
    const auto quote = line.find('"'), end = line.rfind('"');
    if (quote == std::string::npos || end == quote) return box;
    if (std::sscanf(line.c_str(), " %31s", id) != 1) return box;
    const auto geometry = line.find_first_of("0123456789", line.find(')', end));
    if (geometry == std::string::npos || std::sscanf(line.c_str() + geometry, "%dx%d", &box.width, &box.height) != 2) return box;
    box.id = id;
    box.title = line.substr(quote + 1, end - quote - 1);
    return box;
}

// A start-up that cannot go on (the data root cannot be made: a file stands where it should be) tells a
// person at the window: the reason in a message box, which stays until its OK is clicked; then the program
// ends with status 1.
TEST(WindowTest, AFatalStartUpMessageWaitsInABoxForOK) {
    testsupport::TempDataRoot scratch;
    const std::string blocked = scratch.path() + "/blocked";
    std::ofstream(blocked) << "not a folder";
    DesktopSession session(scratch.path());
    auto environment = session.environment();
    environment.push_back("MOODDIARY_HOME=" + blocked);
    const pid_t pid = desktoptest::spawn({session.program(), "--profile", DesktopSession::kProfile}, environment);
    const std::string title = "Mood diary cannot start";
    Box box;
    for (int tries = 0; tries < 300 && box.id.empty() && desktoptest::waitFor(pid, 0) < 0; ++tries) {
        box = findBox(session, title);
        if (box.id.empty()) desktoptest::pause(0.1);
    }
    ASSERT_FALSE(box.id.empty()) << "no message box; the program ended with " << desktoptest::waitFor(pid, 0);
    EXPECT_EQ(box.title, title);
    EXPECT_GT(box.width, 200);
    EXPECT_GT(box.height, 60);
    desktoptest::pause(0.5);
    const std::string file = scratch.path() + "/box.png";
    session.run("import -window " + box.id + " png:" + file);
    const graphics::Image shot = desktoptest::readPNG(file);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelWidth(), box.width);
    graphics::writePNGFile(shot, testsupport::artifactPath("window-fatal-box.png"));
    // The message is written in the box: light text on its dark face, in the upper half.
    int light = 0, dark = 0;
    for (int y = 0; y < shot.pixelHeight() / 2; ++y)
        for (int x = 0; x < shot.pixelWidth(); ++x) {
            const std::uint32_t p = shot.pixel(x, y);
            const int grey = int((p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF)) / 3;
            light += grey > 0xC0;
            dark += grey < 0x60;
        }
    EXPECT_GT(light, 300) << "the box shows no text";
    EXPECT_GT(dark, light) << "the box has no face";
    EXPECT_EQ(desktoptest::waitFor(pid, 1), -1) << "the program did not wait for the box";

    // OK, centred near the box's lower edge, clicked as a person would.
    session.run("xdotool mousemove --window " + box.id + " " + std::to_string(box.width / 2) + " " +
                std::to_string(box.height - 45) + " sleep 0.1 mousedown 1 sleep 0.12 mouseup 1");
    const int status = desktoptest::waitFor(pid, 10);
    if (status < 0) kill(pid, SIGKILL), desktoptest::waitFor(pid, 5);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(findBox(session, title).id.empty()) << "the box stayed";
}

}  // namespace

namespace {

// A data root whose path is some 3,000 characters long, with a file where its folder should be.
std::string longBlockedRoot(const std::string& scratch) {
    std::string deep = scratch;
    for (int i = 0; i < 15; ++i) {
        deep += "/" + std::string(200, char('a' + i));
        std::filesystem::create_directory(deep);
    }
    std::ofstream(deep + "/blocked") << "not a folder";
    return deep + "/blocked";
}

}  // namespace

// With a very long data path the box still comes, the path shortened in it (the box is one line as wide as
// its text) while stderr has it whole; and the box ends with its program when a signal ends that.
TEST(WindowTest, AFatalStartUpBoxShortensALongPathAndEndsWithItsProgram) {
    testsupport::TempDataRoot scratch;
    const std::string blocked = longBlockedRoot(scratch.path());
    DesktopSession session(scratch.path());
    auto environment = session.environment();
    environment.push_back("MOODDIARY_HOME=" + blocked);
    const std::string errors = scratch.path() + "/stderr.txt";
    const pid_t pid = desktoptest::spawn(
        {"sh", "-c", "exec \"$0\" --profile \"$1\" 2>\"$2\"", session.program(), DesktopSession::kProfile, errors},
        environment);
    const std::string title = "Mood diary cannot start";
    Box box;
    for (int tries = 0; tries < 300 && box.id.empty() && desktoptest::waitFor(pid, 0) < 0; ++tries) {
        box = findBox(session, title);
        if (box.id.empty()) desktoptest::pause(0.1);
    }
    ASSERT_FALSE(box.id.empty()) << "no message box; the program ended with " << desktoptest::waitFor(pid, 0);
    EXPECT_GT(box.width, 200);
    EXPECT_LE(box.width, 800) << "the box is wider than the screen";
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("Cannot create the data root " + blocked), std::string::npos) << said.substr(0, 200);

    kill(pid, SIGTERM);
    const int status = desktoptest::waitFor(pid, 10);
    if (status < 0) kill(pid, SIGKILL), desktoptest::waitFor(pid, 5);
    EXPECT_EQ(status, 128 + SIGTERM);
    bool gone = false;
    for (int tries = 0; tries < 100 && !gone; ++tries) {
        gone = findBox(session, title).id.empty();
        if (!gone) desktoptest::pause(0.1);
    }
    EXPECT_TRUE(gone) << "the box outlived its program";
}
