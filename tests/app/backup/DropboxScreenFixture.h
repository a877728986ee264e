#pragma once
// The diary launched headless with its Dropbox hosts on a DropboxFake and an account linked, for the screens'
// Dropbox roads: taps through the hub, the main queue run while the fake answers on its own thread, the
// manual clock moved only where a test says so.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/HttpClient.h"
#include "platform/services/Keychain.h"
#include "platform/services/OAuthSession.h"
#include "platform/services/Reachability.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/SignInBrowser.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/http/DropboxFake.h"

namespace dropboxtest {

inline constexpr const char* kKey = "k3y";

// 14 December 2026 at the hour and minute, UTC (the tests' zone).
inline foundation::Date at(int day, int hour, int minute, int second = 0) {
    foundation::DateComponents parts;
    parts.year = 2026;
    parts.month = 12;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    return foundation::Calendar::current().date(parts).value();
}

class DropboxScreenTest : public HeadlessDiaryTest {
protected:
    void SetUp() override {
        HeadlessDiaryTest::SetUp();
        documents = std::make_unique<testsupport::ScopedDocumentsFolder>();
        machineInfo = documents->base() + "/machine-info";
        ASSERT_TRUE(foundation::writeFileAtomically(machineInfo, std::string("PRETTY_HOSTNAME=Desk\n")));
        ui::Device::setMachineInfoPath(machineInfo);
        services::Reachability::setFakeAnswer(true);
        foundation::setLogLevel(foundation::LogLevel::Debug);
        foundation::setLogSink([this](foundation::LogLevel, std::string_view category, std::string_view message) {
            std::lock_guard lock(logMutex);
            logLines.push_back(std::string(category) + ": " + std::string(message));
        });
    }
    void TearDown() override {
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        if (HasFailure()) {
            std::lock_guard lock(logMutex);
            for (const auto& line : logLines) std::fprintf(stderr, "log: %s\n", line.c_str());
        }
        services::Reachability::setFakeAnswer(std::nullopt);
        ui::Device::setMachineInfoPath(std::nullopt);
        HeadlessDiaryTest::TearDown();
        services::DropboxClient::shared().reset();
        services::HttpClient::closeIdleConnections();
        foundation::setLogSink({});
        foundation::setLogLevel(foundation::LogLevel::Warning);
        documents.reset();
    }

    // A launch at the moment with the fake as every Dropbox host; `linked`: the account's tokens in the keychain.
    void launchAt(foundation::Date start, bool linked = true) {
        beforeLaunch = [this] {
            for (const char* setting : {services::kDropboxAPIBaseURLSetting, services::kDropboxContentBaseURLSetting,
                                        services::kDropboxWebBaseURLSetting})
                ASSERT_TRUE(services::ServiceSettings::store(setting, fake.baseURL()));
            ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxAppKeySetting, kKey));
            testsupport::LoopbackHttpServer probe;
            ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxRedirectPortSetting, std::to_string(probe.port())));
        };
        launch(start, "iphone12pro");
        if (linked) link();
    }
    // The account linked as a finished sign-in leaves it: the tokens in the keychain, read at setup.
    void link() {
        fake.link("live-1", "refresh-1");
        ASSERT_TRUE(services::defaultKeychain()->store({services::kDropboxKeychainService, kKey, services::kDropboxKeychainService,
                                                        services::OAuthTokens{"live-1", "refresh-1", 0}.json()}));
        services::DropboxClient::shared().setup(kKey);
        ASSERT_TRUE(services::DropboxClient::shared().isLinked());
    }

    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    // Settings, then the hub's row at `index` (scrolled into view) by its name.
    template <class Screen>
    std::shared_ptr<Screen> openFromHub(std::size_t index, const std::string& row) {
        driver->tap("settingsButton");
        driver->advance(1);
        auto stack = hubStack();
        if (!stack) return nullptr;
        auto hub = std::dynamic_pointer_cast<MoodSettingsViewController>(stack->viewControllers().front());
        hub->settingsTable()->scrollToRowAtIndexPath({0, index}, ui::TableViewScrollPosition::Middle, false);
        hub->settingsTable()->layoutIfNeeded();
        driver->tap(row);
        driver->advance(1);
        return std::dynamic_pointer_cast<Screen>(stack->topViewController());
    }

    // Runs the main queue, moving the clock by `step` a round, until `done`.
    bool until(const std::function<bool()>& done, double step = 0.02, int rounds = 3000) {
        for (int round = 0; round < rounds && !done(); ++round) {
            if (step > 0) driver->advance(step);
            else driver->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // The main queue run for a while with the clock held: whatever waits on it stays waiting.
    void runHeld(int milliseconds = 300) {
        for (int n = 0; n < milliseconds / 5; ++n) {
            driver->runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::shared_ptr<ui::AlertController> presentedAlert() {
        auto stack = hubStack();
        return stack ? std::dynamic_pointer_cast<ui::AlertController>(stack->presentedViewController()) : nullptr;
    }
    std::string overlayText(const std::string& name) {
        auto overlay = std::dynamic_pointer_cast<ui::ProgressOverlay>(driver->findIfAny(name));
        return overlay && overlay->superview() ? overlay->labelText() : std::string();
    }
    void shoot(const std::string& name) {
        const char* folder = std::getenv("MOODDIARY_SCREENSHOTS");
        driver->writeScreenshot(std::string(folder ? folder : "/tmp") + "/dropbox-" + name + ".png");
    }

    // Nothing a test wrote anywhere holds a token, code or verifier: not the fake's targets, not a log line,
    // not a file of the data root but the keychain.
    void expectNoSecretsOutsideTheKeychain() {
        const std::vector<std::string> secrets = {"live-", "refresh-", "code-"};
        for (const auto& target : fake.requestedTargets())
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
            for (const auto& secret : {std::string("live-1"), std::string("refresh-1")})
                EXPECT_EQ(bytes->find(secret), std::string::npos) << relative;
        }
    }

    testsupport::DropboxFake fake{kKey};
    testsupport::ScopedCalendarSettings calendar{"UTC", "en_US"};
    std::unique_ptr<testsupport::ScopedDocumentsFolder> documents;
    std::string machineInfo;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

}  // namespace dropboxtest
