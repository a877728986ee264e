// The cloud drive over two device homes, each kept in step by its own syncthing on loopback. Syncthing's
// effects are waited for in real time, bounded; the file system's own waits run on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNICloudFileSystem.h"
#include "tests/app/sync/engine/CloudFileSystemNotices.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ManualTime.h"
#include "tests/support/SyncthingDevices.h"
#include "tests/support/TempDataRoot.h"

using foundation::Error;
namespace fs = std::filesystem;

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

std::optional<Error> run(const std::function<void(MVNCloudCompletion)>& operation) {
    bool done = false;
    std::optional<Error> result;
    operation([&](std::optional<Error> error) {
        result = error;
        done = true;
    });
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 60));
    return result;
}

// Real-time wait that keeps the main queue running.
bool until(const std::function<bool()>& condition, double seconds = 60) {
    return foundation::RunLoop::runUntil(condition, seconds);
}

// Two homes, their instances running and connected, a file system connected on each.
struct TwoDevices {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    testsupport::SyncthingDevices devices;
    std::vector<std::shared_ptr<MVNICloudFileSystem>> cloud;

    explicit TwoDevices(int maxRecvKbps = 0) : devices(root.path(), 2, maxRecvKbps) {
        EXPECT_TRUE(devices.startAll());
        EXPECT_TRUE(devices.waitAllConnected());
        for (int i = 0; i < 2; ++i) {
            cloud.push_back(MVNICloudFileSystem::make(std::nullopt, std::nullopt,
                                                      services::CloudDocuments::forHome(devices[i].home)));
            EXPECT_FALSE(run([&](auto c) { cloud[i]->connect(c); }));
        }
    }
    ~TwoDevices() {
        for (auto& c : cloud) c->stopMonitoring();
    }
    std::string rootOf(int i) { return devices[i].folder + "/" + kMVNICloudDefaultRootName; }
    // Both instances idle with nothing needed, and B's downloads tracked to their end.
    bool settled() {
        return devices.waitInSync() && until([&] {
                   for (auto& c : cloud)
                       if (!c->downloadingURLs().empty() || !c->handlingURLs().empty()) return false;
                   return true;
               });
    }
};

}  // namespace

TEST(MVNICloudFileSystemSyncthingTest, FilesTravelAndEachSideHearsOnlyTheOthersChanges) {
    TwoDevices two(200);
    auto& a = *two.cloud[0];
    auto& b = *two.cloud[1];
    Notices onA(a), onB(b);
    ASSERT_TRUE(two.settled());

    // Three files uploaded on A at different moments arrive whole on B.
    ASSERT_FALSE(run([&](auto c) { a.createDirectoryAtPath("/MainStore", c); }));
    const std::string local = two.root.path() + "/local";
    fs::create_directories(local);
    std::vector<std::string> contents;
    for (int i = 0; i < 3; ++i) {
        contents.push_back(bytesOf(300 * 1024, 11 + i));
        const std::string name = "/MainStore/" + std::to_string(i) + ".bin";
        testsupport::writeWholeFile(local + name.substr(10), contents.back());
        ASSERT_FALSE(run([&](auto c) { a.uploadLocalFile(local + name.substr(10), name, c); }));
        ASSERT_TRUE(until([&] { return fs::exists(two.rootOf(1) + name); }));
    }
    ASSERT_TRUE(two.settled());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testsupport::readWholeFile(two.rootOf(1) + "/MainStore/" + std::to_string(i) + ".bin"), contents[i]);
    // A download is started at most once per item, whatever the number of query notices.
    EXPECT_LE(b.startedDownloadCount(), 3);
    EXPECT_TRUE(until([&] { return b.foreignChangeCount() > 0; }));
    // B's presenter may hear the last arrival after syncthing is done; a change heard after the notice was
    // posted would rightly give a notice of its own 5 s later, so the clock moves once all are heard.
    ASSERT_TRUE(until([&] {
        for (int i = 0; i < 3; ++i)
            if (!b.hasHeardChangeAt(two.rootOf(1) + "/MainStore/" + std::to_string(i) + ".bin")) return false;
        return true;
    }));

    // One update notice on B, 5 s after the last change; A heard only its own changes.
    EXPECT_EQ(onB.updates, 0);
    two.time.advance(5.1);
    EXPECT_EQ(onB.updates, 1);
    // A progress notice right before it (syncthing may already carry a later version of a file, whose
    // download's progress follows).
    auto update = std::find(onB.order.begin(), onB.order.end(), "update");
    ASSERT_NE(update, onB.order.end());
    ASSERT_NE(update, onB.order.begin());
    EXPECT_EQ(*(update - 1), "progress");
    EXPECT_EQ(onA.updates, 0);
    EXPECT_TRUE(a.locallyModifiedPaths().empty());

    // B lists what arrived; a file B downloads is whole.
    bool listed = false;
    std::set<std::string> names;
    b.contentsOfDirectoryAtPath("/MainStore", [&](const std::optional<std::vector<MVNCloudItemPtr>>& items, auto) {
        if (items)
            for (const auto& item : *items) names.insert(item->name);
        listed = true;
    });
    ASSERT_TRUE(until([&] { return listed; }));
    EXPECT_EQ(names, (std::set<std::string>{"0.bin", "1.bin", "2.bin"}));
    ASSERT_FALSE(run([&](auto c) { b.downloadFromPath("/MainStore/2.bin", local + "/copy.bin", c); }));
    EXPECT_EQ(testsupport::readWholeFile(local + "/copy.bin"), contents[2]);

    // B's removal reaches A as a foreign change: one notice there. On B it is heard as its own change, never
    // as another's. (B may still get a notice of its own for a later version of an earlier file that
    // syncthing carries after its rescans, so B's count of notices proves nothing here.)
    const std::string removed = two.rootOf(1) + "/MainStore/0.bin";
    ASSERT_TRUE(two.settled());
    const int foreignOnBefore = b.foreignChangeCountAt(removed);
    ASSERT_FALSE(run([&](auto c) { b.removeItemAtPath("/MainStore/0.bin", c); }));
    ASSERT_TRUE(until([&] { return !fs::exists(two.rootOf(0) + "/MainStore/0.bin"); }));
    ASSERT_TRUE(two.settled());
    ASSERT_TRUE(until([&] { return a.foreignChangeCount() > 0 && b.locallyModifiedPaths().empty(); }));
    two.time.advance(5.1);
    EXPECT_EQ(onA.updates, 1);
    EXPECT_EQ(b.foreignChangeCountAt(removed), foreignOnBefore);
    // The peer's folder never shows a temporary of ours.
    for (const auto& entry : fs::recursive_directory_iterator(two.rootOf(1)))
        EXPECT_FALSE(foundation::isAtomicWriteTemporaryName(entry.path().filename().string())) << entry.path();
}

TEST(MVNICloudFileSystemSyncthingTest, RepairOnOneDeviceFoldsTheOthersDuplicatesBack) {
    TwoDevices two;
    auto& b = *two.cloud[1];
    const std::string storeA = two.rootOf(0) + "/MainStore";
    const std::string storeB = two.rootOf(1) + "/MainStore";
    testsupport::writeWholeFile(storeA + "/events/1_A_1.mvnevent", "root's");
    testsupport::writeWholeFile(storeA + " 2/events/1_A_1.mvnevent", "duplicate's");
    testsupport::writeWholeFile(storeA + " 2/events/2_B_1.mvnevent", "from 2");
    testsupport::writeWholeFile(storeA + " 5/data/photo", "photo");
    // In both duplicates and not in the root: 2 is folded back first, so its version stays.
    testsupport::writeWholeFile(storeA + " 2/events/3_C_1.mvnevent", "2's");
    testsupport::writeWholeFile(storeA + " 5/events/3_C_1.mvnevent", "5's");
    testsupport::writeWholeFile(storeA + " 10/x", "ten");
    testsupport::writeWholeFile(storeA + " 3", "a file");
    ASSERT_TRUE(until([&] { return fs::exists(storeB + " 5/data/photo") && fs::exists(storeB + " 5/events/3_C_1.mvnevent") &&
                                   fs::exists(storeB + " 2/events/3_C_1.mvnevent") && fs::exists(storeB + " 3") &&
                                   fs::exists(storeB + " 10/x") && fs::exists(storeB + " 2/events/2_B_1.mvnevent") &&
                                   fs::exists(storeB + "/events/1_A_1.mvnevent"); }));
    ASSERT_TRUE(two.settled());

    ASSERT_FALSE(run([&](auto c) { b.repairMervionDirectory("/MainStore", c); }));
    for (const auto& store : {storeA, storeB}) {
        ASSERT_TRUE(until([&] { return !fs::exists(store + " 2") && !fs::exists(store + " 5"); })) << store;
        ASSERT_TRUE(until([&] { return fs::exists(store + "/events/2_B_1.mvnevent") && fs::exists(store + "/data/photo"); }));
    }
    ASSERT_TRUE(two.settled());
    for (const auto& store : {storeA, storeB}) {
        EXPECT_EQ(testsupport::readWholeFile(store + "/events/1_A_1.mvnevent"), "root's") << store;
        EXPECT_EQ(testsupport::readWholeFile(store + "/events/2_B_1.mvnevent"), "from 2") << store;
        EXPECT_EQ(testsupport::readWholeFile(store + "/events/3_C_1.mvnevent"), "2's") << store;
        EXPECT_EQ(testsupport::readWholeFile(store + "/data/photo"), "photo") << store;
        EXPECT_TRUE(fs::exists(store + " 10/x")) << store;
        EXPECT_TRUE(fs::is_regular_file(store + " 3")) << store;
    }
}

TEST(MVNICloudFileSystemSyncthingTest, ALinkAPeerPlantsIsNeitherListedNorFollowed) {
    TwoDevices two;
    auto& b = *two.cloud[1];
    const std::string secret = two.devices[1].home + "/secret.txt";
    testsupport::writeWholeFile(secret, "B's own");
    fs::create_directories(two.rootOf(0) + "/MainStore/events");
    fs::create_symlink(secret, two.rootOf(0) + "/MainStore/events/9_X_1.mvnevent");
    const std::string planted = two.rootOf(1) + "/MainStore/events/9_X_1.mvnevent";
    ASSERT_TRUE(until([&] { return fs::is_symlink(planted); }));
    ASSERT_TRUE(two.settled());

    bool listed = false;
    size_t count = 99;
    b.contentsOfDirectoryAtPath("/MainStore/events", [&](const std::optional<std::vector<MVNCloudItemPtr>>& items, auto) {
        count = items ? items->size() : 98;
        listed = true;
    });
    ASSERT_TRUE(until([&] { return listed; }));
    EXPECT_EQ(count, 0u);
    const std::string local = two.root.path() + "/taken.mvnevent";
    EXPECT_TRUE(run([&](auto c) { b.downloadFromPath("/MainStore/events/9_X_1.mvnevent", local, c); }));
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(testsupport::readWholeFile(secret), "B's own");
}

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(MVNICloudFileSystemSyncthingTest, AnInstanceKilledMidPullLeavesNoPartAndThePullEndsWholeAfterRestart) {
    TwoDevices two(100);
    auto& b = *two.cloud[1];
    Notices onB(b);
    ASSERT_TRUE(two.settled());
    const std::string data = bytesOf(1500 * 1024, 5);
    const std::string local = two.root.path() + "/big.bin";
    testsupport::writeWholeFile(local, data);
    ASSERT_FALSE(run([&](auto c) { two.cloud[0]->uploadLocalFile(local, "/big.bin", c); }));
    const std::string pulling = two.rootOf(1) + "/.syncthing.big.bin.tmp";
    const std::string target = two.rootOf(1) + "/big.bin";
    ASSERT_TRUE(until([&] { return fs::exists(pulling); }));
    // Tracked when the query saw the file queued before its pull began (syncthing often starts at once).
    const bool tracked = b.downloadingURLs().count(target) > 0;
    two.devices.kill9(1);
    EXPECT_FALSE(fs::exists(target));
    // Nothing pulls the file now, so a tracking waits for its time-out: 30 s of the clock, then it ends and
    // the update notice follows 5 s later.
    two.time.advance(29);
    foundation::RunLoop::runUntil([] { return false; }, 0.5);
    if (tracked) {
        EXPECT_EQ(b.downloadingURLs(), std::set<std::string>{target});
    }
    const int before = onB.updates;
    two.time.advance(1.5);
    ASSERT_TRUE(until([&] { return b.downloadingURLs().empty() && b.handlingURLs().empty(); }));
    if (tracked) {
        ASSERT_TRUE(until([&] { return b.isDidDownloadNotificationPending(); }));
        EXPECT_EQ(onB.updates, before);
    }
    two.time.advance(5.1);
    const int afterKill = onB.updates;
    EXPECT_EQ(afterKill, before + (tracked ? 1 : 0));

    ASSERT_TRUE(two.devices.start(1));
    ASSERT_TRUE(until([&] { return fs::exists(two.rootOf(1) + "/big.bin"); }, 120));
    ASSERT_TRUE(two.settled());
    EXPECT_EQ(testsupport::readWholeFile(two.rootOf(1) + "/big.bin"), data);
    ASSERT_TRUE(until([&] { return b.isDidDownloadNotificationPending(); }));
    two.time.advance(5.1);
    EXPECT_EQ(onB.updates, afterKill + 1);
}

TEST(MVNICloudFileSystemSyncthingTest, AFileThePeerRemovesMidDownloadGivesAnErrorAndNothingLocal) {
    TwoDevices two(100);
    auto& b = *two.cloud[1];
    ASSERT_TRUE(two.settled());
    const std::string local = two.root.path() + "/big.bin";
    testsupport::writeWholeFile(local, bytesOf(1500 * 1024, 9));
    ASSERT_FALSE(run([&](auto c) { two.cloud[0]->uploadLocalFile(local, "/big.bin", c); }));
    ASSERT_TRUE(until([&] { return fs::exists(two.rootOf(1) + "/.syncthing.big.bin.tmp"); }));

    // B's download waits for the file to be current; A removes it meanwhile.
    bool done = false;
    std::optional<Error> error;
    const std::string target = two.root.path() + "/downloaded.bin";
    b.downloadFromPath("/big.bin", target, [&](auto e) { error = e, done = true; });
    ASSERT_FALSE(run([&](auto c) { two.cloud[0]->removeItemAtPath("/big.bin", c); }));
    ASSERT_TRUE(until([&] { return done; }, 120));
    EXPECT_TRUE(error);
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(two.settled());
    EXPECT_FALSE(fs::exists(two.rootOf(1) + "/big.bin"));
}

// The child of the next test: uploads 50 MB over the file at "/store.bin" of the home it is given.
TEST(MVNICloudFileSystemSyncthingTest, UploadChild) {
    const char* home = std::getenv("CLOUDDRIVE_UPLOAD_HOME");
    const char* source = std::getenv("CLOUDDRIVE_UPLOAD_SOURCE");
    if (!home || !source) GTEST_SKIP() << "run by the kill test only";
    auto cloud = MVNICloudFileSystem::make(std::nullopt, std::nullopt, services::CloudDocuments::forHome(home));
    ASSERT_FALSE(run([&](auto c) { cloud->connect(c); }));
    run([&](auto c) { cloud->uploadLocalFile(source, "/store.bin", c); });
    ::_exit(0);
}

TEST(MVNICloudFileSystemSyncthingTest, AChildKilledMidUploadLeavesTheOldFileAndNoTemporaryAnywhere) {
    TwoDevices two;
    const std::string old = "the old store";
    testsupport::writeWholeFile(two.rootOf(0) + "/store.bin", old);
    ASSERT_TRUE(until([&] { return fs::exists(two.rootOf(1) + "/store.bin"); }));
    ASSERT_TRUE(two.settled());
    const std::string source = two.root.path() + "/store-50mb.bin";
    testsupport::writeWholeFile(source, bytesOf(50u << 20, 3));

    // Killed as soon as its temporary appears beside the target.
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, two.rootOf(0).c_str(), IN_CREATE), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("CLOUDDRIVE_UPLOAD_HOME", two.devices[0].home.c_str(), 1);
        ::setenv("CLOUDDRIVE_UPLOAD_SOURCE", source.c_str(), 1);
        ::execl("/proc/self/exe", "upload-child", "--gtest_filter=MVNICloudFileSystemSyncthingTest.UploadChild",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string temporary;
    alignas(inotify_event) char buffer[4096];
    while (temporary.empty()) {
        ssize_t length = ::read(watch, buffer, sizeof buffer);
        ASSERT_GT(length, 0);
        for (char* at = buffer; at < buffer + length;) {
            auto* event = reinterpret_cast<inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->len && foundation::isAtomicWriteTemporaryName(event->name)) temporary = event->name;
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(watch);
    EXPECT_TRUE(WIFSIGNALED(status));

    // The cloud path holds the old file; the temporary stays home.
    EXPECT_EQ(testsupport::readWholeFile(two.rootOf(0) + "/store.bin"), old);
    ASSERT_TRUE(fs::exists(two.rootOf(0) + "/" + temporary)) << "the upload ended before the kill";
    ASSERT_TRUE(two.settled());
    EXPECT_FALSE(fs::exists(two.rootOf(1) + "/" + temporary));
    auto need = two.devices[1].client()->need(testsupport::SyncthingDevices::kFolderID);
    ASSERT_TRUE(need);
    for (const auto* list : {&need->progress, &need->queued, &need->rest})
        for (const auto& file : *list) EXPECT_EQ(file.name.find(".tmp-"), std::string::npos) << file.name;
    auto known = two.devices[1].client()->isCurrent(testsupport::SyncthingDevices::kFolderID,
                                                    std::string(kMVNICloudDefaultRootName) + "/" + temporary);
    EXPECT_EQ(known, std::optional<bool>(true));  // the index knows no such item
    EXPECT_EQ(testsupport::readWholeFile(two.rootOf(1) + "/store.bin"), old);

    // The next set-up removes it.
    ASSERT_FALSE(run([&](auto c) { two.cloud[0]->connect(c); }));
    EXPECT_FALSE(fs::exists(two.rootOf(0) + "/" + temporary));
}
