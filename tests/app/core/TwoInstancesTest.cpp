/*
 * Builds a small diary in this process, closes it, then repeatedly forks two children that wait at
 * a shared pipe and start the program together on that diary. The parent collects each child's
 * stderr and exit status, works out which one was refused, and compares the store and a setting on
 * disk with what was saved. The in-process driver must be gone before the first fork, so that the
 * children compete only with each other.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/TempDataRoot.h"

// The real program started twice at the same moment on one data folder: one runs, the other says so on
// stderr and ends with status 3, and the diary is as it was.
namespace {

// Takes the program from the folder that holds the resources: /build/resources gives
// /build/mooddiary. The environment variable must be set, as a null pointer cannot become a
// string.
std::string program() {
    const std::string resources = std::getenv("MOODDIARY_RESOURCES");
    return resources.substr(0, resources.rfind('/')) + "/mooddiary";
}

// The status is the exit status, or 128 plus the signal number: a child ended by signal 9 gives
// 137. A failed exec gives 127.
struct Outcome {
    int status;
    std::string err;
};

TEST(TwoInstancesTest, StartedTogetherOneRunsAndTheOtherEndsWithStatusThree) {
    testsupport::TempDataRoot root;
    {
        testsupport::resetAppServices();
        shell::HeadlessDriver driver({.dataRoot = root.path()});
        auto delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver.launch(delegate));
        driver.advance(1);
        for (int i = 0; i < 20; ++i) delegate->managedObjectContext()->insert<MoodRecord>(kMoodRecordEntityName)->setMoodLevel(4);
        delegate->saveContext();
        foundation::UserDefaults::standard()->setObject("kTemplateKey", foundation::Value("kept"));
        foundation::UserDefaults::standard()->synchronize();
        // Lets queued background work and then the main loop finish before the driver goes and the
        // digest is taken.
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver.runUntilIdle();
    }
    testsupport::resetAppServices();
    const std::string store = foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName);
    // Taken after the driver has closed, as the reference for every round.
    const auto storeBefore = foundation::md5HexOfFile(store);
    ASSERT_TRUE(storeBefore);

    // Which child wins depends on timing, so the race is run many times on the same diary.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Nothing is ever written to this pipe. A read returns only when every write end is
        // closed, so each child drops its own copy and the parent's close releases both.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        std::vector<int> errs;
        for (int i = 0; i < 2; ++i) {
            int err[2];
            ASSERT_EQ(::pipe(err), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                ::close(err[0]);
                char byte;
                while (::read(gate[0], &byte, 1) > 0) {
                }  // both go when the gate closes
                ::dup2(err[1], 2);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::setenv("MOODDIARY_HOME", root.path().c_str(), 1);
                // A separate picture for each child, so the screenshots do not collide.
                const std::string shot = root.path() + "/tmp/shot" + std::to_string(i) + ".png";
                ::execl(program().c_str(), "mooddiary", "--headless", "--screenshot", shot.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(err[1]);
            children.push_back(pid);
            errs.push_back(err[0]);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < 2; ++i) {
            // Drained to end of file before waitpid, because a child blocked on a full stderr pipe
            // would never exit.
            std::string text;
            char buffer[512];
            ssize_t n;
            while ((n = ::read(errs[i], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
            ::close(errs[i]);
            int status = 0;
            ::waitpid(children[i], &status, 0);
            outcomes.push_back({WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text});
        }
        // If neither child ended with 3, this picks the second and the next check fails; if both
        // did, the check for status 0 fails.
        const int refused = outcomes[0].status == 3 ? 0 : 1;
        EXPECT_EQ(outcomes[size_t(refused)].status, 3);
        EXPECT_EQ(outcomes[size_t(1 - refused)].status, 0) << outcomes[size_t(1 - refused)].err;
        EXPECT_NE(outcomes[size_t(refused)].err.find("is open in another mood diary already"), std::string::npos)
            << outcomes[size_t(refused)].err;

        EXPECT_EQ(foundation::md5HexOfFile(store), storeBefore);
        // Read from the file itself, so the check sees what the children left on disk and not a
        // value held in this process.
        auto settings = foundation::propertyListFromFile(foundation::UserDefaults::standardPath());
        ASSERT_TRUE(settings);
        EXPECT_EQ((*settings)["kTemplateKey"], foundation::Value("kept"));
    }
}

}  // namespace
