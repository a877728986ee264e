/*
 * Exercises file reading, writing, listing, moving and batch writing against a real file system,
 * with most tests working in a fresh temporary data root. Failures are checked twice over: by the
 * error code, and by what is left on disk, since a refused or broken write must leave the old
 * content and no stray temporaries. Modes, links and special files are inspected with direct
 * system calls, so the code under test isn't used to vouch for itself. A few tests change state of
 * the whole process, such as the umask or the file size limit, and put it back before they check
 * results.
 */
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

namespace {

// A new fixture object is made for each test, so files from one test can't be seen by the next.
// Several tests compare the complete listing of the root and depend on that.
class FileManagerTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return joinPath(root_.path(), name); }
    // An assertion that fails in here returns from this helper only; the calling test is marked as
    // failed but runs on.
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(writeFileAtomically(at(name), text)) << name;
    }
    testsupport::TempDataRoot root_;
};

// A folder outside the data root, removed with its files.
struct OutsideFolder {
    // mkdtemp replaces the six X characters in place and creates the folder, hence the writable
    // string in place of a literal.
    OutsideFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "outside-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~OutsideFolder() { std::filesystem::remove_all(path); }
    std::string at(const std::string& name) const { return joinPath(path, name); }
    std::string path;
};

// Looks at the path itself without following a link. The mask keeps twelve bits, so 0xFFFF can't
// be a real mode, and a missing file fails any comparison with an expected one.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Needs lstat: stat would follow the link and describe its target, and would fail on a dangling
// one.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// A FIFO, a socket, a device or a link to one is refused at once, never waited on or read without end; a
// plain file larger than its reader's bound is refused unread.
TEST_F(FileManagerTest, ReadsTakeOnlyPlainFilesUpToTheirBound) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"socket", testsupport::makeSocketFile},
        {"link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
        {"device node", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = at(std::string("special-") + c.name);
        // Making a device node usually takes privileges a test run lacks, so a kind the system
        // won't create is passed over and not counted as a failure.
        if (!c.make(path)) {
            std::cout << "-- " << c.name << ": cannot be made here, skipped\n";
            continue;
        }
        for (bool followLinks : {true, false}) {
            Error error;
            EXPECT_FALSE(readRegularFile(path, {.maxSize = 1 << 20, .followLinks = followLinks}, &error));
            if (followLinks || !isLink(path)) {
                EXPECT_EQ(error.code, FileReadUnknown);
                EXPECT_NE(error.description.find("not a regular file"), std::string::npos) << error.description;
            } else {
                EXPECT_EQ(error.code, FileReadNoPermission) << "a link is refused as a link";
            }
        }
        Error error;
        EXPECT_FALSE(contentsOfPrivateFile(path, true, &error));
        EXPECT_FALSE(stringWithContentsOfFile(path));
        EXPECT_FALSE(isRegularFile(path));
    }

    write("ten", "0123456789");
    Error error;
    // The bound is inclusive: ten bytes are too many for 9 and just fit 10.
    EXPECT_FALSE(stringWithContentsOfFile(at("ten"), &error, 9));
    EXPECT_EQ(error.code, FileReadTooLarge);
    EXPECT_EQ(stringWithContentsOfFile(at("ten"), &error, 10), "0123456789");
    EXPECT_TRUE(isRegularFile(at("ten")));
}

// Writing through a link: inside the data root it writes the file the link names and keeps the link; a link
// (of the file or of a folder) that leads out of the data root is refused and nothing outside changes. A
// special file at the target is refused, not replaced.
TEST_F(FileManagerTest, WritesGoThroughLinksButNeverOutOfTheDataRoot) {
    OutsideFolder outside;
    ASSERT_TRUE(writeFileAtomically(outside.at("theirs.plist"), std::string("outside")));
    ASSERT_EQ(::chmod(outside.at("theirs.plist").c_str(), 0644), 0);
    write("inside.plist", "inside");

    // Four ways to reach a target: a link to an existing file outside, a link to a name outside
    // that doesn't exist yet, a folder link with a new name below it, and a relative link that
    // stays inside.
    ASSERT_EQ(::symlink(outside.at("theirs.plist").c_str(), at("out.plist").c_str()), 0);
    ASSERT_EQ(::symlink(outside.at("missing.plist").c_str(), at("dangling.plist").c_str()), 0);
    ASSERT_EQ(::symlink(outside.path.c_str(), at("folder").c_str()), 0);
    ASSERT_EQ(::symlink("inside.plist", at("in.plist").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    for (const char* refused : {"out.plist", "dangling.plist", "folder/new.plist", "fifo"}) {
        SCOPED_TRACE(refused);
        // The question asked beforehand has to agree with what the write then does.
        EXPECT_FALSE(isReplaceable(at(refused)));
        Error error;
        EXPECT_FALSE(writeFileAtomically(at(refused), std::string("mine"), &error));
        EXPECT_EQ(error.code, FileWriteNoPermission);
    }
    EXPECT_EQ(stringWithContentsOfFile(outside.at("theirs.plist")), "outside");
    EXPECT_EQ(modeOf(outside.at("theirs.plist")), 0644u);
    // Catches a write that followed the dangling link or the folder link, since either would have
    // added a name here.
    EXPECT_EQ(contentsOfDirectory(outside.path), std::vector<std::string>{"theirs.plist"});
    EXPECT_TRUE(isLink(at("out.plist")) && isLink(at("dangling.plist")));
    struct stat st {};
    ASSERT_EQ(::lstat(at("fifo").c_str(), &st), 0);
    // An atomic write ends in a rename, which would silently put a plain file where the FIFO was.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(writeLeavesDataRoot(at("out.plist")));
    EXPECT_FALSE(writeLeavesDataRoot(at("in.plist")));

    EXPECT_TRUE(isReplaceable(at("in.plist")));
    ASSERT_TRUE(writeFileAtomically(at("in.plist"), std::string("through")));
    // Renaming over the link's own path would turn it into a plain file, so the write has to land
    // on the name the link leads to.
    EXPECT_TRUE(isLink(at("in.plist")));
    EXPECT_EQ(stringWithContentsOfFile(at("inside.plist")), "through");

    // Outside the data root the program writes only where the person told it (their own folders).
    ASSERT_EQ(::symlink("theirs.plist", outside.at("mine.plist").c_str()), 0);
    // The same kind of link as before, but starting outside the root, where following it is
    // allowed.
    ASSERT_TRUE(writeFileAtomically(outside.at("mine.plist"), std::string("shared")));
    EXPECT_TRUE(isLink(outside.at("mine.plist")));
    EXPECT_EQ(stringWithContentsOfFile(outside.at("theirs.plist")), "shared");
}

// A new file is made as the process makes any file, under its umask; an existing file keeps its mode, and a
// mode asked for is the mode given.
TEST_F(FileManagerTest, NewFilesTakeTheUmaskAndExistingOnesKeepTheirMode) {
    // The umask belongs to the whole process. It is changed between the writes and restored before
    // the modes are compared.
    const mode_t previous = ::umask(077);
    write("private-by-umask", "x");
    ::umask(027);
    write("group-by-umask", "x");
    write("kept", "x");
    ASSERT_EQ(::chmod(at("kept").c_str(), 0604), 0);
    ::umask(077);
    // Under 077 a new file would get 0600, so finding 0604 afterwards shows that the mode came
    // from the old file.
    write("kept", "y");
    AtomicWriteOptions asked;
    // Creating a file with 0640 under umask 077 would leave 0600, so the mode has to be set
    // explicitly after creation.
    asked.mode = 0640;
    EXPECT_TRUE(writeFileAtomically(at("asked"), "x", asked));
    ::umask(previous);
    // A plain creation mode of 0666 loses the umask bits: without 077 it is 0600, and without 027
    // it is 0640.
    EXPECT_EQ(modeOf(at("private-by-umask")), 0600u);
    EXPECT_EQ(modeOf(at("group-by-umask")), 0640u);
    EXPECT_EQ(modeOf(at("kept")), 0604u);
    EXPECT_EQ(modeOf(at("asked")), 0640u);
}

// A private read narrows a file of its owner that others may read; a file its owner made read-only, or one
// reached through a link, keeps its mode.
TEST_F(FileManagerTest, APrivateReadNarrowsOnlyAFileItsOwnerLeftWritable) {
    OutsideFolder outside;
    write("open", "a");
    write("read-only", "b");
    ASSERT_TRUE(writeFileAtomically(outside.at("theirs"), std::string("c")));
    ASSERT_EQ(::chmod(at("open").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(at("read-only").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(outside.at("theirs").c_str(), 0644), 0);
    // The link is inside the root but its file is outside, so narrowing through it would change a
    // file that belongs elsewhere.
    ASSERT_EQ(::symlink(outside.at("theirs").c_str(), at("linked").c_str()), 0);
    EXPECT_EQ(contentsOfPrivateFile(at("open"), true), "a");
    EXPECT_EQ(contentsOfPrivateFile(at("read-only"), true), "b");
    EXPECT_EQ(contentsOfPrivateFile(at("linked"), true), "c");
    // Only here do the group and other bits go, 0644 to 0600. The read itself succeeds in all
    // three cases.
    EXPECT_EQ(modeOf(at("open")), 0600u);
    EXPECT_EQ(modeOf(at("read-only")), 0444u);
    EXPECT_EQ(modeOf(outside.at("theirs")), 0644u);
}

// On a file system that keeps no modes (chmod refused, as on a FAT stick) a file whose mode is only kept is
// still written; one whose mode was asked for is not written without it.
TEST_F(FileManagerTest, AFileSystemThatRefusesModesStillTakesTheWrite) {
    write("settings.plist", "old");
    write("keychain.plist", "old");
    // A seccomp filter can't be taken off again, so it is installed in a child that ends right
    // after its two writes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // fchmod answers EPERM in this process only.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // The filter loads the system call number and compares it with fchmod. A match goes on to
        // the next instruction, which returns EPERM; anything else skips one instruction and is
        // allowed.
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // Without privileges the kernel accepts a filter only after no-new-privileges is set. Exit
        // code 10 reports that this could not be done.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(10);
        AtomicWriteOptions asked;
        asked.mode = 0600;
        // Both results travel in the exit code: bit 1 means the write with a kept mode failed, bit
        // 2 that the write with a requested mode went through. Zero is success for both.
        const bool kept = writeFileAtomically(at("settings.plist"), std::string("new"));
        const bool refused = !writeFileAtomically(at("keychain.plist"), std::string("new"), asked);
        ::_exit((kept ? 0 : 1) | (refused ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Has to come before the bit checks, because 10 has bit 2 set and would read as a wrong result
    // of the second write.
    ASSERT_NE(WEXITSTATUS(status), 10) << "no seccomp filter here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the write with a kept mode failed";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the write with an asked-for mode went on without it";
    EXPECT_EQ(stringWithContentsOfFile(at("settings.plist")), "new");
    EXPECT_EQ(stringWithContentsOfFile(at("keychain.plist")), "old");
    // The refused write has to clear away its temporary as well.
    EXPECT_EQ(contentsOfDirectory(root_.path()), (std::vector<std::string>{"keychain.plist", "settings.plist"}));
}

TEST_F(FileManagerTest, CreateDirectoriesWithAndWithoutIntermediates) {
    Error error;
    // Without intermediates the parent has to exist already, and here neither a nor a/b does.
    EXPECT_FALSE(createDirectory(at("a/b/c"), false, &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
    ASSERT_TRUE(createDirectory(at("a/b/c"), true));
    EXPECT_TRUE(isDirectory(at("a/b/c")));
    EXPECT_TRUE(createDirectory(at("a/b/c"), true)) << "an existing folder is fine with intermediates";
    // The same existing folder that was fine a moment ago is an error once intermediates are not
    // asked for.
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
    // A plain rename would overwrite the target without a word, so the refusal has to be made on
    // purpose.
    EXPECT_FALSE(moveItem(at("new.sqlite"), at("old.sqlite"), &error));
    EXPECT_EQ(error.code, FileWriteFileExists);
    // The error names the path that is in the way, not the one being moved.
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
    // Copying refuses an existing target just as moving does, and the B checked below shows it
    // wasn't touched.
    EXPECT_FALSE(copyItem(at("imageStore/a.jpg"), at("NewBackup/sub/b.jpg"), &error));
    EXPECT_EQ(error.code, FileWriteFileExists);
    EXPECT_EQ(stringWithContentsOfFile(at("NewBackup/sub/b.jpg")), "B");

    ASSERT_TRUE(removeItem(at("imageStore")));
    EXPECT_FALSE(fileExists(at("imageStore")));
    EXPECT_TRUE(fileExists(at("NewBackup/a.jpg")));
    // Removing something that is already gone is an error, not a silent success.
    EXPECT_FALSE(removeItem(at("imageStore"), &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
}

TEST_F(FileManagerTest, ShallowAndRecursiveListing) {
    ASSERT_TRUE(createDirectory(at("d/inner/deepest"), true));
    write("d/b.txt", "");
    write("d/a.txt", "");
    write("d/inner/c.txt", "");
    // Names come back sorted, though b.txt was written first, and the contents of inner are not
    // listed.
    EXPECT_EQ(contentsOfDirectory(at("d")), (std::vector<std::string>{"a.txt", "b.txt", "inner"}));
    // Paths are relative to the folder asked about, and a folder comes before what it holds.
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
    // The minute of slack counts in both directions, as the file system clock and the process
    // clock need not agree exactly.
    EXPECT_LT(std::abs(created->timeIntervalSince(now)), 60.0);

    // The half second shows that fractions survive, and one half is exact in binary, so the dates
    // can be compared for equality.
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
    // The new content is far longer than the old, and the mode has to be carried over to the file
    // that takes the old one's place.
    write("secret", std::string(100000, 'z'));
    EXPECT_EQ(fileSize(at("secret")), 100000u);
    struct stat st {};
    ASSERT_EQ(stat(at("secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(contentsOfDirectory(root_.path())->size(), 1u) << "no temporary file left behind";
    EXPECT_EQ(contentsOfFile(at("secret"))->size(), 100000u);
}

// A batch writes its temporaries at once and places them only at its commit: until then (or when a kill cuts
// it short) every file is as it was; dropped uncommitted it leaves nothing.
TEST_F(FileManagerTest, AFileBatchPlacesItsFilesOnlyAtItsCommit) {
    write("kept", "old");
    auto names = [this] { return *contentsOfDirectory(root_.path()); };
    {
        // The inner scope ends without a commit, so the batch's destructor has to remove the
        // temporaries.
        AtomicFileBatch batch;
        ASSERT_TRUE(batch.add(at("kept"), "new"));
        ASSERT_TRUE(batch.add(at("added"), std::string(70000, 'a')));
        EXPECT_EQ(stringWithContentsOfFile(at("kept")), "old");
        EXPECT_FALSE(fileExists(at("added")));
        const auto before = names();
        // The old file and one temporary for each of the two added files; the new name itself
        // isn't there yet.
        ASSERT_EQ(before.size(), 3u);
        EXPECT_EQ(std::count_if(before.begin(), before.end(), [](const std::string& name) { return isAtomicWriteTemporaryName(name); }), 2);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"kept"}) << "an uncommitted batch leaves nothing";

    AtomicFileBatch batch;
    ASSERT_TRUE(batch.add(at("kept"), "new"));
    ASSERT_TRUE(createDirectory(at("folder"), false));
    Error error;
    EXPECT_FALSE(batch.add(at("folder"), "x", &error)) << "a folder is no file to write";
    EXPECT_FALSE(batch.add(at("no/such/place"), "x", &error));
    ASSERT_TRUE(batch.add(at("added"), "a"));
    // The two refused additions don't count and don't spoil the batch, which can still be
    // committed.
    EXPECT_EQ(batch.size(), 2u);
    ASSERT_TRUE(batch.commit(&error)) << error.localizedDescription();
    EXPECT_EQ(stringWithContentsOfFile(at("kept")), "new");
    EXPECT_EQ(stringWithContentsOfFile(at("added")), "a");
    EXPECT_EQ(names(), (std::vector<std::string>{"added", "folder", "kept"}));

    // All or none before the renames.
    EXPECT_FALSE(writeFilesAtomically({{at("kept"), "third"}, {at("folder"), "x"}}, &error));
    // The folder makes the second entry fail, so the first, though writable by itself, must not be
    // placed either.
    EXPECT_EQ(stringWithContentsOfFile(at("kept")), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"added", "folder", "kept"}));
    EXPECT_TRUE(writeFilesAtomically({{at("kept"), "third"}, {at("added"), "b"}}));
    EXPECT_EQ(stringWithContentsOfFile(at("kept")), "third");
    EXPECT_EQ(stringWithContentsOfFile(at("added")), "b");
}

TEST_F(FileManagerTest, FailedAtomicWriteLeavesTheOldFileWhole) {
    write("backup.json", "[old]");
    // A file size limit makes the write itself fail part way, as a full disk would.
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write return an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. 1000 bytes stop the 5000-byte write part way.
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Error error;
    bool written = writeFileAtomically(at("backup.json"), std::string(5000, 'n'), &error);
    // Lifted before the checks, since the limit covers the whole process and any file it writes,
    // including redirected test output.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(error.code, FileWriteUnknown);
    EXPECT_EQ(stringWithContentsOfFile(at("backup.json")), "[old]");
    // The partly written temporary has to be gone too.
    EXPECT_EQ(contentsOfDirectory(root_.path()), std::vector<std::string>{"backup.json"});

    EXPECT_FALSE(writeFileAtomically(at("no/such/folder/file"), "x", &error));
    EXPECT_EQ(error.code, FileNoSuchFile);
}

TEST(PathComponents, LastAndParent) {
    // A trailing slash is ignored, a bare name has an empty parent, and the root is both its own
    // last component and its own parent.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"a/b.txt", "b.txt", "a"}, {"/a/b/", "b", "/a"}, {"/x", "x", "/"}, {"name", "name", ""}, {"/", "/", "/"}};
    for (const auto& [path, last, parent] : cases) {
        EXPECT_EQ(lastPathComponent(path), last) << path;
        EXPECT_EQ(deletingLastPathComponent(path), parent) << path;
    }
}
