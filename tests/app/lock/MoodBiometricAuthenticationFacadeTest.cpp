/*
 * Checks the biometric gate in front of a protected feature: what the facade keeps in the user
 * defaults, when it refuses without asking the platform, and how the answer to a prompt reaches
 * the caller. A fake service, installed as the shared one around each test, holds a request until
 * the test answers it, so a test goes from enabling to requesting to answering. Whether a prompt
 * is displayed is asked through a static call and holds across facade objects, which is why no
 * request may be left waiting when a test ends.
 */
#include "app/lock/MoodBiometricAuthenticationFacade.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/AppDelegateFixture.h"

namespace {

using Facade = MoodBiometricAuthenticationFacade;
using foundation::UserDefaults;

class MoodBiometricAuthenticationFacadeTest : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        services::BiometricAuthentication::setShared(fake);
    }
    void TearDown() override {
        // answer returns true as long as a request was waiting, so the loop refuses prompts until
        // none is left. This has to happen while the fake is still the shared service.
        while (fake->answer(false)) {
        }
        services::BiometricAuthentication::setShared(nullptr);
        AppDelegateFixture::TearDown();
    }
    // What one request reported.
    struct Outcome {
        // A count and a list instead of two flags, so that a block run twice shows.
        int successes = 0;
        std::vector<foundation::Error> failures;
    };
    // True means that the call was taken, even if it failed at once; false means that another
    // prompt is up and neither block will run. The blocks refer to outcome, so it must live until
    // the answer.
    bool request(Facade& facade, Outcome& outcome) {
        return facade.authenticateForAccessToFeature(
            Facade::kPasscodeFeature, "Unlock the diary", [&outcome] { ++outcome.successes; },
            [&outcome](const foundation::Error& error) { outcome.failures.push_back(error); });
    }

    std::shared_ptr<services::FakeBiometricAuthentication> fake =
        std::make_shared<services::FakeBiometricAuthentication>();
};

TEST_F(MoodBiometricAuthenticationFacadeTest, TheFirstFacadeStoresAnExplicitOffAndSwitchesKeepTheFeatureFlag) {
    EXPECT_FALSE(UserDefaults::standard()->hasObjectForKey(Facade::kEnabledForThisAppKey));
    Facade facade;
    EXPECT_TRUE(facade.biometricEnabledForThisAppExists());
    EXPECT_FALSE(UserDefaults::standard()->boolForKey(Facade::kEnabledForThisAppKey));
    EXPECT_FALSE(facade.biometricEnabledForThisApp());

    // Availability is set first, because enabling a feature without it fails and stores nothing.
    fake->setAvailable(true);
    facade.enableBiometricForThisApp();
    int successes = 0;
    facade.enableAuthenticationForFeature(Facade::kPasscodeFeature, [&] { ++successes; }, {});
    // The success block has run before the call returned, with no answer given to the fake.
    EXPECT_EQ(successes, 1);
    EXPECT_TRUE(facade.isAuthenticationEnabledForFeature(Facade::kPasscodeFeature));
    facade.disableBiometricForThisApp();
    const auto features = UserDefaults::standard()->dictionaryForKey(Facade::kFeaturesDictionaryKey);
    ASSERT_TRUE(features && features->find(Facade::kPasscodeFeature));
    EXPECT_TRUE(features->find(Facade::kPasscodeFeature)->boolOr(false));
    Facade second;  // an explicit true survives a new facade
    second.enableBiometricForThisApp();
    Facade third;
    EXPECT_TRUE(third.biometricEnabledForThisApp());
}

TEST_F(MoodBiometricAuthenticationFacadeTest, UnavailableBiometricsStoreNothingAndFailWithTheDomainError) {
    Facade facade;
    std::vector<foundation::Error> failures;
    facade.enableAuthenticationForFeature(Facade::kPasscodeFeature, [] { ADD_FAILURE(); },
                                          [&](const foundation::Error& e) { failures.push_back(e); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].domain, "CTBiometricsAuthenticationDomain");
    EXPECT_EQ(failures[0].code, 1000);
    // From the default table, not "Tarvi".
    EXPECT_EQ(failures[0].description, "Unlocking by fingerprint or face isn't available on this device");
    EXPECT_FALSE(UserDefaults::standard()->hasObjectForKey(Facade::kFeaturesDictionaryKey));

    Outcome outcome;
    // True here stands for handled, not for unlocked: the failure block has already run and the
    // fake was not asked.
    EXPECT_TRUE(request(facade, outcome));
    EXPECT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(fake->requestCount(), 0);
}

// The feature not enabled: the passcode is not waved through without a check (the caller asks only for an
// enabled one), and no prompt comes.
TEST_F(MoodBiometricAuthenticationFacadeTest, AFeatureNotEnabledFailsWithoutAPromptAndLeavesTheFlag) {
    // Biometrics are available in this test, so the missing feature flag alone causes the failure.
    // It carries the same code, 1000, as an unavailable device.
    fake->setAvailable(true);
    Facade facade;
    Outcome outcome;
    EXPECT_TRUE(request(facade, outcome));
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].code, 1000);
    EXPECT_EQ(fake->requestCount(), 0);
    EXPECT_FALSE(Facade::isBiometricInputRequestDisplayed());
}

TEST_F(MoodBiometricAuthenticationFacadeTest, OnePromptAtATimeTheFlagClearedBeforeTheBlockRunsOnTheMainThread) {
    fake->setAvailable(true);
    Facade first;
    first.saveIsAuthenticationEnabled(true, Facade::kPasscodeFeature);
    Outcome outcome;
    ASSERT_TRUE(request(first, outcome));
    EXPECT_TRUE(Facade::isBiometricInputRequestDisplayed());
    EXPECT_EQ(fake->lastReason(), "Unlock the diary");
    EXPECT_EQ(fake->lastFallbackTitle(), "");

    Facade other;
    Outcome refused;
    // A different object is refused while the first one's prompt is up, so the gate belongs to the
    // class. The last lines of the test check that neither of its blocks ran.
    EXPECT_FALSE(request(other, refused));

    bool flagAtReply = true, blockOnMain = false;
    fake->setBeforeReply([&] { flagAtReply = Facade::isBiometricInputRequestDisplayed(); });
    ASSERT_TRUE(fake->answer(true));
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_FALSE(Facade::isBiometricInputRequestDisplayed());
    EXPECT_TRUE(flagAtReply);  // set until the platform replied

    // The block sees the flag cleared, on the main thread, before the reply handler returns.
    bool flagInBlock = true;
    ASSERT_TRUE(other.authenticateForAccessToFeature(
        Facade::kPasscodeFeature, "again", [&] {
            flagInBlock = Facade::isBiometricInputRequestDisplayed();
            blockOnMain = foundation::Queue::main()->isCurrent();
        },
        {}));
    // Answered from another thread, as the platform does: the main thread must take the block.
    std::thread platform([&] { fake->answer(true); });
    while (!blockOnMain) foundation::RunLoop::runUntilIdle();
    // Joined after the loop: if the answer waits for the main thread to run the block, joining
    // first would leave each thread waiting for the other.
    platform.join();
    EXPECT_FALSE(flagInBlock);
    EXPECT_TRUE(blockOnMain);
    EXPECT_TRUE(refused.failures.empty());
    EXPECT_EQ(refused.successes, 0);
}

TEST_F(MoodBiometricAuthenticationFacadeTest, AFailedPromptPassesThePlatformsOwnError) {
    fake->setAvailable(true);
    Facade facade;
    facade.saveIsAuthenticationEnabled(true, Facade::kPasscodeFeature);
    Outcome outcome;
    ASSERT_TRUE(request(facade, outcome));
    // The platform's error must arrive unchanged, not replaced by the code 1000 that a refusal
    // without a prompt gives.
    ASSERT_TRUE(fake->answer(false, foundation::Error(services::kBiometricErrorDomain, services::BiometricUserCancel)));
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].domain, services::kBiometricErrorDomain);
    EXPECT_EQ(outcome.failures[0].code, services::BiometricUserCancel);
}

}  // namespace
