#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/foundation/FileManager.h"
#include "tests/support/SyncthingDevices.h"
#include "tests/support/TempDataRoot.h"

namespace {

std::string bytesOf(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed;
    for (auto& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

}  // namespace

TEST(SyncthingDevicesTest, AFileWrittenOnOneDeviceArrivesWholeOnTheOther) {
    testsupport::TempDataRoot root;
    testsupport::SyncthingDevices devices(root.path(), 2);
    ASSERT_TRUE(devices.startAll());
    ASSERT_TRUE(devices.waitAllConnected());

    const std::string data = bytesOf(200 * 1024, 7);
    const std::string staged = devices[0].folder + "/.staged.tmp-abc123";
    testsupport::writeWholeFile(staged, data);
    std::filesystem::rename(staged, devices[0].folder + "/photo.jpg");

    const std::string arrived = devices[1].folder + "/photo.jpg";
    ASSERT_TRUE(testsupport::waitFor([&] { return foundation::fileExists(arrived); }, 60));
    EXPECT_EQ(testsupport::readWholeFile(arrived), data);
    // The ignore line keeps our temporaries home.
    EXPECT_TRUE(devices.waitInSync());
    EXPECT_FALSE(foundation::fileExists(devices[1].folder + "/.staged.tmp-abc123"));

    // Every socket of the running instances is TCP on 127.0.0.1 (or a local one of the process itself).
    for (int i = 0; i < 2; ++i) {
        const auto sockets = devices.socketsOf(i);
        EXPECT_FALSE(sockets.empty());
        for (const auto& socket : sockets) EXPECT_TRUE(socket == "tcp 127.0.0.1" || socket == "unix") << socket;
    }

    // The monitor and its child.
    const auto pids = devices.processesOf(0);
    EXPECT_GE(pids.size(), 2u);
    devices.stop(0);
    devices.stop(1);
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid;
}
