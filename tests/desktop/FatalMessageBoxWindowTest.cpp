#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/desktop/DesktopSession.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;

// SDL's message box names itself in UTF-8 only, which `xdotool search` does not read; xwininfo shows the
// name a person sees on the title bar.
std::string boxWindow(const DesktopSession& session, const std::string& title) {
    return session.run("xwininfo -display " + session.display() + " -root -tree 2>/dev/null | grep -F " +
                       desktoptest::quoted("\"" + title + "\"") + " | awk '{print $1}' | head -1");
}

// A data root that cannot be made (a file stands where a folder must be): the start fails, and a person at the
// window is shown why in a box whose OK ends the program.
TEST(FatalMessageBoxWindowTest, AStartThatCannotMakeItsDataRootShowsABoxThatOKCloses) {
    testsupport::TempDataRoot folder;
    const std::string blocker = folder.path() + "/blocker";
    std::ofstream(blocker) << "a file, not a folder";
    const std::string home = blocker + "/diary";
    DesktopSession session(home);

    const pid_t program = desktoptest::spawn({session.program(), "--profile", DesktopSession::kProfile},
                                             session.environment());
    std::string box;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (box.empty() && std::chrono::steady_clock::now() < end) {
        ASSERT_LT(desktoptest::waitFor(program, 0), 0) << "the program ended without showing its box";
        box = boxWindow(session, "Mood diary cannot start");
        if (box.empty()) desktoptest::pause(0.2);
    }
    ASSERT_FALSE(box.empty()) << "no message box appeared";

    const std::string file = folder.path() + "/box.png";
    session.run("import -display " + session.display() + " -window " + box + " png:" + file);
    const graphics::Image shot = desktoptest::readPNG(file);
    ASSERT_GT(shot.pixelWidth(), 200);
    ASSERT_GT(shot.pixelHeight(), 80);
    // Text and a button on the box's ground: more than a couple of colours.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < shot.pixelHeight(); y += 2)
        for (int x = 0; x < shot.pixelWidth(); x += 2) colours.insert(shot.pixel(x, y) | 0xFF000000u);
    EXPECT_GT(colours.size(), 4u) << "the box is blank";
    EXPECT_EQ(desktoptest::waitFor(program, 1), -1) << "the box did not wait for a person";

    // SDL lays its one button out centred under the message, about 45 pixels above the bottom edge.
    session.run("xdotool mousemove --window " + box + " " + std::to_string(shot.pixelWidth() / 2) + " " +
                std::to_string(shot.pixelHeight() - 45) + " sleep 0.2 click 1");
    const int status = desktoptest::waitFor(program, 20);
    if (status < 0) kill(program, SIGKILL), desktoptest::waitFor(program, 5);
    EXPECT_EQ(status, 1) << "OK did not end the program as a failed start";
    EXPECT_FALSE(std::filesystem::exists(home));
    EXPECT_TRUE(boxWindow(session, "Mood diary cannot start").empty()) << "the box stayed";
}

}  // namespace
