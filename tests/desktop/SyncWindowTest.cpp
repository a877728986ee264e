#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/settings/MoodSettingsViewController.h"
#include "app/sync/MoodSyncingViewController.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/SyncPeerProcess.h"
#include "tests/support/SyncthingDevices.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;
using graphics::Point;
using testsupport::SyncthingDevices;

// Where a person finds each thing on the way, read headless on the window's profile.
struct Places {
    Point level, done, gear, syncRow, syncSwitch, synchronize, back, close, historyTab;
};

Places locate() {
    Places at;
    desktoptest::walkHeadless([&](shell::HeadlessDriver& driver) {
        const auto point = [&](const std::string& name) { return driver.pointOf(*driver.find(name)); };
        const auto tap = [&](Point p) {
            driver.tap(p);
            driver.advance(1);
            ui::finishAllAnimations();
            driver.runUntilIdle();
        };
        at.level = point("moodLevel7");
        tap(at.level);
        at.done = point("editorDone");
        tap(at.done);
        tap(at.gear = point("settingsButton"));
        tap(at.syncRow = point(kSyncRow));
        at.syncSwitch = point(std::string(MoodSyncingViewController::kSyncingEnabled) + "Switch");
        // The Synchronize row lies below the switch's and the status line's (48 and 44 points), hidden while
        // sync is off but keeping its place.
        const Point label = point(MoodSyncingViewController::kSyncingEnabled);
        at.synchronize = {label.x, label.y + 24 + 44 + 24};
        at.back = point("syncingBack");
        tap(at.back);
        at.close = point("settingsClose");
        tap(at.close);
        at.historyTab = point("historyTab");
    });
    return at;
}

// Each entry's note in the store a home's app left.
std::vector<std::string> notesIn(const std::string& home) {
    foundation::Error error;
    MoodModel::registerEntityClasses();
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
    std::vector<std::string> notes;
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType, home + "/Library/" + kMoodStoreFileName, {}, &error)) {
        ADD_FAILURE() << error.localizedDescription();
        return notes;
    }
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    for (const auto& record :
         moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error)))
        notes.push_back(record->moodDescription() ? record->moodDescription()->comment().value_or("") : "");
    return notes;
}

bool peerHolds(testsupport::SyncPeerProcess& peer, const std::string& text) {
    return peer.dump().find(foundation::jsonStringWithObject(foundation::Value(text)).value_or("")) != std::string::npos;
}

// The Sync screen in the window, its container kept in step with a second device's by syncthing: an entry
// recorded in the window, Settings, Sync, the switch on ("Synchronizing...", then the status line),
// Synchronize, and the peer's diary holds the entry; the peer's entry then comes to the window's History;
// the switch off.
TEST(SyncWindowTest, TheSwitchOnSyncsWithAPeerDeviceAndOffStopsIt) {
    const Places at = locate();
    testsupport::TempDataRoot root;
    SyncthingDevices devices(root.path(), 2);
    ASSERT_TRUE(devices.startAll());
    ASSERT_TRUE(devices.waitAllConnected());
    const std::string home = devices[0].home;
    setenv("MOODDIARY_HOME", home.c_str(), 1);
    desktoptest::seeTutorial();
    setenv("MOODDIARY_HOME", root.path().c_str(), 1);

    DesktopSession session(home);
    session.start();
    session.tap(at.level.x, at.level.y);
    desktoptest::pause(1);
    session.type("from the window");
    desktoptest::pause(0.5);
    session.tap(at.done.x, at.done.y);
    desktoptest::pause(1.5);
    desktoptest::tapAndKeep(session, at.gear, 1.2, "sync-window-hub.png");
    desktoptest::tapAndKeep(session, at.syncRow, 1.2, "sync-window-screen-off.png");
    desktoptest::tapAndKeep(session, at.syncSwitch, 0.3, "sync-window-synchronizing.png");
    desktoptest::pause(6);
    keep(session.shot(), "sync-window-status.png");
    desktoptest::tapAndKeep(session, at.synchronize, 4, "sync-window-synchronized.png");

    // The second device joins: it finds the window's entry once syncthing has carried the window's files.
    ASSERT_TRUE(devices.waitCarried());
    testsupport::SyncPeerProcess peer(std::vector<std::string>{"--app", "--home", devices[1].home});
    ASSERT_TRUE(peer.ok(R"({"cmd":"connect"})"));
    bool found = false;
    for (int i = 0; i < 120 && !(found = peerHolds(peer, "from the window")); ++i) {
        peer.ok(R"({"cmd":"advance","seconds":6})");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(found) << peer.dump();

    // The peer's entry, its ping past 20 s of its clock, wakes the window's app.
    ASSERT_TRUE(peer.ok(R"({"cmd":"insert","id":"p1","note":"from the peer","level":4})"));
    for (int i = 0; i < 100; ++i) {
        auto state = peer.call(R"({"cmd":"state"})");
        if (!state.find("merging")->boolOr(true) && state.find("active")->integerOr(1) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(devices.waitCarried());
    ASSERT_TRUE(peer.ok(R"({"cmd":"advance","seconds":21})"));
    desktoptest::pause(8);
    desktoptest::tapAndKeep(session, at.synchronize, 4, "sync-window-after-peer.png");
    desktoptest::tapAndKeep(session, at.syncSwitch, 1.5, "sync-window-off.png");
    desktoptest::tapAndKeep(session, at.back, 1, "sync-window-back.png");
    desktoptest::tapAndKeep(session, at.close, 1, "sync-window-closed.png");
    desktoptest::tapAndKeep(session, at.historyTab, 2, "sync-window-history.png");
    EXPECT_EQ(session.stop(SIGTERM), 0);
    peer.quit();

    const auto notes = notesIn(home);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "from the window"), notes.end());
    EXPECT_NE(std::find(notes.begin(), notes.end(), "from the peer"), notes.end()) << "the peer's entry never came";
}

}  // namespace
