#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <string>
#include <tuple>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

namespace {

class FileManagerTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return joinPath(root_.path(), name); }
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(writeFileAtomically(at(name), text)) << name;
    }
    testsupport::TempDataRoot root_;
};

}  // namespace

TEST_F(FileManagerTest, CreateDirectoriesWithAndWithoutIntermediates) {
    Error error;
    EXPECT_FALSE(createDirectory(at("a/b/c"), false, &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
    ASSERT_TRUE(createDirectory(at("a/b/c"), true));
    EXPECT_TRUE(isDirectory(at("a/b/c")));
    EXPECT_TRUE(createDirectory(at("a/b/c"), true)) << "an existing folder is fine with intermediates";
    EXPECT_FALSE(createDirectory(at("a/b/c"), false, &error));
    EXPECT_EQ(error.code, FileWriteFileExists);

    write("file", "x");
    EXPECT_FALSE(createDirectory(at("file"), true)) << "a file is in the way";
    EXPECT_TRUE(fileExists(at("file")));
    EXPECT_FALSE(isDirectory(at("file")));
}

TEST_F(FileManagerTest, MoveRefusesAnExistingTargetAndKeepsBoth) {
    write("old.sqlite", "old");
    write("new.sqlite", "new");
    Error error;
    EXPECT_FALSE(moveItem(at("new.sqlite"), at("old.sqlite"), &error));
    EXPECT_EQ(error.code, FileWriteFileExists);
    EXPECT_EQ(error.userInfo[kFilePathErrorKey], at("old.sqlite"));
    EXPECT_EQ(stringWithContentsOfFile(at("old.sqlite")), "old");
    EXPECT_EQ(stringWithContentsOfFile(at("new.sqlite")), "new");

    ASSERT_TRUE(moveItem(at("new.sqlite"), at("moved.sqlite")));
    EXPECT_FALSE(fileExists(at("new.sqlite")));
    EXPECT_EQ(stringWithContentsOfFile(at("moved.sqlite")), "new");

    EXPECT_FALSE(moveItem(at("missing"), at("elsewhere"), &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
}

TEST_F(FileManagerTest, CopyAndRemoveWholeTrees) {
    ASSERT_TRUE(createDirectory(at("imageStore/sub"), true));
    write("imageStore/a.jpg", "A");
    write("imageStore/sub/b.jpg", "B");

    ASSERT_TRUE(copyItem(at("imageStore"), at("NewBackup")));
    EXPECT_EQ(stringWithContentsOfFile(at("NewBackup/sub/b.jpg")), "B");
    Error error;
    EXPECT_FALSE(copyItem(at("imageStore/a.jpg"), at("NewBackup/sub/b.jpg"), &error));
    EXPECT_EQ(error.code, FileWriteFileExists);
    EXPECT_EQ(stringWithContentsOfFile(at("NewBackup/sub/b.jpg")), "B");

    ASSERT_TRUE(removeItem(at("imageStore")));
    EXPECT_FALSE(fileExists(at("imageStore")));
    EXPECT_TRUE(fileExists(at("NewBackup/a.jpg")));
    EXPECT_FALSE(removeItem(at("imageStore"), &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
}

TEST_F(FileManagerTest, ShallowAndRecursiveListing) {
    ASSERT_TRUE(createDirectory(at("d/inner/deepest"), true));
    write("d/b.txt", "");
    write("d/a.txt", "");
    write("d/inner/c.txt", "");
    EXPECT_EQ(contentsOfDirectory(at("d")), (std::vector<std::string>{"a.txt", "b.txt", "inner"}));
    EXPECT_EQ(subpathsOfDirectory(at("d")),
              (std::vector<std::string>{"a.txt", "b.txt", "inner", "inner/c.txt", "inner/deepest"}));
    Error error;
    EXPECT_FALSE(contentsOfDirectory(at("none"), &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
    EXPECT_FALSE(subpathsOfDirectory(at("d/a.txt"), &error));
}

TEST_F(FileManagerTest, SizesAndDates) {
    write("f", "12345");
    EXPECT_EQ(fileSize(at("f")), 5u);
    Date now = Date::now();
    auto created = creationDate(at("f"));
    ASSERT_TRUE(created);
    EXPECT_LT(std::abs(created->timeIntervalSince(now)), 60.0);

    ASSERT_TRUE(setModificationDate(at("f"), Date::fromReferenceInterval(500000000.5)));
    EXPECT_EQ(modificationDate(at("f")), Date::fromReferenceInterval(500000000.5));

    Error error;
    EXPECT_FALSE(fileSize(at("missing"), &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
    EXPECT_FALSE(creationDate(at("missing")));
    EXPECT_FALSE(stringWithContentsOfFile(at("missing")));
    EXPECT_FALSE(contentsOfFile(root_.path(), &error)) << "a folder is not read as a file";
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeAndKeepsPermissions) {
    write("secret", "one");
    ASSERT_EQ(chmod(at("secret").c_str(), 0600), 0);
    write("secret", std::string(100000, 'z'));
    EXPECT_EQ(fileSize(at("secret")), 100000u);
    struct stat st {};
    ASSERT_EQ(stat(at("secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(contentsOfDirectory(root_.path())->size(), 1u) << "no temporary file left behind";
    EXPECT_EQ(contentsOfFile(at("secret"))->size(), 100000u);
}

TEST_F(FileManagerTest, FailedAtomicWriteLeavesTheOldFileWhole) {
    write("backup.json", "[old]");
    // A file size limit makes the write itself fail part way, as a full disk would.
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Error error;
    bool written = writeFileAtomically(at("backup.json"), std::string(5000, 'n'), &error);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(error.code, FileWriteUnknown);
    EXPECT_EQ(stringWithContentsOfFile(at("backup.json")), "[old]");
    EXPECT_EQ(contentsOfDirectory(root_.path()), std::vector<std::string>{"backup.json"});

    EXPECT_FALSE(writeFileAtomically(at("no/such/folder/file"), "x", &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
}

TEST(PathComponents, LastAndParent) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"a/b.txt", "b.txt", "a"}, {"/a/b/", "b", "/a"}, {"/x", "x", "/"}, {"name", "name", ""}, {"/", "/", "/"}};
    for (const auto& [path, last, parent] : cases) {
        EXPECT_EQ(lastPathComponent(path), last) << path;
        EXPECT_EQ(deletingLastPathComponent(path), parent) << path;
    }
}
