#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "tests/support/SyncPeerProcess.h"
#include "tests/support/TempDataRoot.h"

using testsupport::SyncPeerProcess;

namespace {

// Devices in processes of their own over one shared folder.
class SyncPeerTest : public testing::Test {
protected:
    std::unique_ptr<SyncPeerProcess> start(const std::string& name, const std::string& checkpoint = {}) {
        std::filesystem::create_directories(temp.path() + "/cloud");
        return std::make_unique<SyncPeerProcess>(temp.path() + "/" + name, temp.path() + "/cloud", checkpoint);
    }
    static std::string insert(const std::string& id, const std::string& note, int level = 5) {
        return R"({"cmd":"insert","id":")" + id + R"(","note":")" + note + R"(","level":)" + std::to_string(level) + "}";
    }
    static std::string edit(const std::string& id, const std::string& note) {
        return R"({"cmd":"edit","id":")" + id + R"(","note":")" + note + R"("})";
    }
    static std::string tag(const std::string& id, const std::string& name) {
        return R"({"cmd":"tag","id":")" + id + R"(","tag":")" + name + R"("})";
    }
    static std::string photo(const std::string& id, int seed) {
        return R"({"cmd":"photo","id":")" + id + R"(","seed":)" + std::to_string(seed) + "}";
    }
    static std::string remove(const std::string& id) { return R"({"cmd":"delete","id":")" + id + R"("})"; }
    static constexpr const char* kLeech = R"({"cmd":"leech"})";
    static constexpr const char* kMerge = R"({"cmd":"merge"})";

    // Every device merges, twice round: what one publishes reaches every other.
    static void rounds(const std::vector<SyncPeerProcess*>& peers, int count = 2) {
        for (int round = 0; round < count; ++round)
            for (auto* peer : peers) {
                auto answer = peer->call(kMerge);
                ASSERT_TRUE(answer.find("ok")->boolOr(false)) << *foundation::jsonStringWithObject(foundation::Value(answer));
            }
    }
    static foundation::Dictionary entries(SyncPeerProcess& peer) {
        auto value = foundation::jsonObjectWithData(peer.dump());
        return *value->asDictionary()->find("dump")->asDictionary()->find("entries")->asDictionary();
    }
    static void expectSame(const std::vector<SyncPeerProcess*>& peers) {
        const std::string first = peers.front()->dump();
        for (auto* peer : peers) EXPECT_EQ(peer->dump(), first);
    }

    testsupport::TempDataRoot temp;
};

std::string note(const foundation::Dictionary& entries, const std::string& id) {
    const auto* entry = entries.find(id);
    return entry ? entry->asDictionary()->find("note")->stringValue().value_or("") : "(absent)";
}

}  // namespace

TEST_F(SyncPeerTest, DevicesConvergeOverOneFolder) {
    auto a = start("a");
    auto b = start("b");
    ASSERT_TRUE(a->ok(insert("a1", "walk")));
    ASSERT_TRUE(a->ok(tag("a1", "work")));
    ASSERT_TRUE(a->ok(photo("a1", 1)));
    ASSERT_TRUE(a->ok(insert("a2", "shared note")));
    ASSERT_TRUE(b->ok(insert("b1", "swim")));
    ASSERT_TRUE(b->ok(tag("b1", "home")));
    ASSERT_TRUE(b->ok(photo("b1", 2)));
    ASSERT_TRUE(a->ok(kLeech));
    ASSERT_TRUE(b->ok(kLeech));
    rounds({a.get(), b.get()});
    expectSame({a.get(), b.get()});
    auto both = entries(*a);
    ASSERT_EQ(both.size(), 3u);
    for (const char* id : {"a1", "b1"}) {
        const auto* entry = both.find(id)->asDictionary();
        EXPECT_EQ(entry->find("photoChecksum")->stringValue()->size(), 32u) << id;
        EXPECT_EQ(entry->find("thumbChecksum")->stringValue()->size(), 32u) << id;
    }

    // One note edited on both: one of them wins everywhere. Links added on both: both kept. A delete against
    // an edit: deleted.
    ASSERT_TRUE(a->ok(edit("a2", "edited on a")));
    ASSERT_TRUE(b->ok(edit("a2", "edited on b")));
    ASSERT_TRUE(a->ok(tag("a1", "run")));
    ASSERT_TRUE(b->ok(tag("a1", "coffee")));
    ASSERT_TRUE(a->ok(remove("b1")));
    ASSERT_TRUE(b->ok(edit("b1", "still swimming")));
    rounds({a.get(), b.get()});
    expectSame({a.get(), b.get()});
    auto after = entries(*a);
    const std::string winner = note(after, "a2");
    EXPECT_TRUE(winner == "edited on a" || winner == "edited on b") << winner;
    EXPECT_EQ(note(after, "b1"), "(absent)");
    const auto* tags = after.find("a1")->asDictionary()->find("tags")->asArray();
    ASSERT_TRUE(tags);
    std::vector<std::string> names;
    for (const auto& t : *tags) names.push_back(*t.stringValue());
    EXPECT_EQ(names, (std::vector<std::string>{"coffee", "run", "work"}));

    // A third device joins with entries of its own.
    auto c = start("c");
    ASSERT_TRUE(c->ok(insert("c1", "read")));
    ASSERT_TRUE(c->ok(kLeech));
    rounds({c.get(), a.get(), b.get()});
    expectSame({a.get(), b.get(), c.get()});
    EXPECT_EQ(note(entries(*c), "c1"), "read");
    EXPECT_EQ(entries(*c).size(), 3u);
}

TEST_F(SyncPeerTest, ALongHistoryIsRebasedAndAnAbsentDeviceCatchesUpFromIt) {
    auto a = start("a");
    auto c = start("c");
    ASSERT_TRUE(a->ok(insert("a1", "start")));
    ASSERT_TRUE(a->ok(kLeech));
    ASSERT_TRUE(c->ok(kLeech));
    rounds({a.get(), c.get()});
    c->quit();
    // More than 50 events: the next merge folds them into the baseline.
    for (int n = 0; n < 55; ++n) ASSERT_TRUE(a->ok(edit("a1", "edit " + std::to_string(n))));
    ASSERT_TRUE(a->ok(insert("a2", "late")));
    // The first rebase stops at the absent device's last event; the next one folds the rest.
    rounds({a.get()}, 2);
    // The cloud holds the rebased baseline (its name starts with its global count) and few events.
    std::vector<std::string> baselines, events;
    for (const auto& item : std::filesystem::directory_iterator(temp.path() + "/cloud/MainStore/baselines"))
        baselines.push_back(item.path().filename().string());
    for (const auto& item : std::filesystem::directory_iterator(temp.path() + "/cloud/MainStore/events"))
        events.push_back(item.path().filename().string());
    ASSERT_EQ(baselines.size(), 1u);
    EXPECT_GT(std::stoll(baselines[0]), 50) << baselines[0];
    EXPECT_LT(events.size(), 10u);
    c = start("c");
    rounds({c.get(), a.get(), c.get()}, 1);
    expectSame({a.get(), c.get()});
    auto held = entries(*c);
    EXPECT_EQ(note(held, "a1"), "edit 54");
    EXPECT_EQ(note(held, "a2"), "late");
}

TEST_F(SyncPeerTest, ADeleechedDeviceRejoins) {
    auto a = start("a");
    auto b = start("b");
    ASSERT_TRUE(a->ok(insert("a1", "first")));
    ASSERT_TRUE(b->ok(insert("b1", "second")));
    ASSERT_TRUE(a->ok(kLeech));
    ASSERT_TRUE(b->ok(kLeech));
    rounds({a.get(), b.get()});
    ASSERT_TRUE(b->ok(R"({"cmd":"deleech"})"));
    ASSERT_TRUE(b->ok(insert("b2", "while away")));
    ASSERT_TRUE(a->ok(insert("a2", "while b was away")));
    rounds({a.get()}, 1);
    ASSERT_TRUE(b->ok(kLeech));
    rounds({b.get(), a.get()});
    expectSame({a.get(), b.get()});
    EXPECT_EQ(entries(*a).size(), 4u);
}

// Killed at each named point of a leech or a merge, the device completes on its restart, and the devices
// agree with nothing lost and no entry twice.
TEST_F(SyncPeerTest, AKilledDeviceCompletesOnItsRestart) {
    const std::vector<std::pair<std::string, bool>> checkpoints = {
        {"leech.prepared", true}, {"leech.imported", true}, {"leech.published", true},
        {"merge.consolidated", false}, {"merge.rebased", false}, {"merge.integrated", false}};
    for (const auto& [checkpoint, inLeech] : checkpoints) {
        SCOPED_TRACE(checkpoint);
        const std::string run = temp.path() + "/" + checkpoint;
        std::filesystem::create_directories(run + "/cloud");
        auto peer = [&](const std::string& name, const std::string& at = {}) {
            return std::make_unique<SyncPeerProcess>(run + "/" + name, run + "/cloud", at);
        };
        auto b = peer("b");
        ASSERT_TRUE(b->ok(insert("b1", "from b")));
        ASSERT_TRUE(b->ok(kLeech));
        ASSERT_TRUE(b->ok(kMerge));
        {
            auto a = peer("a", checkpoint);
            ASSERT_TRUE(a->ok(insert("a1", "from a")));
            if (!inLeech) {
                ASSERT_TRUE(a->ok(kLeech));
                ASSERT_TRUE(b->ok(insert("b2", "more from b")));
                ASSERT_TRUE(b->ok(kMerge));
            }
            auto answer = a->send(inLeech ? kLeech : kMerge);
            ASSERT_TRUE(answer);
            ASSERT_NE(answer->find("\"checkpoint\""), std::string::npos) << *answer;
            a->kill();
        }
        auto a = peer("a");
        // A leech cut short left nothing behind: the store leeches afresh.
        if (inLeech) {
            ASSERT_TRUE(a->ok(kLeech));
        }
        rounds({a.get(), b.get()});
        expectSame({a.get(), b.get()});
        auto held = entries(*a);
        EXPECT_EQ(note(held, "a1"), "from a");
        EXPECT_EQ(note(held, "b1"), "from b");
        EXPECT_EQ(held.size(), inLeech ? 2u : 3u);
    }
}

// Killed between the store's commit and the save's event, the device records the save on its restart, also when
// that restart is killed while recording it.
TEST_F(SyncPeerTest, ASaveCutShortIsCaughtUpOnRestart) {
    auto b = start("b");
    ASSERT_TRUE(b->ok(insert("b1", "from b")));
    ASSERT_TRUE(b->ok(kLeech));
    {
        auto a = start("a");
        ASSERT_TRUE(a->ok(insert("a1", "from a")));
        ASSERT_TRUE(a->ok(kLeech));
        rounds({a.get(), b.get()});
    }
    {
        auto a = start("a", "save.didSaveBegins");
        auto answer = a->send(edit("a1", "cut short"));
        ASSERT_TRUE(answer);
        ASSERT_NE(answer->find("\"checkpoint\""), std::string::npos) << *answer;
        a->kill();
    }
    {
        auto a = start("a", "startup.catchUp");
        ASSERT_TRUE(a->startedAtCheckpoint());
        a->kill();
    }
    auto a = start("a");
    rounds({a.get(), b.get()});
    expectSame({a.get(), b.get()});
    auto held = entries(*b);
    EXPECT_EQ(note(held, "a1"), "cut short");
    EXPECT_EQ(note(held, "b1"), "from b");
    EXPECT_EQ(held.size(), 2u);
}

// A baseline file cut short in the cloud is refused where it arrives; nothing of either device is lost.
TEST_F(SyncPeerTest, ATruncatedBaselineFileHarmsNoDevice) {
    auto a = start("a");
    ASSERT_TRUE(a->ok(insert("a1", "from a")));
    ASSERT_TRUE(a->ok(kLeech));
    const std::string before = a->dump();
    for (const auto& item : std::filesystem::directory_iterator(temp.path() + "/cloud/MainStore/baselines"))
        std::filesystem::resize_file(item.path(), std::filesystem::file_size(item.path()) / 2);
    auto b = start("b");
    ASSERT_TRUE(b->ok(insert("b1", "from b")));
    ASSERT_TRUE(b->ok(kLeech));
    // The refused file is left aside; the rest of the merge goes on.
    ASSERT_TRUE(b->ok(kMerge));
    EXPECT_EQ(note(entries(*b), "b1"), "from b");
    // a takes b's baseline and publishes the merged one, which b can read: both end whole.
    rounds({a.get(), b.get()});
    expectSame({a.get(), b.get()});
    EXPECT_EQ(note(entries(*a), "a1"), "from a");
    EXPECT_EQ(note(entries(*a), "b1"), "from b");
    EXPECT_NE(a->dump(), before);
}

// Two devices running the whole app over one folder: an entry saved on A is merged by A's save, A's ping 20 s
// after that merge wakes B, whose push merges it in; B's edit comes back to A the same way.
TEST_F(SyncPeerTest, TwoAppsWakeEachOtherThroughTheirPings) {
    const std::string cloud = temp.path() + "/cloud";
    std::filesystem::create_directories(cloud);
    auto a = SyncPeerProcess::app(temp.path() + "/a", cloud);
    auto b = SyncPeerProcess::app(temp.path() + "/b", cloud);
    static constexpr const char* kConnect = R"({"cmd":"connect"})";
    static constexpr const char* kAdvance = R"({"cmd":"advance","seconds":21})";
    ASSERT_TRUE(a->ok(kConnect));
    ASSERT_TRUE(b->ok(kConnect));
    auto state = [](SyncPeerProcess& peer) { return peer.call(R"({"cmd":"state"})"); };
    auto flag = [](const foundation::Dictionary& d, const char* key) { return d.find(key) && d.find(key)->boolOr(false); };
    auto number = [](const foundation::Dictionary& d, const char* key) { return d.find(key) ? d.find(key)->integerOr(-1) : -1; };
    auto idle = [&](SyncPeerProcess& peer) {
        for (int i = 0; i < 600; ++i) {
            auto now = state(peer);
            if (!flag(now, "ok")) return now;
            if (!flag(now, "merging") && number(now, "active") == 0) return now;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return foundation::Dictionary{};
    };
    // Real time, bounded: until the peer's diary shows `id` with `text`.
    auto until = [&](SyncPeerProcess& peer, const std::string& id, const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            auto value = foundation::jsonObjectWithData(peer.dump());
            const auto* answer = value ? value->asDictionary() : nullptr;
            const auto* dump = answer ? answer->find("dump") : nullptr;
            const auto* all = dump && dump->asDictionary() ? dump->asDictionary()->find("entries") : nullptr;
            if (!all || !all->asDictionary()) return false;
            if (note(*all->asDictionary(), id) == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };

    ASSERT_TRUE(a->ok(insert("a1", "walk")));
    ASSERT_TRUE(a->ok(tag("a1", "work")));
    ASSERT_TRUE(a->ok(photo("a1", 3)));
    auto afterSave = idle(*a);
    ASSERT_TRUE(flag(afterSave, "leeched")) << *foundation::jsonStringWithObject(foundation::Value(afterSave));
    EXPECT_TRUE(flag(afterSave, "pingPending"));
    // Nothing reaches B before A's ping.
    EXPECT_EQ(note(entries(*b), "a1"), "(absent)");
    ASSERT_TRUE(a->ok(kAdvance));
    ASSERT_TRUE(until(*b, "a1", "walk")) << b->dump();
    const auto onA = *entries(*a).find("a1")->asDictionary();
    const auto onB = *entries(*b).find("a1")->asDictionary();
    EXPECT_EQ(*onB.find("tags"), *onA.find("tags"));
    EXPECT_EQ(onA.find("photoChecksum")->stringValue()->size(), 32u);
    EXPECT_EQ(onB.find("photoChecksum")->stringValue(), onA.find("photoChecksum")->stringValue());
    // The merge's end is told after its save shows the entry.
    EXPECT_GE(number(idle(*b), "mergesHeard"), 1);

    ASSERT_TRUE(b->ok(edit("a1", "walk in the rain")));
    idle(*b);
    ASSERT_TRUE(b->ok(kAdvance));
    ASSERT_TRUE(until(*a, "a1", "walk in the rain")) << a->dump();
    a->quit();
    b->quit();
}

// The app killed inside its first sync's leech: its next start finds the store not leeched, and the sync of
// that start leeches afresh, so the entry reaches the other devices once.
TEST_F(SyncPeerTest, TheAppKilledDuringItsFirstSyncLeechesAfreshAtItsNextStart) {
    const std::string cloud = temp.path() + "/cloud";
    std::filesystem::create_directories(cloud);
    const std::string home = temp.path() + "/a";
    {
        auto a = SyncPeerProcess::app(home, cloud, "leech.imported");
        ASSERT_TRUE(a->ok(insert("a1", "walk")));
        auto answer = a->send(R"({"cmd":"connect"})");
        ASSERT_TRUE(answer);
        ASSERT_NE(answer->find("\"checkpoint\""), std::string::npos) << *answer;
        a->kill();
    }
    auto a = SyncPeerProcess::app(home, cloud);
    foundation::Dictionary state;
    for (int i = 0; i < 600; ++i) {
        state = a->call(R"({"cmd":"state"})");
        if (state.find("leeched")->boolOr(false) && state.find("active")->integerOr(1) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(state.find("leeched")->boolOr(false)) << *foundation::jsonStringWithObject(foundation::Value(state));
    EXPECT_FALSE(state.find("lastError")) << *foundation::jsonStringWithObject(foundation::Value(state));
    auto b = start("b");
    ASSERT_TRUE(b->ok(kLeech));
    ASSERT_TRUE(b->ok(kMerge));
    auto onB = entries(*b);
    EXPECT_EQ(note(onB, "a1"), "walk");
    EXPECT_EQ(onB.size(), 1u);
    a->quit();
}
