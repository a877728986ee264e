#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/desktop/DesktopSession.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;

// Pixels of two frames of one size that differ by more than a little in any channel.
int differingPixels(const graphics::Image& a, const graphics::Image& b) {
    int count = 0;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x) {
            const std::uint32_t p = a.pixel(x, y) | 0xFF000000u, q = b.pixel(x, y) | 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 2) {
                    ++count;
                    break;
                }
        }
    return count;
}

graphics::Image readPNG(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return graphics::decodePNG(data);
}

// A first start in the window shows what the headless run shows once settled: the tutorial, pixel for
// pixel (the same renderer at the same scale; only the fade's timing differs, and both are past it).
TEST(WindowTest, AFirstStartShowsTheTutorialAsTheHeadlessRunDoes) {
    testsupport::TempDataRoot windowHome, headlessHome;
    DesktopSession session(windowHome.path());
    const std::string file = headlessHome.path() + "/headless.png";
    const std::string command = "MOODDIARY_HOME=" + headlessHome.path() + " " + session.program() +
                                " --headless --profile " + DesktopSession::kProfile + " --screenshot " + file;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const graphics::Image headless = readPNG(file);

    session.start();
    // A loaded machine may still be fading the splash out: look again until the launch has settled.
    graphics::Image window = session.shot();
    for (int look = 0; look < 20 && window.pixelWidth() == headless.pixelWidth() &&
                       window.pixelHeight() == headless.pixelHeight() && differingPixels(window, headless) != 0;
         ++look) {
        desktoptest::pause(0.5);
        window = session.shot();
    }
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
TEST(WindowTest, CtrlQAndSignalsQuitCleanlyAndTheNextStartOpens) {
    testsupport::TempDataRoot home;
    DesktopSession session(home.path());
    session.start();
    session.key("ctrl+q");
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
