#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/app/sync/CloudRounds.h"
#include "tests/support/TempDataRoot.h"

// Devices that only meet through one shared cloud folder: each records seeded edits with photos and merges
// (download, import, integration, photo placement, export, upload, removal), round after round, until a round
// changes nothing. Then every device holds the same entries, events, data files and photos. The same runs with
// each device's turn in a process of its own, which opens what the previous turn left.

namespace {

using namespace cloudrounds;

// One device's turn: a few edits, then a merge. Answers the failing step, or 0.
int turn(SyncCloudDevice& d, Edits& edits, uint32_t& planned) {
    const uint32_t count = edits.below(4);
    for (uint32_t i = 0; i < count; ++i)
        if (!editOnce(*d, edits, planned)) return 1;
    if (auto error = d.sync()) {
        std::cerr << d->name() << " failed at step " << error->userInfo["step"] << ": " << error->localizedDescription() << "\n";
        return std::atoi(error->userInfo["step"].c_str());
    }
    return 0;
}

constexpr int kRounds = 5;

class SyncCloudConvergenceTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        cloud = root.path() + "/cloud";
        foundation::createDirectory(cloud, true);
    }

    std::vector<std::unique_ptr<SyncCloudDevice>> open(int count, bool fresh) {
        std::vector<std::unique_ptr<SyncCloudDevice>> devices;
        for (int i = 0; i < count; ++i) {
            const std::string name(1, static_cast<char>('A' + i));
            devices.push_back(std::make_unique<SyncCloudDevice>(name, root.path() + "/" + name, cloud, fresh));
        }
        return devices;
    }

    void inOneProcess(int count) {
        const int seed = GetParam();
        auto devices = open(count, true);
        Edits edits = editsFor(static_cast<uint32_t>(seed));
        uint32_t planned = 0;
        for (int round = 0; round < kRounds; ++round)
            for (auto& d : devices) {
                // Not every device takes part in every round.
                if (edits.below(4) == 0) continue;
                ASSERT_EQ(turn(*d, edits, planned), 0) << "round " << round << "; failing seed " << seed;
            }
        // A last entry with a photo, whatever the seed left.
        ASSERT_TRUE(addEntryWithPhoto(**devices.front(), edits));
        mergeUntilQuiet(devices, cloud, seed);
        expectConverged(devices, seed);
        EXPECT_GT(photoCount(holdingsOf(**devices.front())), 0);
    }

    // Each turn in a child process of its own; the parent then opens what they left.
    void asProcesses(int count) {
        const int seed = GetParam();
        for (int round = 0; round <= kRounds; ++round)
            for (int device = 0; device < count; ++device) {
                pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    ::setenv("SYNC_CLOUD_ROOT", root.path().c_str(), 1);
                    ::setenv("SYNC_CLOUD_SEED", std::to_string(seed).c_str(), 1);
                    ::setenv("SYNC_CLOUD_TURN", (std::to_string(round) + " " + std::to_string(device)).c_str(), 1);
                    ::execl("/proc/self/exe", "sync-cloud-child", "--gtest_filter=SyncCloudChild.Turn", static_cast<char*>(nullptr));
                    std::_Exit(127);
                }
                int status = 0;
                ::waitpid(child, &status, 0);
                ASSERT_TRUE(WIFEXITED(status)) << "device " << device << " in round " << round << "; failing seed " << seed;
                ASSERT_EQ(WEXITSTATUS(status), 0) << "device " << device << " in round " << round << "; failing seed " << seed;
            }
        auto devices = open(count, false);
        mergeUntilQuiet(devices, cloud, seed);
        expectConverged(devices, seed);
        EXPECT_GT(photoCount(holdingsOf(**devices.front())), 0);
    }

    testsupport::TempDataRoot root;
    std::string cloud;
};

// A turn of a child process: round `kRounds` only merges. Edits are drawn from the seed, the round and the device.
TEST(SyncCloudChild, Turn) {
    const char* root = std::getenv("SYNC_CLOUD_ROOT");
    if (!root) GTEST_SKIP() << "runs only as a child of the convergence test";
    const int seed = std::atoi(std::getenv("SYNC_CLOUD_SEED"));
    int round = 0, device = 0;
    if (std::sscanf(std::getenv("SYNC_CLOUD_TURN"), "%d %d", &round, &device) != 2) std::_Exit(90);
    const std::string name(1, static_cast<char>('A' + device));
    int result = 0;
    {
        SyncCloudDevice d(name, std::string(root) + "/" + name, std::string(root) + "/cloud", round == 0);
        Edits edits = editsFor(static_cast<uint32_t>(seed * 1000 + round * 10 + device));
        uint32_t planned = static_cast<uint32_t>(round * 3);
        if (round == kRounds) {
            if (device == 0 && !addEntryWithPhoto(*d, edits)) result = 49;
            else if (auto error = d.sync()) result = 50;
        } else {
            result = turn(d, edits, planned);
        }
    }
    std::_Exit(result);
}

TEST_P(SyncCloudConvergenceTest, TwoDevices) { inOneProcess(2); }
TEST_P(SyncCloudConvergenceTest, ThreeDevices) { inOneProcess(3); }
INSTANTIATE_TEST_SUITE_P(Seeds, SyncCloudConvergenceTest, testing::Range(1, 7));

// A process a turn costs more: the first seeds.
class SyncCloudProcessesTest : public SyncCloudConvergenceTest {};
TEST_P(SyncCloudProcessesTest, ThreeDevices) { asProcesses(3); }
INSTANTIATE_TEST_SUITE_P(Seeds, SyncCloudProcessesTest, testing::Range(1, 4));

}  // namespace
