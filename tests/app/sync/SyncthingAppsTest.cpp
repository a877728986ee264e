#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Json.h"
#include "tests/support/SyncPeerProcess.h"
#include "tests/support/SyncthingDevices.h"
#include "tests/support/TempDataRoot.h"

using testsupport::SyncPeerProcess;
using testsupport::SyncthingDevices;

namespace {

std::string json(const foundation::Value& value) { return foundation::jsonStringWithObject(value).value_or("null"); }

// Two homes whose cloud-document containers two syncthing instances on loopback keep in step, each running
// the whole app (`syncpeer --app` over its home's cloud drive, the wake-up records in that container).
class SyncthingAppsTest : public testing::Test {
protected:
    void SetUp() override {
        devices = std::make_unique<SyncthingDevices>(temp.path(), 2);
        ASSERT_TRUE(devices->startAll());
        ASSERT_TRUE(devices->waitAllConnected());
        for (int i = 0; i < 2; ++i)
            apps[i] = std::make_unique<SyncPeerProcess>(std::vector<std::string>{"--app", "--home", (*devices)[i].home});
    }
    void TearDown() override {
        // A failure's scene: how each app stands and what each container holds.
        if (HasFailure() && devices)
            for (int i = 0; i < 2; ++i)
                std::cerr << "device " << i << " state " << (apps[i] ? json(foundation::Value(state(*apps[i]))) : "-")
                          << SyncthingDevices::listing((*devices)[i].folder) << devices->logTail(i) << "\n";
        for (auto& app : apps)
            if (app) app->quit();
        devices.reset();
    }

    static foundation::Dictionary state(SyncPeerProcess& app) { return app.call(R"({"cmd":"state"})"); }
    static bool flag(const foundation::Dictionary& d, const char* key) { return d.find(key) && d.find(key)->boolOr(false); }
    static int64_t number(const foundation::Dictionary& d, const char* key) {
        return d.find(key) ? d.find(key)->integerOr(-1) : -1;
    }
    // The app's queue drained and no merge running (real time, bounded).
    static foundation::Dictionary idle(SyncPeerProcess& app) {
        for (int i = 0; i < 600; ++i) {
            auto now = state(app);
            if (!flag(now, "merging") && number(now, "active") == 0) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
    static std::string note(SyncPeerProcess& app, const std::string& id) {
        auto value = foundation::jsonObjectWithData(app.dump());
        const auto* answer = value ? value->asDictionary() : nullptr;
        const auto* dump = answer ? answer->find("dump") : nullptr;
        const auto* all = dump && dump->asDictionary() ? dump->asDictionary()->find("entries") : nullptr;
        const auto* entry = all && all->asDictionary() ? all->asDictionary()->find(id) : nullptr;
        return entry && entry->asDictionary() ? entry->asDictionary()->find("note")->stringValue().value_or("")
                                              : "(absent)";
    }
    static foundation::Dictionary entry(SyncPeerProcess& app, const std::string& id) {
        auto value = foundation::jsonObjectWithData(app.dump());
        return *value->asDictionary()->find("dump")->asDictionary()->find("entries")->asDictionary()->find(id)->asDictionary();
    }
    // The merge that the sender's folder notice (files the other brought, 5 s of its clock later) starts is
    // run and carried before the ping goes: left to fire with the ping, it may replace a baseline while the
    // woken device downloads it, and that device's merge fails with no later one in a test whose clocks stand.
    void settle(SyncPeerProcess& app) {
        ASSERT_TRUE(devices->waitCarried());
        ASSERT_TRUE(app.ok(R"({"cmd":"advance","seconds":6})"));
        idle(app);
        ASSERT_TRUE(devices->waitCarried());
    }
    // Until `done`, at most 90 s of real time; `nudge` runs between looks (moving a clock, say).
    static bool until(const std::function<bool()>& done, const std::function<void()>& nudge = {}) {
        for (int i = 0; i < 180; ++i) {
            if (done()) return true;
            if (nudge) nudge();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return done();
    }

    testsupport::TempDataRoot temp;
    std::unique_ptr<SyncthingDevices> devices;
    std::unique_ptr<SyncPeerProcess> apps[2];
};

// An entry with a tag and a photo saved on A reaches B once syncthing has carried A's files and A's ping
// (its clock past the 20 s after the merge) wakes B; B's edit comes back to A the same way.
TEST_F(SyncthingAppsTest, AnEntryTravelsThroughTheFolderAndThePingAndAnEditComesBack) {
    SyncPeerProcess& a = *apps[0];
    SyncPeerProcess& b = *apps[1];
    ASSERT_TRUE(a.ok(R"({"cmd":"connect"})"));
    ASSERT_TRUE(flag(idle(a), "leeched")) << json(foundation::Value(state(a)));
    ASSERT_TRUE(devices->waitCarried());
    ASSERT_TRUE(b.ok(R"({"cmd":"connect"})"));
    ASSERT_TRUE(flag(idle(b), "leeched")) << json(foundation::Value(state(b)));
    ASSERT_TRUE(devices->waitCarried());

    ASSERT_TRUE(a.ok(R"({"cmd":"insert","id":"a1","note":"walk #work","level":7})"));
    ASSERT_TRUE(a.ok(R"({"cmd":"photo","id":"a1","seed":3})"));
    auto afterSave = idle(a);
    EXPECT_TRUE(flag(afterSave, "pingPending")) << json(foundation::Value(afterSave));
    EXPECT_FALSE(afterSave.find("lastError")) << json(foundation::Value(afterSave));
    settle(a);
    ASSERT_TRUE(a.ok(R"({"cmd":"advance","seconds":21})"));
    ASSERT_TRUE(until([&] { return note(b, "a1") == "walk #work"; })) << b.dump();
    // The end-of-merge notice is posted on the main queue after the changes reach the main context.
    EXPECT_TRUE(until([&] { return number(state(b), "mergesHeard") >= 1; }));
    // The photo's bytes and the tag arrived with the entry.
    ASSERT_TRUE(until([&] { return entry(b, "a1").find("photoChecksum") && entry(a, "a1").find("photoChecksum") &&
                                   *entry(b, "a1").find("photoChecksum") == *entry(a, "a1").find("photoChecksum"); }))
        << b.dump();
    EXPECT_EQ(entry(a, "a1").find("photoChecksum")->stringValue()->size(), 32u);
    EXPECT_EQ(*entry(b, "a1").find("tags"), *entry(a, "a1").find("tags"));

    ASSERT_TRUE(b.ok(R"({"cmd":"edit","id":"a1","note":"walk in the rain #work"})"));
    idle(b);
    settle(b);
    ASSERT_TRUE(b.ok(R"({"cmd":"advance","seconds":21})"));
    ASSERT_TRUE(until([&] { return note(a, "a1") == "walk in the rain #work"; })) << a.dump();
}

// With no ping ever sent (A's clock never reaches it), B still learns of A's entry: its cloud drive tells of
// the files syncthing brought in, and that notice, 5 s of B's clock after the last, starts B's sync.
TEST_F(SyncthingAppsTest, TheFolderNoticeAloneBringsAChangeWhenNoPingComes) {
    SyncPeerProcess& a = *apps[0];
    SyncPeerProcess& b = *apps[1];
    ASSERT_TRUE(a.ok(R"({"cmd":"connect"})"));
    ASSERT_TRUE(flag(idle(a), "leeched"));
    ASSERT_TRUE(devices->waitCarried());
    ASSERT_TRUE(b.ok(R"({"cmd":"connect"})"));
    ASSERT_TRUE(flag(idle(b), "leeched"));

    ASSERT_TRUE(a.ok(R"({"cmd":"insert","id":"a2","note":"tea","level":4})"));
    idle(a);
    ASSERT_TRUE(devices->waitCarried());
    // Nothing reaches B while its own clock stands still: the notice waits on it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(note(b, "a2"), "(absent)");
    ASSERT_TRUE(until([&] { return note(b, "a2") == "tea"; }, [&] { b.ok(R"({"cmd":"advance","seconds":6})"); }))
        << b.dump();
    EXPECT_TRUE(flag(state(a), "pingPending"));  // A's ping never went out
}

}  // namespace
