#include <gtest/gtest.h>

#include "app/core/MoodPassCodeAttempts.h"
#include "app/lock/MoodBiometricAuthenticationFacade.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/lock/MoodPassSettingsViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/services/BiometricAuthentication.h"
#include "tests/app/lock/LockFixture.h"
#include "tests/support/SecretSearch.h"

namespace locktest {
namespace {

// The passcode as a person meets it: set in Settings, asked by History and the lock screen, the wait after
// wrong codes across a restart, a change, the recovery key and removing it all. The real delegate, the file
// keychain of the data root, the manual clock.
class LockMainRoadTest : public LockFixture {
protected:
    void SetUp() override {
        LockFixture::SetUp();
        foundation::setLogSink([this](foundation::LogLevel, std::string_view category, std::string_view message) {
            logLines.push_back(std::string(category) + ": " + std::string(message));
        });
    }
    void TearDown() override {
        foundation::setLogSink({});
        LockFixture::TearDown();
    }
    std::shared_ptr<MoodPassSettingsViewController> settingsScreen() {
        return std::dynamic_pointer_cast<MoodPassSettingsViewController>(topScreen());
    }
    void openPassSettings() {
        driver->tap("settingsButton");
        driver->advance(1);
        if (passScreen()) return;  // the hub is behind the code
        driver->tap("kLockRow");
        driver->advance(1);
    }
    void closeSettings() {
        driver->tap("passSettingsDone");
        driver->advance(1);
        driver->tap("settingsClose");
        driver->advance(1);
    }
    void backgroundAndBack() {
        driver->enterBackground();
        driver->advance(0.1);
        driver->enterForeground();
        driver->advance(1);
    }
    std::vector<std::string> logLines;
};

TEST_F(LockMainRoadTest, SetAskWaitChangeRecoverAndRemove) {
    launchDiary();
    // Settings: only "Enable password"; 1357 twice.
    openPassSettings();
    auto settings = settingsScreen();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->settingsArray(), std::vector<std::string>{"kEnablePasscodeRow"});
    driver->tap("kEnablePasscodeRow");
    driver->advance(1);
    ASSERT_TRUE(passScreen());
    typeCode("1357");
    driver->advance(1.5);
    typeCode("1357");
    driver->advance(2);
    EXPECT_FALSE(passScreen());
    EXPECT_EQ(settings->settingsArray(),
              (std::vector<std::string>{"kDisablePasscodeRow", "kChangePasscodeRow", "kSecretKeyRow"}));
    EXPECT_FALSE(std::dynamic_pointer_cast<CVSwitch>(driver->find("kSecretKeyRowSwitch"))->isOn());
    closeSettings();

    // History asks after a background; a background with the prompt up comes back to the lock screen.
    backgroundAndBack();
    driver->tap("historyTab");
    driver->advance(1);
    ASSERT_TRUE(passScreen());
    backgroundAndBack();
    EXPECT_TRUE(delegate->passcodeInputNavigationControllerDisplayed());

    // Five wrong codes: each shakes and says so; then the wait.
    for (int i = 1; i <= 5; ++i) {
        typeCode("0000");
        EXPECT_EQ(currentLabel(), "Pass code didn't match. Try again.") << i;
        EXPECT_NE(passScreen()->oldPassInputView()->transform().tx, 0) << "shaking";
        driver->advance(0.8);
    }
    EXPECT_EQ(currentLabel(), "Try again in 1:00");
    typeCode("0");
    EXPECT_EQ(passScreen()->enteredDigitCount(), 0u);
    EXPECT_EQ(delegate->passCodeAttempts().count, 5);
    driver->advance(29.2 + 1e-3);  // just past the second's turn, which lies within rounding of the clock
    EXPECT_EQ(currentLabel(), "Try again in 0:30");

    // Ended and started 20 s later over the same data: the wait goes on.
    const foundation::Date restart = driver->clock().now().addingTimeInterval(20);
    driver->terminate();
    launchDiary(restart);
    driver->tap("mapTab");
    driver->advance(1);
    ASSERT_TRUE(passScreen());
    // 10 s were left at the restart; the launch and the tap took some of them.
    const double left = delegate->passCodeDelayRemaining();
    EXPECT_NEAR(left, 10 - (driver->clock().now().timeIntervalSinceReferenceDate() -
                            restart.timeIntervalSinceReferenceDate()),
                2e-3);  // the record keeps milliseconds
    EXPECT_GT(left, 0);
    EXPECT_EQ(currentLabel(), "Try again in " + MoodPassCodeAttempts::formatRemaining(left));
    typeCode("1357");
    EXPECT_EQ(passScreen()->enteredDigitCount(), 0u);
    EXPECT_FALSE(delegate->passCodeUnlocked());
    driver->advance(left);
    wrongCode();
    EXPECT_EQ(currentLabel(), "Try again in 2:00");
    driver->advance(120);
    typeCode("1357");
    driver->advance(2);
    EXPECT_FALSE(passScreen());
    EXPECT_FALSE(keychainHas(MoodPassCodeAttempts::kAccount));

    // Change to 2468; the old code is refused as the new one.
    openPassSettings();
    driver->tap("kChangePasscodeRow");
    driver->advance(1);
    typeCode("1357");
    driver->advance(1.5);
    typeCode("1357");
    EXPECT_EQ(passScreen()->theNewPassLabel()->text(), "Enter new passcode");
    driver->advance(1);
    typeCode("2468");
    driver->advance(1.5);
    typeCode("2468");
    driver->advance(2);
    EXPECT_EQ(delegate->verifyPassCode("2468"), MoodSecretCheck::Match);
    EXPECT_EQ(delegate->verifyPassCode("1357"), MoodSecretCheck::Mismatch);

    // The recovery key: the current code first, then a key that Save takes only when not empty.
    driver->tap("kSecretKeyRowSwitch");
    driver->advance(1);
    ASSERT_TRUE(passScreen());
    EXPECT_EQ(passScreen()->titleLabel()->text(), "Password recovery key");
    typeCode("2468");
    driver->advance(2);
    ASSERT_TRUE(alert());
    noteAlert();
    auto save = [&] {
        for (const auto& action : alert()->actions())
            if (action->title() == "Save") return action;
        return std::shared_ptr<ui::AlertAction>();
    }();
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->isEnabled());
    driver->tap("recoveryKeyField");
    driver->type("blue heron 42");
    EXPECT_TRUE(save->isEnabled());
    driver->advance(0.5);  // the box has moved above the keys
    driver->tap("Save");
    driver->advance(1);
    EXPECT_TRUE(std::dynamic_pointer_cast<CVSwitch>(driver->find("kSecretKeyRowSwitch"))->isOn());
    EXPECT_EQ(delegate->verifySecretKey("blue heron 42"), MoodSecretCheck::Match);
    closeSettings();

    // Five wrong codes bring the prompt; a key in other case is refused.
    backgroundAndBack();
    driver->tap("mapTab");
    driver->advance(1);
    for (int i = 0; i < 5; ++i) wrongCode();
    ASSERT_TRUE(alert());
    noteAlert();
    alert()->textFields().front()->setText("Blue heron 42");
    driver->tap("Done");
    driver->advance(1);
    ASSERT_TRUE(alert());
    noteAlert();
    EXPECT_EQ(alert()->message(), "You entered the wrong password recovery key");
    driver->tap("OK");
    driver->advance(1);
    // Five more, each after its wait; the right key then sets a new code.
    for (int i = 0; i < 5; ++i) {
        driver->advance(MoodPassCodeAttempts::kLongestDelay);
        wrongCode();
    }
    ASSERT_TRUE(alert());
    noteAlert();
    alert()->textFields().front()->setText("blue heron 42");
    driver->tap("Done");
    driver->advance(1.5);
    EXPECT_EQ(passScreen()->changeCodeStage(), 1);
    typeCode("8080");
    driver->advance(1.5);
    typeCode("8080");
    driver->advance(2);
    EXPECT_FALSE(passScreen());
    EXPECT_TRUE(delegate->passCodeUnlocked());
    EXPECT_EQ(delegate->verifyPassCode("8080"), MoodSecretCheck::Match);
    EXPECT_EQ(delegate->verifyPassCode("2468"), MoodSecretCheck::Mismatch);
    for (const std::string& shown : alertTexts)
        for (const char* code : {"1357", "2468", "8080"}) EXPECT_EQ(shown.find(code), std::string::npos) << shown;

    // Disable: the current code, then nothing of the passcode is left.
    openPassSettings();
    settings = settingsScreen();
    driver->tap("kDisablePasscodeRow");
    driver->advance(1);
    typeCode("8080");
    driver->advance(2);
    EXPECT_EQ(settings->settingsArray(), std::vector<std::string>{"kEnablePasscodeRow"});
    for (const char* account : {"Tarvessa", "SecretKey", MoodPassCodeAttempts::kAccount})
        EXPECT_FALSE(keychainHas(account)) << account;
    bool granted = false, withoutPrompt = false;
    MoodPassInputViewController::requestPassCodeFromViewController(
        delegate->navigationController(), false, [&](bool g, bool w) { granted = g, withoutPrompt = w; }, {});
    EXPECT_TRUE(granted && withoutPrompt);

    // No secret in the clear: no file under the data root, no logged line (hash fields aside).
    std::vector<std::string> files;
    std::function<void(const std::string&)> walk = [&](const std::string& folder) {
        for (const std::string& name : foundation::contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
            const std::string path = folder + "/" + name;
            if (foundation::isDirectory(path)) walk(path);
            else files.push_back(path);
        }
    };
    walk(root.path());
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        const std::string contents = testsupport::withoutHashFields(foundation::stringWithContentsOfFile(path).value_or(""));
        for (const char* secret : {"1357", "2468", "8080", "heron"})
            EXPECT_EQ(contents.find(secret), std::string::npos) << path << " holds " << secret;
    }
    for (const std::string& line : logLines)
        for (const char* secret : {"1357", "2468", "8080", "heron"})
            EXPECT_EQ(testsupport::withoutHashFields(line).find(secret), std::string::npos) << line;
}

// With Help open at the background entry the tab stays, so the lock goes over it unless that tab is Capture.
TEST_F(LockMainRoadTest, HelpOpenAtTheBackgroundLocksAnyTabButCapture) {
    launchDiary();
    ASSERT_TRUE(delegate->setPassCode("1357"));
    delegate->setPassCodeUnlocked(true);
    driver->tap("helpButton");
    driver->advance(1);
    backgroundAndBack();
    EXPECT_FALSE(delegate->passcodeInputNavigationControllerDisplayed()) << "Capture is never locked";
    driver->tap("helpBack");
    driver->advance(1);

    delegate->setPassCodeUnlocked(true);
    driver->tap("historyTab");
    driver->advance(1.5);
    driver->tap("helpButton");
    driver->advance(1);
    ASSERT_TRUE(delegate->navigationController()->presentedViewController());
    backgroundAndBack();
    ASSERT_TRUE(delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(delegate->passcodeInputNavigationControllerDisplayed());
    typeCode("1357");
    driver->advance(1);
    EXPECT_FALSE(delegate->passcodeInputNavigationControllerDisplayed());
    auto shown = delegate->navigationController()->presentedViewController();
    ASSERT_TRUE(shown) << "Help is still there under the lock";
    EXPECT_FALSE(shown->view()->isHidden());
    EXPECT_TRUE(driver->findIfAny("helpBack"));
}

// ---- screenshots: stages, the wait, preparing, the settings with and without a code ----

class LockScreenshotTest : public LockFixture, public testing::WithParamInterface<const char*> {};

TEST_P(LockScreenshotTest, StagesWaitPreparingAndSettings) {
    const std::string profile = GetParam();
    launchDiary(foundation::ManualClock::kDefaultStart, profile);
    const double width = ui::Screen::main().bounds().width();
    const double height = ui::Screen::main().bounds().height();

    driver->tap("settingsButton");
    driver->advance(1);
    driver->tap("kLockRow");
    driver->advance(1);
    shoot(profile + "-settings-none");
    driver->tap("kEnablePasscodeRow");
    driver->advance(1);
    auto screen = passScreen();
    ASSERT_TRUE(screen);
    typeCode("13");
    shoot(profile + "-stage1");
    // Dots at the field's positions, the field centred in its third, the pad above the bottom.
    const auto field = screen->anewPassInputView();
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(field->viewsOn()[i]->center().x, field->xPosition()[i]);
    EXPECT_DOUBLE_EQ(field->frame().origin.x - width, (width - field->frame().width()) / 2);
    const bool tall = profile == "iphone12pro";
    EXPECT_DOUBLE_EQ(screen->keyboardView()->frame().origin.y, height - (tall ? 254 : 220));
    if (tall) EXPECT_DOUBLE_EQ(screen->contentView()->frame().origin.y, 230);
    else EXPECT_DOUBLE_EQ(screen->contentView()->frame().origin.y, 150);
    typeCode("57");
    driver->advance(1.5);
    typeCode("1357");
    driver->advance(2);
    shoot(profile + "-settings-code");
    driver->tap("passSettingsDone");
    driver->advance(1);
    driver->tap("settingsClose");
    driver->advance(1);

    delegate->setPassCodeUnlocked(false);
    driver->tap("mapTab");
    driver->advance(1);
    typeCode("13");
    shoot(profile + "-stage0");
    driver->tap("passDelete");
    driver->tap("passDelete");
    for (int i = 0; i < 5; ++i) wrongCode();
    shoot(profile + "-wait");
    EXPECT_EQ(currentLabel(), "Try again in 1:00");
    driver->tap("passCancel");
    driver->advance(1);

    // Preparing: a biometric prompt pending.
    auto fake = std::make_shared<services::FakeBiometricAuthentication>();
    fake->setAvailable(true);
    services::BiometricAuthentication::setShared(fake);
    MoodBiometricAuthenticationFacade facade;
    facade.enableBiometricForThisApp();
    facade.saveIsAuthenticationEnabled(true, MoodBiometricAuthenticationFacade::kPasscodeFeature);
    driver->advance(MoodPassCodeAttempts::kLongestDelay);
    driver->tap("mapTab");
    driver->advance(1);
    EXPECT_EQ(fake->pendingCount(), 1u);
    EXPECT_TRUE(passScreen()->keyboardView()->isHidden());
    shoot(profile + "-preparing");
    fake->answer(false, foundation::Error(services::kBiometricErrorDomain, services::BiometricUserCancel));
    driver->advance(1);
    EXPECT_FALSE(passScreen()->keyboardView()->isHidden());
    services::BiometricAuthentication::setShared(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Phones, LockScreenshotTest, testing::Values("iphone12pro", "iphonese"));

}  // namespace
}  // namespace locktest
