#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TempDataRoot.h"

// The real program launched headless over a used diary with a special file at one of the places it reads
// at launch: a FIFO, a link to /dev/zero, a socket or a device node in place of the settings, the keychain,
// the suggested tags, the level captions or the store's journal. Each launch must end by itself (the test
// waits on the process and ends it past a deadline), name the file it could not read on stderr, and leave
// every file of the diary as it was.
namespace {

namespace fs = std::filesystem;

std::string program() {
    const std::string resources = std::getenv("MOODDIARY_RESOURCES");
    return resources.substr(0, resources.rfind('/')) + "/mooddiary";
}

std::string sha256Of(const std::string& path) {
    auto bytes = foundation::contentsOfFile(path);
    if (!bytes) return "(unreadable)";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes->data(), bytes->size(), digest, &length, EVP_sha256(), nullptr);
    return foundation::hexString(digest, length);
}

// Every entry under the root (but the screenshot's folder and the lock): a regular file by its digest and
// mode, a folder by its mode, anything else by its kind and, for a link, where it points.
std::string modeOf(const fs::file_status& status) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", unsigned(status.permissions()));
    return text;
}

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        if (name == "tmp" || name.rfind("tmp/", 0) == 0 || name == "Library/.lock") continue;
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) entries[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (fs::is_regular_file(status)) entries[name] = sha256Of(it->path().string()) + " " + modeOf(status);
        else if (fs::is_directory(status)) entries[name] = "folder " + modeOf(status);
        else entries[name] = "special " + std::to_string(int(status.type()));
    }
    return entries;
}

struct ProgramRun {
    int status = -1;  // exit status, 128 + signal, or -1 when it had to be ended past the deadline
    std::string err;
};

// The program headless on the data root, its stderr kept; ended with SIGKILL past the deadline.
ProgramRun launchProgram(const std::string& root, int deadlineSeconds) {
    const std::string errPath = root + "/tmp/stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // A read without end would take the machine's memory before the deadline: it may take 4 GiB at most.
        const rlimit memory{4ull << 30, 4ull << 30};
        ::setrlimit(RLIMIT_AS, &memory);
        ::setenv("MOODDIARY_HOME", root.c_str(), 1);
        const std::string shot = root + "/tmp/shot.png";
        ::execl(program().c_str(), "mooddiary", "--headless", "--screenshot", shot.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ProgramRun run;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd wait{pidfd, POLLIN, 0};
    const bool ended = pidfd >= 0 && ::poll(&wait, 1, deadlineSeconds * 1000) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (ended) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = foundation::stringWithContentsOfFile(errPath).value_or("");
    return run;
}

// A diary that has been used: entries, a passcode in the file keychain, settings (the rating prompt has
// counted its uses, so a launch changes no setting), the suggested tags and the user's own level captions.
// Or, with `firstStartPending`, the same without entries and with the first start still to do, so that the
// launch reads the keychain (to clear the passcode).
void makeDiary(const std::string& root, bool firstStartPending) {
    testsupport::resetAppServices();
    {
        shell::HeadlessDriver driver({.dataRoot = root});
        auto defaults = foundation::UserDefaults::standard();
        defaults->setBool(kMoodTutorialCompletedKey, true);
        defaults->setBool(kMoodTutorialSyncCompletedKey, true);
        defaults->setInteger("RatingPromptUses", 5);
        auto delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver.launch(delegate));
        driver.advance(1);
        auto context = delegate->managedObjectContext();
        for (int i = 0; i < (firstStartPending ? 0 : 30); ++i) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(1 + i % 10);
            auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
            description->setComment("Entry " + std::to_string(i) + " #walk");
            record->setMoodDescription(description);
        }
        delegate->saveContext();
        delegate->setPassCode(std::string("1234"));
        if (firstStartPending) defaults->removeObjectForKey(kMoodFirstStartKey);
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver.runUntilIdle();
    }
    testsupport::resetAppServices();
    const auto levels = foundation::Bundle::main()->pathForResource("mood", "plist");
    ASSERT_TRUE(levels);
    ASSERT_TRUE(foundation::writeFileAtomically(root + "/Library/mood.plist", *foundation::contentsOfFile(*levels)));
}

// A copy of the diary's folders and plain files with their modes (a socket the watch link may have left is
// not copied).
void copyDiary(const std::string& from, const std::string& to) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path target = fs::path(to) / it->path().lexically_relative(from);
        if (it->is_directory()) fs::create_directories(target);
        else if (it->is_regular_file()) fs::copy_file(it->path(), target);
        else continue;
        fs::permissions(target, it->status().permissions());
    }
}

TEST(SpecialFilesTest, ASpecialFileAtAnyPlaceReadAtLaunchIsToldAndLeftAsItIs) {
    testsupport::TempDataRoot used, firstStart;
    ASSERT_NO_FATAL_FAILURE(makeDiary(used.path(), false));
    ASSERT_NO_FATAL_FAILURE(makeDiary(firstStart.path(), true));

    struct Kind {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    const Kind kinds[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
        {"socket", testsupport::makeSocketFile},
        {"device node", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
    };
    // The keychain is read at launch by the first start only.
    const std::pair<const char*, const testsupport::TempDataRoot*> places[] = {
        {"Library/Preferences/com.mooddiary.app.plist", &used}, {"Library/Keychains/keychain.plist", &firstStart},
        {"Library/emotions.plist", &used}, {"Library/mood.plist", &used}, {"Library/Model.sqlite-journal", &used}};
    for (const auto& [place, diary] : places) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(place) + ": " + kind.name);
            testsupport::TempDataRoot root;
            copyDiary(diary->path(), root.path());
            fs::create_directories(root.path() + "/tmp");
            const std::string path = root.path() + "/" + place;
            fs::remove(path);
            if (!kind.make(path)) {
                std::cout << "-- " << place << ": a " << kind.name << " cannot be made here, skipped\n";
                continue;
            }
            const auto before = snapshot(root.path());
            const ProgramRun run = launchProgram(root.path(), 60);
            const auto after = snapshot(root.path());

            EXPECT_EQ(run.status, 0) << (run.status < 0 ? "still running at the deadline\n" : "") << run.err;
            EXPECT_NE(run.err.find(path), std::string::npos) << "the file is not named:\n" << run.err;
            // The keychain takes no link at all, so it says that of the link.
            const bool asLink = std::string(place).find("Keychains") != std::string::npos && fs::is_symlink(fs::symlink_status(path));
            EXPECT_NE(run.err.find(asLink ? "symbolic link" : "not a regular file"), std::string::npos) << run.err;
            EXPECT_EQ(after, before) << run.err;
        }
    }
}

}  // namespace
