// Faults over three apps whose containers syncthing keeps in step, acted on their folders and their instances.
// Each fault's end: nothing applied from a cut file, the other devices unharmed, and every device holding
// every entry, their diaries identical, once the fault has healed. Syncthing's effects are waited for in real
// time through its REST interface, bounded; the apps' clocks move only by command.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/sync/engine/MVNICloudFileSystem.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Json.h"
#include "tests/support/SyncPeerProcess.h"
#include "tests/support/SyncthingDevices.h"
#include "tests/support/TempDataRoot.h"

using foundation::Dictionary;
using foundation::Value;
using testsupport::SyncPeerProcess;
using testsupport::SyncthingDevices;
namespace fs = std::filesystem;

namespace {

std::string json(const Value& value) { return foundation::jsonStringWithObject(value).value_or("null"); }

class ThreeApps {
public:
    explicit ThreeApps(const std::string& root, int maxRecvKbps = 0) : devices(root, 3, maxRecvKbps) {
        EXPECT_TRUE(devices.startAll());
        EXPECT_TRUE(devices.waitAllConnected());
        for (int i = 0; i < 3; ++i)
            apps[i] = std::make_unique<SyncPeerProcess>(std::vector<std::string>{"--app", "--home", devices[i].home});
    }
    ~ThreeApps() {
        // A failure's scene: what each container holds and how each app stands.
        if (testing::Test::HasFailure())
            for (int i = 0; i < 3; ++i)
                std::cerr << "device " << i << " state " << (apps[i] ? json(Value(apps[i]->call(R"({"cmd":"state"})"))) : "-")
                          << SyncthingDevices::listing(devices[i].folder) << devices.logTail(i) << "\n";
        for (auto& app : apps)
            if (app) app->quit();
    }

    SyncPeerProcess& app(int i) { return *apps[i]; }
    std::string store(int i) { return devices[i].folder + "/" + kMVNICloudDefaultRootName + "/MainStore"; }

    // The app's queue drained and no merge running (real time, bounded).
    Dictionary idle(int i) {
        for (int k = 0; k < 1200; ++k) {
            auto now = app(i).call(R"({"cmd":"state"})");
            const bool merging = now.find("merging") && now.find("merging")->boolOr(false);
            if (!merging && now.find("active") && now.find("active")->integerOr(1) == 0) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "device " << i << " never idle";
        return {};
    }

    // Each joins what the earlier ones put in the folder.
    void connectAll() {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(app(i).ok(R"({"cmd":"connect"})"));
            idle(i);
            ASSERT_TRUE(devices.waitCarried());
        }
    }

    void insert(int i, const std::string& id, const std::string& note) {
        ASSERT_TRUE(app(i).ok(R"({"cmd":"insert","id":")" + id + R"(","note":")" + note + R"(","level":6})"));
        idle(i);
    }

    // One sync; answers its error's description ("" when it succeeded).
    std::string sync(int i) {
        auto answer = app(i).call(R"({"cmd":"sync"})");
        idle(i);
        if (answer.find("ok") && answer.find("ok")->boolOr(false)) return "";
        return json(Value(answer));
    }

    // A sync beside another device's: a file listed in the folder may be gone before it is copied (that
    // device's consolidation or rebase replaced it, and syncthing carried the removal). The run fails with
    // that file's error, takes nothing, and the next run lists the folder anew.
    std::string syncBesideOthers(int i) {
        std::string error;
        for (int attempt = 0; attempt < 3; ++attempt) {
            error = sync(i);
            if (error.find("No such file or directory") == std::string::npos) return error;
        }
        return error;
    }

    Dictionary entries(int i) {
        auto value = foundation::jsonObjectWithData(app(i).dump());
        const auto* dump = value && value->asDictionary() ? value->asDictionary()->find("dump") : nullptr;
        const auto* all = dump && dump->asDictionary() ? dump->asDictionary()->find("entries") : nullptr;
        return all && all->asDictionary() ? *all->asDictionary() : Dictionary{};
    }

    // Rounds of a sync and the ping on every device, each after syncthing carried the others' files, until two
    // whole rounds change no diary; the diaries are then identical.
    bool converge() {
        std::string last;
        int quiet = 0;
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 3; ++i) {
                if (!devices.waitCarried()) return false;
                idle(i);
                sync(i);
                if (!devices.waitCarried()) return false;
                app(i).ok(R"({"cmd":"advance","seconds":21})");
                idle(i);
            }
            if (!devices.waitCarried()) return false;
            std::string now;
            for (int i = 0; i < 3; ++i) now += json(Value(entries((idle(i), i)))) + "\n";
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            if (quiet >= 2) {
                const auto first = json(Value(entries(0)));
                return json(Value(entries(1))) == first && json(Value(entries(2))) == first;
            }
        }
        ADD_FAILURE() << "no rest within 10 rounds:\n" << last;
        return false;
    }

    // The device's folder paused or resumed through the REST interface, once its state says so.
    bool pause(int i, bool paused) {
        foundation::Error error;
        auto client = devices[i].client();
        if (!client->call("PATCH", std::string("/rest/config/folders/") + SyncthingDevices::kFolderID, &error, 10, 1 << 20,
                          paused ? R"({"paused":true})" : R"({"paused":false})")) {
            ADD_FAILURE() << "PATCH: " << error.localizedDescription();
            return false;
        }
        std::string last;
        const bool changed = testsupport::waitFor(
            [&] {
                auto status = client->callJSON("GET", std::string("/rest/db/status?folder=") + SyncthingDevices::kFolderID);
                const std::string* state = status ? (*status)["state"].asString() : nullptr;
                last = state ? *state : "(none)";
                // A paused folder's runner is stopped: its state is empty (or "paused").
                if (paused) return !status || (state && (state->empty() || *state == "paused"));
                return state && !state->empty() && *state != "paused";
            },
            30);
        auto config = client->callJSON("GET", std::string("/rest/config/folders/") + SyncthingDevices::kFolderID);
        EXPECT_TRUE(config && (*config)["paused"].boolOr(!paused) == paused) << (config ? json(*config) : "no config");
        EXPECT_TRUE(changed) << "device " << i << " stayed " << last;
        return changed;
    }
    // Syncthing's index of device i holds `size` bytes for the folder's file `name` (it scanned the change).
    bool scanned(int i, const std::string& name, uint64_t size) {
        return testsupport::waitFor(
            [&] {
                auto value = devices[i].client()->callJSON(
                    "GET", std::string("/rest/db/file?folder=") + SyncthingDevices::kFolderID +
                               "&file=" + services::SyncthingClient::percentEncoded(name));
                return value && (*value)["local"]["size"].integerOr(-1) == static_cast<int64_t>(size);
            },
            60);
    }
    // The folder's name of a file of device i's container.
    std::string nameInFolder(int i, const std::string& path) {
        return fs::path(path).lexically_relative(devices[i].folder).string();
    }
    std::set<std::string> eventFiles(int i) {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& item : fs::directory_iterator(store(i) + "/events", error))
            if (item.is_regular_file()) names.insert(item.path().filename().string());
        return names;
    }

    SyncthingDevices devices;
    std::unique_ptr<SyncPeerProcess> apps[3];
};

std::string contents(const std::string& path) { return testsupport::readWholeFile(path); }

// An event file truncated in its owner's replica reaches the others only cut: they refuse it, take nothing of
// it and remove it from the folder, so the owner uploads it again at its next export and everyone converges.
TEST(SyncthingFaultsTest, AFileTruncatedInOneReplicaIsRefusedRemovedAndComesAgainWhole) {
    testsupport::TempDataRoot root;
    ThreeApps three(root.path());
    three.connectAll();
    three.insert(1, "b1", "before the fault");
    ASSERT_TRUE(three.converge());

    ASSERT_TRUE(three.pause(1, true) && three.pause(2, true));
    const auto before = three.eventFiles(0);
    three.insert(0, "a1", "cut in its replica #tea");
    std::string cut;
    for (const auto& name : three.eventFiles(0))
        if (!before.count(name)) cut = name;
    ASSERT_FALSE(cut.empty()) << "a's save made no event file";
    const std::string path = three.store(0) + "/events/" + cut;
    const std::string whole = contents(path);
    fs::resize_file(path, whole.size() / 2);
    ASSERT_TRUE(three.scanned(0, three.nameInFolder(0, path), whole.size() / 2));
    ASSERT_TRUE(three.pause(1, false) && three.pause(2, false));

    // B meets the cut file: nothing of it is applied, and it is gone from the folder.
    ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(three.store(1) + "/events/" + cut); }, 60));
    ASSERT_TRUE(three.devices.waitCarried());
    three.sync(1);
    EXPECT_FALSE(three.entries(1).find("a1"));
    EXPECT_TRUE(three.entries(1).find("b1"));
    ASSERT_TRUE(three.devices.waitCarried());
    EXPECT_FALSE(fs::exists(three.store(0) + "/events/" + cut) && contents(three.store(0) + "/events/" + cut).size() < whole.size());

    // Exported again whole (its bytes need not be the first export's), the same in every folder.
    ASSERT_TRUE(three.converge());
    const auto again = foundation::md5HexOfFile(three.store(0) + "/events/" + cut);
    ASSERT_TRUE(again);
    EXPECT_GT(fs::file_size(three.store(0) + "/events/" + cut), whole.size() / 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(three.entries(i).find("a1")) << i;
        EXPECT_TRUE(three.entries(i).find("b1")) << i;
        EXPECT_EQ(foundation::md5HexOfFile(three.store(i) + "/events/" + cut), again) << i;
    }
}

// A paused folder takes nothing in and gives nothing out, and its device's syncs go on over what it has;
// resumed, it catches up both ways.
TEST(SyncthingFaultsTest, APausedFolderCatchesUpOnceResumed) {
    testsupport::TempDataRoot root;
    ThreeApps three(root.path());
    three.connectAll();
    ASSERT_TRUE(three.pause(2, true));
    three.insert(0, "a1", "while c is paused");
    three.insert(1, "b1", "also while c is paused");
    three.insert(2, "c1", "written on c while paused");
    // The others go on meanwhile.
    EXPECT_EQ(three.syncBesideOthers(1), "");
    EXPECT_EQ(three.syncBesideOthers(0), "");
    EXPECT_FALSE(three.entries(2).find("a1"));
    EXPECT_EQ(three.syncBesideOthers(0), "");
    EXPECT_FALSE(three.entries(0).find("c1"));

    ASSERT_TRUE(three.pause(2, false));
    ASSERT_TRUE(three.converge());
    for (int i = 0; i < 3; ++i)
        for (const char* id : {"a1", "b1", "c1"}) EXPECT_TRUE(three.entries(i).find(id)) << i << " " << id;
}

// One name written differently on two paused devices, each a cut of the file: syncthing keeps one version
// under the name and the other under its conflict name. Whichever wins, nothing is lost and the diaries
// converge.
TEST(SyncthingFaultsTest, ConflictCopiesOfOneNameWrittenOnTwoPausedDevicesLoseNothing) {
    testsupport::TempDataRoot root;
    ThreeApps three(root.path());
    three.connectAll();
    three.insert(0, "a1", "the event rewritten twice #run");
    three.insert(2, "c1", "a bystander");
    ASSERT_TRUE(three.converge());
    const auto names = three.eventFiles(0);
    ASSERT_FALSE(names.empty());
    // One of the folder's event files; every device holds its events already.
    const std::string name = *names.rbegin();
    const std::string original = contents(three.store(0) + "/events/" + name);

    ASSERT_TRUE(three.pause(0, true) && three.pause(1, true));
    // Each writes other bytes under the name, A first (the older change).
    const std::string onA = original.substr(0, original.size() / 2) + "written on a";
    const std::string onB = original.substr(0, original.size() / 3) + "written on b";
    testsupport::writeWholeFile(three.store(0) + "/events/" + name, onA);
    testsupport::writeWholeFile(three.store(1) + "/events/" + name, onB);
    fs::last_write_time(three.store(0) + "/events/" + name, fs::file_time_type::clock::now() - std::chrono::seconds(10));
    ASSERT_EQ(fs::file_size(three.store(0) + "/events/" + name), onA.size());
    ASSERT_EQ(fs::file_size(three.store(1) + "/events/" + name), onB.size());
    // Paused folders are not scanned: both changes are found on resuming, each a version the other lacks.
    ASSERT_TRUE(three.pause(0, false) && three.pause(1, false));
    // Syncthing settles the two versions between the devices (the loser under a conflict name, which the
    // engine's clean-up may take away again); then every folder holds the same files.
    ASSERT_TRUE(three.devices.waitCarried());

    // Whichever version won, the folders agree and nothing is lost.
    ASSERT_TRUE(three.converge());
    const auto final = foundation::md5HexOfFile(three.store(0) + "/events/" + name);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(three.entries(i).find("a1")) << i;
        EXPECT_TRUE(three.entries(i).find("c1")) << i;
        EXPECT_EQ(foundation::md5HexOfFile(three.store(i) + "/events/" + name), final) << i;
    }
    // A cut version may stay under the name: every device holds its events already and never fetches it
    // again; a device that needs it refuses and removes it, and the owner exports it anew (the truncated
    // replica above).
}

// An instance killed while it pulls leaves no part under a real name; the other devices' syncs go on, and once
// the instance is started again everything arrives whole.
TEST(SyncthingFaultsTest, AnInstanceKilledMidPullLeavesNoPartAndCatchesUpWhole) {
    testsupport::TempDataRoot root;
    ThreeApps three(root.path(), 64);
    three.connectAll();
    three.insert(0, "a1", "with a photo");
    ASSERT_TRUE(three.app(0).ok(R"({"cmd":"photo","id":"a1","seed":7})"));
    three.idle(0);
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(three.devices[2].folder, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error))
                if (it->path().filename().string().rfind(".syncthing.", 0) == 0) return true;
            return false;
        },
        60))
        << "c never pulled";
    three.devices.kill9(2);
    // Every file under a real name in c's folder is whole (as a has it).
    const std::string rootA = three.devices[0].folder, rootC = three.devices[2].folder;
    for (const auto& [name, size] : SyncthingDevices::visibleFiles(rootC)) {
        const bool engineFile = name.find("/events/") != std::string::npos || name.find("/data/") != std::string::npos;
        if (engineFile && fs::exists(rootA + "/" + name)) {
            EXPECT_EQ(foundation::md5HexOfFile(rootC + "/" + name), foundation::md5HexOfFile(rootA + "/" + name)) << name;
        }
    }
    // The others go on meanwhile.
    EXPECT_EQ(three.syncBesideOthers(1), "");
    EXPECT_EQ(three.syncBesideOthers(0), "");

    ASSERT_TRUE(three.devices.start(2));
    ASSERT_TRUE(three.devices.waitAllConnected());
    ASSERT_TRUE(three.converge());
    const auto photo = three.entries(0).find("a1")->asDictionary()->find("photoChecksum")->stringValue().value_or("");
    EXPECT_EQ(photo.size(), 32u);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(three.entries(i).find("a1")->asDictionary()->find("photoChecksum")->stringValue().value_or(""), photo) << i;
}

// Files no device of ours writes, dropped into one container and carried to all: an event file whose name
// holds "..", and a link under an event file's name to a file outside every home. Each device refuses or
// passes over them, nothing outside the homes is read or changed, and nothing is lost.
TEST(SyncthingFaultsTest, HostileFilesInOneContainerAreRefusedByAllAndLoseNothing) {
    testsupport::TempDataRoot root;
    const std::string sentinel = root.path() + "/sentinel.txt";
    testsupport::writeWholeFile(sentinel, "outside every home");
    ThreeApps three(root.path());
    three.connectAll();
    three.insert(0, "a1", "before the hostile files");
    three.insert(1, "b1", "also before");
    ASSERT_TRUE(three.converge());

    const auto names = three.eventFiles(0);
    ASSERT_FALSE(names.empty());
    testsupport::writeWholeFile(three.store(0) + "/events/9_.._1.mvnevent", contents(three.store(0) + "/events/" + *names.begin()));
    fs::create_symlink(sentinel, three.store(0) + "/events/9_LINKED-STORE_1.mvnevent");
    ASSERT_TRUE(testsupport::waitFor([&] { return fs::is_symlink(three.store(2) + "/events/9_LINKED-STORE_1.mvnevent"); }, 60));
    three.insert(2, "c1", "after the hostile files");
    ASSERT_TRUE(three.converge());
    for (int i = 0; i < 3; ++i)
        for (const char* id : {"a1", "b1", "c1"}) EXPECT_TRUE(three.entries(i).find(id)) << i << " " << id;
    EXPECT_EQ(contents(sentinel), "outside every home");
    EXPECT_TRUE(fs::is_regular_file(sentinel));
}

}  // namespace
