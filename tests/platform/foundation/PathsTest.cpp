#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Paths.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

TEST(Paths, DataRootFollowsEnvironmentOrder) {
    testsupport::TempDataRoot root;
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
    EXPECT_EQ(joinPath("", "b"), "b");
}
