/*
 * Checks which directory entries a Folder will change, using real files below a temporary root
 * that SetUp fills for each test. The work happens in inside, while outside holds what the links
 * point at, so a call that followed a link would show as a change there. The first test takes six
 * kinds of entry through lookup, dating, move and removal, in that order. The second covers taken
 * names, names that contain a path, and opening folders through a link.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;
namespace fs = std::filesystem;

namespace {

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(at("inside"));
        fs::create_directories(at("outside/folder"));
        ASSERT_TRUE(writeFileAtomically(at("outside/file"), std::string("outside")));
    }
    std::string at(const std::string& name) const { return joinPath(root_.path(), name); }
    testsupport::TempDataRoot root_;
};

// Only a regular file directly in the folder is moved, removed or dated; a link (to a file or a folder) or
// any other entry is left as it is, and what a link points at is never reached.
TEST_F(FolderTest, ChangesActOnRegularFilesOnlyAndNeverThroughALink) {
    struct Entry {
        const char* name;
        std::function<void(const std::string& path)> make;
        bool regular;
    };
    // The flag in each row is also the result expected from the calls in the loop, so just the
    // first row may be dated, moved and removed.
    const std::vector<Entry> entries = {
        {"file", [](const std::string& p) { ASSERT_TRUE(writeFileAtomically(p, std::string("mine"))); }, true},
        {"link to a file", [&](const std::string& p) { fs::create_symlink(at("outside/file"), p); }, false},
        {"link to a folder", [&](const std::string& p) { fs::create_directory_symlink(at("outside/folder"), p); }, false},
        {"dangling link", [&](const std::string& p) { fs::create_symlink(at("outside/none"), p); }, false},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, false},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
    };
    auto folder = Folder::open(at("inside"));
    ASSERT_TRUE(folder);
    auto aside = folder->subfolder("aside", true);
    ASSERT_TRUE(aside);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const std::string name = entry.name;
        entry.make(joinPath(folder->path(), name));
        // A failed ASSERT inside a maker returns from that lambda alone, so the test has to stop
        // itself here.
        if (HasFatalFailure()) return;
        // This holds for the dangling link too: the entry itself counts, not its target.
        EXPECT_TRUE(folder->contains(name));
        EXPECT_EQ(folder->regularFile(name).has_value(), entry.regular);
        EXPECT_EQ(folder->setModificationDate(name, Date::fromReferenceInterval(1000)), entry.regular);
        Error error;
        EXPECT_EQ(folder->moveFile(name, *aside, name, &error), entry.regular) << error.localizedDescription();
        // After the move attempt the file is in aside and the other five entries are still in
        // folder. Because the date was set before the move, the check below also shows that moving
        // keeps it.
        const Folder& now = entry.regular ? *aside : *folder;
        EXPECT_TRUE(now.contains(name)) << "moved though it is no regular file";
        if (entry.regular) {
            EXPECT_EQ(now.regularFile(name)->modified, Date::fromReferenceInterval(1000));
        }
        EXPECT_EQ(now.removeFile(name), entry.regular);
        EXPECT_EQ(now.contains(name), !entry.regular);
    }
    EXPECT_EQ(stringWithContentsOfFile(at("outside/file")), "outside");
    EXPECT_TRUE(fs::is_directory(at("outside/folder")));
}

TEST_F(FolderTest, AMoveNeverReplacesAndALinkIsNoFolder) {
    auto folder = Folder::open(at("inside"));
    ASSERT_TRUE(folder);
    ASSERT_TRUE(writeFileAtomically(at("inside/a"), std::string("a")));
    ASSERT_TRUE(writeFileAtomically(at("inside/b"), std::string("b")));
    Error error;
    EXPECT_FALSE(folder->moveFile("a", *folder, "b", &error));
    EXPECT_EQ(error.code, FileWriteFileExists);
    EXPECT_EQ(stringWithContentsOfFile(at("inside/a")), "a");
    EXPECT_EQ(stringWithContentsOfFile(at("inside/b")), "b");
    // A name that leads out of the folder is refused; otherwise outside/file would appear as c in
    // the list below.
    EXPECT_FALSE(folder->moveFile("../outside/file", *folder, "c"));
    EXPECT_EQ(folder->names(), (std::vector<std::string>{"a", "b"}));

    // The target is a real folder, so the refusals below are due to the link. Passing true, which
    // created aside in the test above, does not change that.
    fs::create_directory_symlink(at("outside/folder"), at("inside/linked"));
    EXPECT_FALSE(Folder::open(at("inside/linked"), &error));
    EXPECT_EQ(error.code, FileReadNoPermission);
    EXPECT_FALSE(folder->subfolder("linked", true, &error));
    EXPECT_FALSE(Folder::open(at("inside/a")));
}

}  // namespace
