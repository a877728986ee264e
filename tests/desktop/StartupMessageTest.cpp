#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/desktop/DesktopSession.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;

// Started from a desktop on a data folder that cannot be made, the program says why in a message box (and on
// stderr), waits for the person to close it and ends with status 1.
TEST(StartupMessageTest, AFatalStartUpMessageIsShownInAMessageBox) {
    testsupport::TempDataRoot scratch;
    const std::string blocker = scratch.path() + "/a file";
    std::ofstream(blocker) << "not a folder";
    DesktopSession session(blocker + "/home");
    const pid_t program = desktoptest::spawn({session.program(), "--profile", DesktopSession::kProfile}, session.environment());

    std::string box;
    for (int look = 0; look < 300 && box.empty() && desktoptest::waitFor(program, 0) < 0; ++look) {
        box = session.run("xdotool search --onlyvisible --name '^Mood diary cannot start$' 2>/dev/null | head -1");
        if (box.empty()) desktoptest::pause(0.2);
    }
    ASSERT_FALSE(box.empty()) << "no message box";
    desktoptest::pause(0.5);
    const std::string shot = scratch.path() + "/message-box.png";
    session.run("import -window " + box + " png:" + shot);
    std::ifstream in(shot, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty());
    const graphics::Image picture = graphics::decodePNG(data);
    EXPECT_GT(picture.pixelWidth(), 100);
    // Kept for people to look at, where the other tests put their pictures.
    const char* artifacts = std::getenv("TEST_ARTIFACTS");
    std::filesystem::copy_file(shot,
                               (artifacts ? std::string(artifacts) : std::filesystem::temp_directory_path().string()) +
                                   "/startup-message-box.png",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(desktoptest::waitFor(program, 0.5), -1) << "the program did not wait for the person";

    session.run("xdotool windowfocus --sync " + box + " key Return");
    EXPECT_EQ(desktoptest::waitFor(program, 10), 1);
}

}  // namespace
