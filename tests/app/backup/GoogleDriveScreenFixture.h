#pragma once
// The diary launched headless with Google's hosts on a GoogleDriveFake, for the backup screen's Drive roads:
// the Dropbox screen fixture's taps, waits and log capture, with the user signed in (tokens in the keychain)
// unless a test signs in through the test browser.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "app/backup/MoodBackupViewController.h"
#include "platform/services/GoogleDriveClient.h"
#include "platform/services/GoogleSignIn.h"
#include "tests/app/backup/DropboxScreenFixture.h"
#include "tests/support/http/GoogleDriveFake.h"

namespace drivetest {

inline constexpr const char* kClientId = "cl1ent.apps";
inline constexpr const char* kSecret = "s3cret-of-the-client";

class GoogleDriveScreenTest : public dropboxtest::DropboxScreenTest {
protected:
    void TearDown() override {
        EXPECT_EQ(drive.violations(), std::vector<std::string>{});
        ui::setSignInLauncher(nullptr);
        dropboxtest::DropboxScreenTest::TearDown();
    }

    // A launch at the moment with the fake as every Google host; `signedIn`: the user's tokens in the keychain.
    void launchDriveAt(foundation::Date start, bool signedIn = true) {
        beforeLaunch = [this] {
            for (const char* setting : {services::kGoogleAccountsBaseURLSetting, services::kGoogleOAuthBaseURLSetting,
                                        services::kGoogleAPIBaseURLSetting})
                ASSERT_TRUE(services::ServiceSettings::store(setting, drive.baseURL()));
            ASSERT_TRUE(services::ServiceSettings::store(services::kSignInClientIdentifierSetting, kClientId));
            ASSERT_TRUE(services::ServiceSettings::store(services::kSignInClientSecretSetting, kSecret));
        };
        drive.setClientSecret(kSecret);
        launch(start, "iphone12pro");
        if (signedIn) signIn();
    }
    void signIn() {
        drive.link("live-1", "refresh-1");
        ASSERT_TRUE(services::defaultKeychain()->store({services::kGoogleSignInKeychainService, kClientId,
                                                        services::kGoogleSignInKeychainService,
                                                        services::OAuthTokens{"live-1", "refresh-1", 0}.json()}));
    }
    // The test browser: follows the sign-in's redirects, the user consenting at once.
    static void useTestBrowser() {
        ui::setSignInLauncher([](const std::string& url, std::string*) {
            std::thread([url] {
                const auto hostEnd = url.find('/', 7);
                httplib::Client browser(url.substr(0, hostEnd));
                browser.set_follow_location(true);
                browser.Get(url.substr(hostEnd));
            }).detach();
            return true;
        });
    }

    // The backup screen, its silent sign-in answered when tokens are stored.
    std::shared_ptr<MoodBackupViewController> openBackupScreen() {
        auto screen = openFromHub<MoodBackupViewController>(5, kBackupRow);
        if (screen && services::GoogleSignIn::shared().hasPreviousSignIn())
            until([&] { return screen->googleUser().has_value(); });
        return screen;
    }
    bool attemptOver(const MoodBackupViewController& screen) {
        return !delegate->backupOrrestoreStarted() && !screen.currentTask() && !screen.currentBatchUploadTask();
    }
    // Backup or Restore, then Google Drive.
    void tapDrive(const char* row) {
        driver->tap(row);
        driver->advance(0.5);
        driver->tap("Google Drive");
        driver->advance(0.05);
    }
    std::shared_ptr<ui::AlertController> alert() {
        auto shown = presentedAlert();
        return shown && !shown->title().empty() ? shown : nullptr;
    }
    // Once the sheet has come up in full.
    void answer(const std::string& choice) {
        driver->advance(0.5);
        driver->tap(choice);
        driver->advance(0.1);
    }
    // The overlay's last word once the attempt is over ("" when none came).
    std::string outcome(const MoodBackupViewController& screen, double step = 0.25) {
        std::string seen;
        until([&] {
            const auto text = overlayText("backupOverlay");
            if (!text.empty()) seen = text;
            return attemptOver(screen) && (seen.find("!") != std::string::npos || seen.find("failed") != std::string::npos ||
                                           seen.find("canceled") != std::string::npos || alert());
        }, step);
        driver->advance(2);
        return seen;
    }
    // The backups in the user's oldest live folder "Tarvessa", by name.
    std::map<std::string, std::string> backups() {
        const auto files = drive.files();
        for (const auto& id : drive.foldersNamed("Tarvessa"))
            if (files.at(id).owner == drive.email()) return drive.filesIn(id);
        return {};
    }

    // No token, code, verifier or secret in the fake's targets, a log line, or a file of the data root but the
    // keychain.
    void expectNoDriveSecretsOutsideTheKeychain() {
        const std::vector<std::string> secrets = {"live-", "refresh-", "code-", kSecret};
        for (const auto& target : drive.requestedTargets())
            for (const auto& secret : secrets) EXPECT_EQ(target.find(secret), std::string::npos) << target;
        {
            std::lock_guard lock(logMutex);
            for (const auto& line : logLines)
                for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        const auto root = foundation::dataRootPath();
        const auto keychain = services::FileKeychain::defaultPath();
        for (const auto& relative : foundation::subpathsOfDirectory(root).value_or(std::vector<std::string>{})) {
            const auto path = foundation::joinPath(root, relative);
            if (path == keychain) continue;
            const auto bytes = foundation::stringWithContentsOfFile(path);
            if (!bytes) continue;
            for (const auto& secret : {std::string("live-"), std::string("refresh-"), std::string(kSecret)})
                EXPECT_EQ(bytes->find(secret), std::string::npos) << relative;
        }
    }

    testsupport::GoogleDriveFake drive{kClientId};
};

}  // namespace drivetest
