/*
 * Walks a backup to Dropbox and its restore twice with one list of steps. The first pass runs
 * headless in this process, where each view is looked up by name, tapped, and its point written
 * into the step. The second pass replays those points with mouse and keyboard on the real program
 * in a window, which knows nothing of view names. Each pass has its own data root and its own fake
 * service, so what is checked afterwards belongs to that pass alone. Once the program has ended,
 * the test opens its store directly to see which entries are left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/HttpClient.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/SignInBrowser.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/http/DropboxFake.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;

// The hub dragged up by this much, the same headless and in the window.
constexpr const char* kDrag = "drag the hub up";
// Given in points, not pixels: the window session doubles them, so the start (160, 460) becomes
// pixel (320, 920).
constexpr graphics::Point kDragFrom{160, 460}, kDragTo{160, 110};

// An entry, a backup to Dropbox through the link, a second entry, the restore: the first entry alone is back;
// then the hub names the account and unlinks it.
std::vector<desktoptest::WalkStep> walk() {
    // Each step is a view to tap, the seconds to wait after it, a text to type and a picture to
    // keep. A step without a view types its text, or only waits when that is empty too, as {"", 4}
    // does. The second entry must come after the backup and before the restore, or its absence at
    // the end would prove nothing.
    return {
        {"moodLevel7", 1}, {"", 0.8, "first entry"}, {"editorDone", 1.5},
        {"settingsButton", 1}, {kBackupRow, 1.2},
        {"backupBackup", 1}, {"Dropbox", 0.6, "", "dropbox-window-uploading.png"}, {"", 4, "", "dropbox-window-info-line.png"},
        {"backupBack", 1}, {"settingsClose", 1},
        {"captureTab", 1}, {"moodLevel3", 1}, {"", 0.8, "second entry"}, {"editorDone", 1.5},
        {"settingsButton", 1}, {kBackupRow, 1.5},
        {"backupRestore", 1}, {"Dropbox", 2, "", "dropbox-window-question.png"}, {"Yes", 0.7, "", "dropbox-window-restoring.png"},
        {"", 4}, {"backupBack", 1}, {"settingsClose", 1},
        // The hub's account rows, scrolled into view: "Linked by …", then Unlink.
        {"settingsButton", 1.2}, {kDrag, 1.2, "", "dropbox-window-hub-rows.png"},
        {kDropboxDisconnectRow, 1.2}, {"Unlink", 2.5, "", "dropbox-window-unlinked.png"},
        {"settingsClose", 1},
    };
}

// The context is handed back through the reference so that the caller keeps it alive for as long
// as it reads the records.
std::vector<std::shared_ptr<MoodRecord>> recordsLeft(std::shared_ptr<data::Context>& context) {
    foundation::Error error;
    MoodModel::registerEntityClasses();
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType,
                                         foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName), {}, &error)) {
        ADD_FAILURE() << error.localizedDescription();
        return {};
    }
    context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    return moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
}

// The Dropbox hosts on the fake, the app key, a free redirect port and curl as the browser (it follows the
// sign-in's redirects to the listener as a browser would, the user consenting at once).
void storeServiceSettings(const testsupport::DropboxFake& fake) {
    for (const char* setting : {services::kDropboxAPIBaseURLSetting, services::kDropboxContentBaseURLSetting,
                                services::kDropboxWebBaseURLSetting})
        ASSERT_TRUE(services::ServiceSettings::store(setting, fake.baseURL()));
    // This must be the key the fake was built with, and the window pass looks for its keychain
    // item under it as well.
    ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxAppKeySetting, "k3y"));
    // The probe is there only to learn a port nobody uses. It is gone when this function returns,
    // before any sign-in needs the port.
    testsupport::LoopbackHttpServer probe;
    ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxRedirectPortSetting, std::to_string(probe.port())));
    ASSERT_TRUE(services::ServiceSettings::store(services::kBrowserCommandSetting, "curl -s -L -o /dev/null"));
}

TEST(DropboxWindowTest, ABackupThroughTheLinkIsRestoredAndTheFirstEntryIsBack) {
    const desktoptest::WalkStartTime start;
    std::vector<desktoptest::WalkStep> steps = walk();
    {
        // The places, from the same walk headless against a fake of its own.
        testsupport::TempDataRoot scratch;
        testsupport::DropboxFake fake("k3y");
        desktoptest::seeTutorial();
        storeServiceSettings(fake);
        // The launcher exists only in this process; the windowed program is a process of its own
        // and relies on the stored curl command. The request gets its own thread, with its own
        // copy of the address, so that the launcher returns at once and the driver can go on
        // advancing.
        ui::setSignInLauncher([](const std::string& url, std::string*) {
            std::thread([url] {
                const auto hostEnd = url.find('/', 7);
                httplib::Client browser(url.substr(0, hostEnd));
                browser.set_follow_location(true);
                browser.Get(url.substr(hostEnd));
            }).detach();
            return true;
        });
        desktoptest::launchHeadless(
            scratch.path(),
            [&](shell::HeadlessDriver& driver, MoodAppDelegate&) {
                for (auto& step : steps) {
                    // Tested before the general case, because the drag's label is not empty and
                    // would otherwise be looked up as a view.
                    if (step.view == kDrag) {
                        driver.drag(kDragFrom, kDragTo, 0.4);
                        // No view is tapped here, but the range check before the window pass wants
                        // a point for every step that has a name.
                        step.point = kDragTo;
                        // The account's name, fetched from the service, stands in its row.
                        for (int n = 0; !driver.findIfAny("Linked by Ann Example") && n < 200; ++n) {
                            driver.advance(0.05);
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                        EXPECT_TRUE(driver.findIfAny("Linked by Ann Example")) << "headless";
                    } else if (step.view.empty()) {
                        if (!step.text.empty()) driver.type(step.text);
                    } else {
                        auto view = driver.findIfAny(step.view);
                        // Up to 200 rounds, which is 10 seconds for the app and at least 2 real
                        // ones. The real sleep gives the threads that talk to the service time to
                        // answer.
                        for (int n = 0; !view && n < 200; ++n) {
                            driver.advance(0.05);
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            view = driver.findIfAny(step.view);
                        }
                        if (!view) {
                            // The return leaves only this lambda: the steps that remain get no
                            // point, and the code after the launch still runs.
                            ADD_FAILURE() << "no " << step.view << " headless";
                            return;
                        }
                        // Read before the tap, since the tap may take the view away.
                        step.point = driver.pointOf(*view);
                        driver.tap(step.point);
                    }
                    // A wait of 1 gives 20 rounds: one second for the app, about 0.2 seconds of
                    // real time.
                    for (int n = 0; n < int(step.wait / 0.05); ++n) {
                        driver.advance(0.05);
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    // Unlinked: the account's rows are gone from the hub.
                    if (step.view == "Unlink") {
                        EXPECT_FALSE(driver.findIfAny("Linked by Ann Example")) << "headless";
                        EXPECT_FALSE(driver.findIfAny(kDropboxDisconnectRow)) << "headless";
                    }
                }
            },
            foundation::Date::from1970Interval(desktoptest::kWalkStartUnix));
        ui::setSignInLauncher(nullptr);
        // Done while the fake still stands; it goes at the end of this block.
        services::HttpClient::closeIdleConnections();
        EXPECT_EQ(fake.files().size(), 1u) << "headless";
        EXPECT_TRUE(fake.revoked()) << "headless";
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
    }
    for (const auto& step : steps) {
        if (step.view.empty()) continue;
        ASSERT_GT(step.point.y, 0) << step.view;
        ASSERT_LT(step.point.y, 568) << step.view;
    }

    // Locals go in reverse order, so even when an ASSERT returns early the session ends the
    // program first, and the fake and the home go after it.
    testsupport::TempDataRoot home;
    testsupport::DropboxFake fake("k3y");
    fake.setServerTime("2026-12-15T09:00:00Z");
    desktoptest::seeTutorial();
    storeServiceSettings(fake);
    DesktopSession session(home.path());
    session.start();
    for (const auto& step : steps) {
        if (step.view == kDrag) session.drag(kDragFrom.x, kDragFrom.y, kDragTo.x, kDragTo.y, 0.4);
        else if (!step.view.empty()) session.tap(step.point.x, step.point.y);
        else if (!step.text.empty()) session.type(step.text);
        desktoptest::pause(step.wait);
        if (!step.shot.empty()) keep(session.shot(), step.shot);
    }
    // A program killed by the signal itself would answer 128 + 15 = 143, so 0 means it handled
    // SIGTERM and exited. It also has to be gone before its store is opened below.
    EXPECT_EQ(session.stop(SIGTERM), 0);

    ASSERT_EQ(fake.files().size(), 1u);
    const auto name = fake.files().begin()->second.name;
    // Day, month and year, then hour and minute: the moment set on the fake above.
    EXPECT_NE(name.find("_15122026_0900.backup"), std::string::npos) << name;
    EXPECT_EQ(fake.violations(), std::vector<std::string>{});
    // Unlink revoked the token at the service and removed the keychain item.
    EXPECT_TRUE(fake.revoked());
    {
        services::FileKeychain keychain(foundation::joinPath(home.path(), "Library/Keychains/keychain.plist"));
        EXPECT_FALSE(keychain.read(services::kDropboxKeychainService, "k3y"));
    }
    for (const auto& target : fake.requestedTargets())
        for (const char* secret : {"live-", "refresh-", "code-"}) EXPECT_EQ(target.find(secret), std::string::npos) << target;
    std::shared_ptr<data::Context> context;
    const auto left = recordsLeft(context);
    // Two records would mean that the restore left the second entry, level 3, in place. The ASSERT
    // also guards the front() calls below.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front()->moodLevel(), 7);
    EXPECT_EQ(left.front()->moodDescription()->comment(), "first entry");
}

}  // namespace
