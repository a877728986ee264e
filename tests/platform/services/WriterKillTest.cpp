#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Keychain.h"
#include "tests/support/TempDataRoot.h"

// Each writer of the program's files, in a child process killed at a seeded random moment while it rewrites
// its file over and over: the file is afterwards the old or the new one, never partial, and the leftovers
// that the next launch removes are the writer's temporary files only.
namespace {

// A version large enough that writing it takes a while, and told apart from the other by its content.
std::string version(int n) { return std::string(200000, n % 2 ? 'b' : 'a') + std::to_string(n % 2); }

struct Writer {
    const char* name;
    std::function<void(const std::string& path, int n)> write;
    // The version found in the file, or -1 when it is neither whole version.
    std::function<int(const std::string& path)> read;
};

int versionOf(const std::optional<std::string>& text) {
    if (text == version(0)) return 0;
    if (text == version(1)) return 1;
    return -1;
}

const Writer kWriters[] = {
    {"file",  // "emotions.plist", "mood.plist", images, PDFs
     [](const std::string& path, int n) { foundation::writeFileAtomically(path, version(n)); },
     [](const std::string& path) { return versionOf(foundation::stringWithContentsOfFile(path)); }},
    {"settings",
     [](const std::string& path, int n) {
         foundation::UserDefaults settings(path);
         settings.setObject("text", foundation::Value(version(n)));
         settings.synchronize();
     },
     [](const std::string& path) {
         foundation::UserDefaults settings(path);
         const foundation::Value value = settings.objectForKey("text");
         const auto* text = value.asString();
         return versionOf(text ? std::optional<std::string>(*text) : std::nullopt);
     }},
    {"keychain",
     [](const std::string& path, int n) {
         services::FileKeychain(path).store({"Tarvessa", "Tarvessa", "Tarvessa", version(n)});
     },
     [](const std::string& path) { return versionOf(services::FileKeychain(path).read("Tarvessa", "Tarvessa")); }},
};

class WriterKillTest : public testing::TestWithParam<Writer> {};

TEST_P(WriterKillTest, AKilledWriteLeavesTheOldOrTheNewFile) {
    const Writer& writer = GetParam();
    testsupport::TempDataRoot root;
    const std::string folder = root.path() + "/files";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/target.plist";
    writer.write(path, 0);
    ASSERT_EQ(writer.read(path), 0);
    std::mt19937 random(1234);
    int leftovers = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            char byte = '!';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
            for (int n = 1;; ++n) writer.write(path, n);
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        EXPECT_GE(writer.read(path), 0) << "the file is partial";
        // What the next launch removes: our own temporary files, nothing else.
        for (const auto& name : foundation::removeAtomicWriteLeftovers(folder)) {
            EXPECT_TRUE(foundation::isAtomicWriteTemporaryName(name)) << name;
            ++leftovers;
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"target.plist"});
    }
    std::cout << writer.name << ": " << leftovers << " of 20 kills fell inside a write\n";
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, WriterKillTest, testing::ValuesIn(kWriters),
                         [](const testing::TestParamInfo<Writer>& writer) { return std::string(writer.param.name); });

}  // namespace
