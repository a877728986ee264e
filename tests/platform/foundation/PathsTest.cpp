/*
 * Checks where the data folder lies, how path parts are joined and how the user's picture and
 * document folders are read from user-dirs.dirs. The tests change environment variables, which are
 * shared by the whole process, and write real files under a temporary root. The UserDirs fixture
 * points HOME at that root, so expected paths are built from it, and puts the former values back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/foundation/Paths.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

TEST(Paths, DataRootFollowsEnvironmentOrder) {
    testsupport::TempDataRoot root;
    // MOODDIARY_HOME comes first and is used as it stands; XDG_DATA_HOME and HOME follow, with a
    // subfolder appended. Removing the variable that has just won brings the next one into play.
    EXPECT_EQ(dataRootPath(), root.path());
    unsetenv("MOODDIARY_HOME");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(dataRootPath(), "/x/data/mooddiary");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(dataRootPath(), "/home/u/.local/share/mooddiary");
}

TEST(Paths, EnsureCreatesTheThreeFolders) {
    testsupport::TempDataRoot root;
    ASSERT_TRUE(ensureDataRoot());
    for (const char* name : {"Documents", "Library", "tmp"})
        EXPECT_TRUE(std::filesystem::is_directory(joinPath(root.path(), name))) << name;
}

TEST(Paths, JoinPutsOneSlash) {
    EXPECT_EQ(joinPath("a", "b"), "a/b");
    EXPECT_EQ(joinPath("a/", "b"), "a/b");
    EXPECT_EQ(joinPath("a/", "/b"), "a/b");
    // An empty left part adds no slash, which would turn a relative path into an absolute one.
    EXPECT_EQ(joinPath("", "b"), "b");
}

namespace {
// Sets HOME and XDG_CONFIG_HOME for one test and puts them back afterwards.
class UserDirs : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The text is copied because setenv may invalidate the pointer from getenv. nullopt
            // records a variable that was not set, so that TearDown unsets it and does not leave
            // it as an empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", root_.path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::create_directories(root_.path() + "/.config");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void writeDirs(const std::string& folder, const std::string& text) {
        std::filesystem::create_directories(folder);
        // Opening the stream replaces the former content, and the temporary is closed at the end
        // of the statement, so the file is complete before a test reads it.
        std::ofstream(folder + "/user-dirs.dirs") << text;
    }
    testsupport::TempDataRoot root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
}  // namespace

TEST_F(UserDirs, ReadsTheFileAsXdgUserDirsWritesIt) {
    const std::string home = root_.path();
    struct Case {
        const char* text;
        std::string pictures;
    } cases[] = {
        {"", home + "/Pictures"},
        {"# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Kuvat\"\n", home + "/Kuvat"},
        {"XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", home + "/My \"Pics\""},
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", home + "/Pictures"},          // disabled
        {"XDG_PICTURES_DIR=\"$HOME\"\n", home + "/Pictures"},           // disabled
        {"XDG_PICTURES_DIR=\"Pictures\"\n", home + "/Pictures"},        // relative: not a valid entry
        {"XDG_PICTURES_DIR=\"$HOMEX/a\"\n", home + "/Pictures"},        // another variable
        {"XDG_PICTURES_DIR=/srv/unquoted\n", home + "/Pictures"},
        {"#XDG_PICTURES_DIR=\"/srv/commented\"\n", home + "/Pictures"},
        {"XDG_PICTURES_DIR_X=\"/srv/other\"\n", home + "/Pictures"},
        {"XDG_PICTURES_DIR=\"/srv/a\"\nXDG_PICTURES_DIR=\"/srv/b\"\n", "/srv/b"},
    };
    // Rows expecting home + "/Pictures" fall back to the default because the entry is missing,
    // disabled or malformed. In accepted rows $HOME is expanded, a final slash dropped, escaped
    // quotes resolved, and the last of two entries wins.
    for (const auto& c : cases) {
        writeDirs(home + "/.config", c.text);
        EXPECT_EQ(userPicturesDirectory(), c.pictures) << c.text;
    }
}

TEST_F(UserDirs, ConfigHomeAndDocumentsFolder) {
    const std::string home = root_.path();
    EXPECT_EQ(userDocumentsDirectory(), home + "/Documents");  // no file at all
    writeDirs(home + "/cfg", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n");
    setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    EXPECT_EQ(userDocumentsDirectory(), home + "/Docs");
    EXPECT_EQ(userPicturesDirectory(), home + "/Pics");
}
