// The Dropbox link as the backup screen starts it: the alerts of a link that cannot start or fails, and the
// delegate's sign-in flag cleared whichever way the link ends.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/backup/MoodBackupViewController.h"
#include "app/backup/MoodExportViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/HttpClient.h"
#include "platform/services/Reachability.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SignInBrowser.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/http/DropboxFake.h"

namespace {

// The fake is built with this key and the launch settings store the same one, so app and fake
// agree on it.
constexpr const char* kKey = "k3y";

// A test calls launchWith first, which leaves the delegate and driver in place, then reaches a
// screen by taps and waits with until(). Reachability, the sign-in launcher and the Dropbox client
// are process-wide, so TearDown has to put them back for the next test.
class DropboxLinkScreenTest : public HeadlessDiaryTest {
protected:
    void SetUp() override {
        HeadlessDiaryTest::SetUp();
        services::Reachability::setFakeAnswer(true);
    }
    void TearDown() override {
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        // The browser test's launcher holds a reference to a string local to that test, gone by
        // now, so it must not stay installed.
        ui::setSignInLauncher(nullptr);
        services::Reachability::setFakeAnswer(std::nullopt);
        HeadlessDiaryTest::TearDown();
        services::DropboxClient::shared().reset();
        // The fake is a member and outlives TearDown, so the connections close while its server
        // still exists.
        services::HttpClient::closeIdleConnections();
    }
    // The settings a launch finds: the fake for every Dropbox host, the key (or none), the redirect port.
    void launchWith(const std::string& key, int port) {
        // The key and port are copied into the hook. A failed ASSERT inside leaves only the
        // lambda: the remaining settings are not stored and the test is marked failed, but the
        // return does not reach launchWith.
        beforeLaunch = [this, key, port] {
            for (const char* setting : {services::kDropboxAPIBaseURLSetting, services::kDropboxContentBaseURLSetting,
                                        services::kDropboxWebBaseURLSetting})
                ASSERT_TRUE(services::ServiceSettings::store(setting, fake.baseURL()));
            ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxAppKeySetting, key));
            ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxRedirectPortSetting, std::to_string(port)));
        };
        launch();
    }
    std::shared_ptr<ui::NavigationController> hubStack() {
        // Null when nothing, or something other than a navigation controller, is presented.
        // alert() dereferences the result, so it needs the hub to be up.
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    std::shared_ptr<MoodBackupViewController> openBackupScreen() {
        driver->tap("settingsButton");
        driver->advance(1);
        auto stack = hubStack();
        if (!stack) return nullptr;
        auto hub = std::dynamic_pointer_cast<MoodSettingsViewController>(stack->viewControllers().front());
        // The row is brought into view and laid out before the tap, which finds it by name.
        hub->settingsTable()->scrollToRowAtIndexPath({0, 5}, ui::TableViewScrollPosition::Middle, false);
        hub->settingsTable()->layoutIfNeeded();
        driver->tap(kBackupRow);
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodBackupViewController>(stack->topViewController());
    }
    void tapDropbox(const char* row) {
        driver->tap(row);
        driver->advance(0.5);
        driver->tap("Dropbox");
    }
    // Runs the main queue until `done` (the listener and the browser are threads of their own).
    bool until(const std::function<bool()>& done) {
        // At most 1000 rounds, each moving the app's clock 0.01 s and sleeping 10 ms for the other
        // threads: 10 s on the app's clock and at least 10 s of real time. The predicate is asked
        // again after the loop, so it must be repeatable; if it already holds, no round runs.
        for (int round = 0; round < 1000 && !done(); ++round) {
            driver->advance(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // The alert up over the hub (not the destination sheet, which has no title).
    std::shared_ptr<ui::AlertController> alert() {
        auto shown = std::dynamic_pointer_cast<ui::AlertController>(hubStack()->presentedViewController());
        // The destination sheet is an AlertController too; without the title check a wait for an
        // alert would end on the sheet.
        return shown && !shown->title().empty() ? shown : nullptr;
    }

    testsupport::DropboxFake fake{kKey};
};

// Both cases run in one test, so SetUp happens once while the app is launched anew for each case.
TEST_F(DropboxLinkScreenTest, ALinkThatCannotStartOrFailsSaysWhyAndClearsTheFlag) {
    struct Case {
        const char* name;
        std::string key;
        bool portTaken;
        const char* says;
    };
    testsupport::LoopbackHttpServer holder;  // holds a port, as another program would
    for (const Case& c : {Case{"no app key", "", false, "not set up"}, Case{"port in use", kKey, true, "port"}}) {
        SCOPED_TRACE(c.name);
        int port = holder.port();
        if (!c.portTaken) {
            // The probe only supplies a port number and is destroyed at the closing brace, before
            // the launch, whereas holder keeps its port through both cases.
            testsupport::LoopbackHttpServer probe;
            port = probe.port();
        }
        launchWith(c.key, port);
        auto screen = openBackupScreen();
        ASSERT_TRUE(screen);
        tapDropbox("backupBackup");
        ASSERT_TRUE(until([&] { return alert() != nullptr; }));
        EXPECT_EQ(alert()->title(), "Attention!");
        EXPECT_NE(alert()->message().find(c.says), std::string::npos) << alert()->message();
        if (c.portTaken) {
            EXPECT_NE(alert()->message().find(std::to_string(port)), std::string::npos) << alert()->message();
        }
        // The flags are read while the alert is still up, so clearing them cannot depend on the
        // tap on OK.
        EXPECT_FALSE(delegate->isDropboxTryConnect());
        EXPECT_FALSE(delegate->backupOrrestoreStarted());
        EXPECT_FALSE(screen->backupRequested());
        EXPECT_FALSE(services::DropboxClient::shared().isLinked());
        driver->tap("OK");
        driver->advance(1);
    }
}

// The photo export starts the same link: without an app key it says so.
TEST_F(DropboxLinkScreenTest, ThePhotoExportWithoutAnAppKeySaysDropboxIsNotSetUp) {
    // The probe lives to the end of the test and keeps its port, so the expected message shows the
    // missing key being reported ahead of a taken port.
    testsupport::LoopbackHttpServer probe;
    launchWith("", probe.port());
    driver->tap("settingsButton");
    driver->advance(1);
    auto hub = std::dynamic_pointer_cast<MoodSettingsViewController>(hubStack()->viewControllers().front());
    hub->settingsTable()->scrollToRowAtIndexPath({0, 9}, ui::TableViewScrollPosition::Middle, false);
    hub->settingsTable()->layoutIfNeeded();
    driver->tap(kExportRow);
    driver->advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<MoodExportViewController>(hubStack()->topViewController()));
    driver->tap("exportPhotos");
    driver->advance(0.5);
    // The choice is labelled "Dropbox..." here, so tapDropbox, which taps "Dropbox", does not
    // serve.
    driver->tap("Dropbox...");
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "Attention!");
    EXPECT_NE(alert()->message().find("not set up"), std::string::npos) << alert()->message();
    EXPECT_FALSE(delegate->isDropboxTryConnect());
}

TEST_F(DropboxLinkScreenTest, TheLinkThroughTheBrowserEndsTheAttemptAndClearsTheFlag) {
    testsupport::LoopbackHttpServer probe;
    const int port = probe.port();
    // The port is released before the launch so that the app's own listener can take the number
    // stored in the settings.
    probe.stop();
    launchWith(kKey, port);
    std::string signIn;
    // The launcher keeps the address instead of opening a browser and returns true; a non-empty
    // signIn is then the sign that the link got this far.
    ui::setSignInLauncher([&signIn](const std::string& url, std::string*) {
        signIn = url;
        return true;
    });
    auto screen = openBackupScreen();
    ASSERT_TRUE(screen);
    tapDropbox("backupRestore");
    ASSERT_TRUE(until([&] { return !signIn.empty(); }));
    EXPECT_TRUE(delegate->isDropboxTryConnect());
    EXPECT_TRUE(screen->restoreRequested());
    // The test browser: follows the sign-in's redirects, the user consenting at once.
    std::thread browsing([signIn] {
        const auto hostEnd = signIn.find('/', 7);
        httplib::Client browser(signIn.substr(0, hostEnd));
        browser.set_follow_location(true);
        browser.Get(signIn.substr(hostEnd));
    });
    // The outcome is kept and asserted only after the join: an ASSERT returning here would destroy
    // a joinable thread, which terminates the process. The main queue runs meanwhile, as Get
    // blocks its own thread.
    const bool ended = until([&] { return !delegate->isDropboxTryConnect(); });
    browsing.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(services::DropboxClient::shared().isLinked());
    EXPECT_FALSE(screen->restoreRequested());
    // The restore that waited goes on: the account holds no backup, which it says.
    ASSERT_TRUE(until([&] { return alert() != nullptr; }));
    // This title is not the "Attention!" of a failed link, so the alert comes from the resumed
    // restore.
    EXPECT_EQ(alert()->title(), "Dropbox backup");
    EXPECT_EQ(alert()->message(), "Backup can't be found");
    EXPECT_FALSE(delegate->backupOrrestoreStarted());
}

}  // namespace
