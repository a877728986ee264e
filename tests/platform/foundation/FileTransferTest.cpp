/*
 * Tests walking a folder tree, copying single files in from a folder that isn't trusted to hold
 * only plain ones, and coordinated access to paths shared between threads. The walk and copy tests
 * plant links and FIFOs and check that these are reported or refused without being followed or
 * waited on. The coordination tests run threads against one another and read the global counts of
 * holds and waiters. There the order of waiting, releasing and joining matters, since a wrong
 * order would hang the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

namespace {

void put(const std::string& path, const std::string& text) { ASSERT_TRUE(writeFileAtomically(path, text)); }

// The marker keeps a missing or unreadable file apart from an empty one.
std::string read(const std::string& path) { return stringWithContentsOfFile(path).value_or("<none>"); }

// Collects names that begin with a dot; rfind from position 0 tests the prefix only. A folder that
// can't be listed gives an empty result.
std::vector<std::string> hiddenLeftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& name : contentsOfDirectory(folder).value_or(std::vector<std::string>{}))
        if (name.rfind(".", 0) == 0) out.push_back(name);
    return out;
}

}  // namespace

TEST(FileWalkTest, GivesEachItemsKindByLstatAndSkipsWhereAsked) {
    testsupport::TempDataRoot root;
    const std::string dir = root.path() + "/walk";
    ASSERT_TRUE(createDirectory(dir + "/a/inner", true));
    ASSERT_TRUE(createDirectory(dir + "/skipped", true));
    put(dir + "/a/inner/deep.txt", "12345");
    put(dir + "/skipped/hidden.txt", "x");
    put(dir + "/file.bin", "abc");
    ASSERT_EQ(symlink((dir + "/a").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);

    std::vector<std::string> seen;
    ASSERT_TRUE(walkDirectory(dir, [&](const DirectoryWalkItem& item) {
        const char* kind = item.type == FileItemType::Folder          ? "folder"
                           : item.type == FileItemType::RegularFile   ? "file"
                           : item.type == FileItemType::SymbolicLink  ? "link"
                                                                      : "other";
        // The size is added for regular files alone.
        seen.push_back(item.relativePath + ":" + kind + (item.type == FileItemType::RegularFile ? ":" + std::to_string(item.size) : ""));
        // Skipping affects only what lies below: the folder itself has been reported by then.
        return item.relativePath == "skipped" ? WalkStep::SkipDescendants : WalkStep::Continue;
    }));
    // Nothing appears below link although it points to a folder, so links are not descended into.
    // Nor does skipped/hidden.txt show up. Entries are sorted by name, with a folder ahead of its
    // contents.
    EXPECT_EQ(seen, (std::vector<std::string>{"a:folder", "a/inner:folder", "a/inner/deep.txt:file:5", "file.bin:file:3",
                                              "link:link", "pipe:other", "skipped:folder"}));

    Error error;
    EXPECT_FALSE(walkDirectory(dir + "/missing", [](const DirectoryWalkItem&) { return WalkStep::Continue; }, &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
    // The walk needs a folder to start from; a plain file is a failure, not a walk with no items.
    EXPECT_FALSE(walkDirectory(dir + "/file.bin", [](const DirectoryWalkItem&) { return WalkStep::Continue; }));
}

TEST(CopyFromOutsideTest, TakesRegularFilesOnlyAndNeverLeavesAPartUnderTheName) {
    testsupport::TempDataRoot root;
    const std::string out = root.path() + "/outside";
    const std::string in = root.path() + "/inside";
    ASSERT_TRUE(createDirectory(out, true));
    ASSERT_TRUE(createDirectory(in, true));
    put(out + "/photo.jpg", "new bytes");
    put(root.path() + "/secret", "private");
    ASSERT_EQ(symlink((root.path() + "/secret").c_str(), (out + "/planted").c_str()), 0);
    ASSERT_EQ(mkfifo((out + "/fifo").c_str(), 0600), 0);

    // No-replace copy: made once, then refused.
    Error error;
    ASSERT_TRUE(copyRegularFile(out + "/photo.jpg", in + "/photo.jpg", false, &error)) << error.localizedDescription();
    EXPECT_EQ(read(in + "/photo.jpg"), "new bytes");
    // The source now differs from the copy, so an unwanted replacement would show in the content.
    put(out + "/photo.jpg", "newer");
    EXPECT_FALSE(copyRegularFile(out + "/photo.jpg", in + "/photo.jpg", false, &error));
    EXPECT_EQ(error.code, FileWriteFileExists);
    EXPECT_EQ(read(in + "/photo.jpg"), "new bytes");
    // Replacing copy.
    ASSERT_TRUE(copyRegularFile(out + "/photo.jpg", in + "/photo.jpg", true, &error));
    EXPECT_EQ(read(in + "/photo.jpg"), "newer");

    // A link, a FIFO and a folder are refused without blocking; nothing appears inside.
    for (const char* source : {"/planted", "/fifo", ""}) {
        // The empty suffix leaves the path of the outside folder itself, which is the folder case.
        SCOPED_TRACE(source);
        // Replacing is allowed here and the target doesn't exist, so the refusal can only come
        // from the kind of the source.
        EXPECT_FALSE(copyRegularFile(out + source, in + "/copy", true, &error));
        EXPECT_FALSE(fileExists(in + "/copy"));
    }
    // The copies made and refused so far must not have left a temporary behind.
    EXPECT_TRUE(hiddenLeftovers(in).empty());

    // The plain copy keeps a link a link.
    ASSERT_TRUE(copyItem(out + "/planted", in + "/kept-link"));
    struct stat st {};
    ASSERT_EQ(lstat((in + "/kept-link").c_str(), &st), 0);
    // Only the link was copied; following it would have brought the private file inside.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FileCoordinatorTest, ReadersShareWritersWaitAndAFolderCoversWhatLiesBelow) {
    testsupport::TempDataRoot root;
    const std::string dir = root.path() + "/shared";
    ASSERT_TRUE(createDirectory(dir, true));
    const std::string file = dir + "/item";

    FileCoordinator outer;
    std::atomic<bool> innerRan{false};
    std::atomic<bool> writerStarted{false};
    // Declared outside the callback because the thread outlives it: the writer can't proceed until
    // the outer reading has ended.
    std::thread writer;
    // Two readers hold at once; a writer of the folder waits for both to let go.
    ASSERT_TRUE(outer.coordinateReading(file, FileCoordinator::ReadingDefault, nullptr, [&](const std::string& granted) {
        EXPECT_EQ(granted, file);
        FileCoordinator second;
        // Asked for while the outer reading is held on this same thread. If readers shut each
        // other out, this call would never return.
        EXPECT_TRUE(second.coordinateReading(file, FileCoordinator::ReadingWithoutChanges, nullptr,
                                             [&](const std::string&) { innerRan = true; }));
        writer = std::thread([&] {
            FileCoordinator folderWriter;
            writerStarted = true;
            // Asks for the folder, not the file, and with a trailing slash, yet has to wait for
            // the reader of the item below it. Once granted, its own hold is the only one.
            EXPECT_TRUE(folderWriter.coordinateWriting(dir + "/", FileCoordinator::WritingForReplacing, nullptr,
                                                       [&](const std::string&) { EXPECT_EQ(FileCoordinator::holdCount(), 1u); }));
        });
        while (FileCoordinator::waitingCount() == 0) std::this_thread::yield();
        // The second reader has let go by now, so the one hold left is the outer reading.
        EXPECT_EQ(FileCoordinator::holdCount(), 1u);  // the writer waits, holding nothing
    }));
    // Joining inside the callback would deadlock, with the reader waiting for the writer and the
    // writer for the reader's hold.
    writer.join();
    EXPECT_TRUE(innerRan);
    EXPECT_EQ(FileCoordinator::holdCount(), 0u);

    // A read-and-write request gives the reading path first.
    FileCoordinator both;
    std::vector<std::string> order;
    ASSERT_TRUE(both.coordinateReadingAndWriting(dir + "/a", 0, dir + "/b", FileCoordinator::WritingForDeleting, nullptr,
                                                 [&](const std::string& r, const std::string& w) { order = {r, w}; }));
    EXPECT_EQ(order, (std::vector<std::string>{dir + "/a", dir + "/b"}));
}

TEST(FileCoordinatorTest, CancelReturnsAWaitingRequestWithUserCancelled) {
    testsupport::TempDataRoot root;
    const std::string file = root.path() + "/held";
    FileCoordinator holder;
    auto waiting = std::make_shared<FileCoordinator>();
    Error error;
    bool ran = false;
    // Starts as true so that the later check for false needs an answer from the reader thread.
    bool answered = true;
    ASSERT_TRUE(holder.coordinateWriting(file, 0, nullptr, [&](const std::string&) {
        std::thread reader([&] {
            answered = waiting->coordinateReading(file, 0, &error, [&](const std::string&) { ran = true; });
        });
        // Nothing makes this wait for the reader to be queued, so the cancel can come before or
        // during its wait, and the outcome has to be the same.
        waiting->cancel();
        // Joined while the write hold is still in place, so only the cancel can release the
        // reader. The join also makes its plain variables readable here afterwards.
        reader.join();
    }));
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
    EXPECT_EQ(error.domain, kFoundationErrorDomain);
    EXPECT_EQ(error.code, UserCancelled);
    EXPECT_EQ(error.code, 3072);
    EXPECT_EQ(FileCoordinator::holdCount(), 0u);
}
