/*
 * Tests the process-wide clients for tracking permission, event logs, the rating prompt, service
 * keys and social sign-in links. They are shared objects whose state outlives a test, so the
 * fixture resets them after each one and gives the settings a temporary data root. Callbacks are
 * checked before and after the run loop is pumped, which shows that they are not called inline.
 * Rules that count days are driven by advancing a manual clock.
 */
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/LocalEventLog.h"
#include "platform/services/RatingPrompt.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/TrackingAuthorization.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

using services::TrackingAuthorization;
using services::TrackingAuthorizationStatus;

namespace {

class ServiceClientsTest : public ::testing::Test {
protected:
    // Drops the loaded settings object so that the next use opens one anew. It does not erase
    // stored values: the rating test relies on them surviving this very call.
    void SetUp() override { foundation::UserDefaults::resetStandard(); }
    // Runs while root still exists, since members are destroyed only after TearDown.
    void TearDown() override {
        TrackingAuthorization::reset();
        services::Analytics::shared().reset();
        services::CrashReporting::shared().reset();
        services::SocialNetworkClient::shared().reset();
        services::RatingPrompt::shared().resetRequests();
        foundation::UserDefaults::resetStandard();
    }
    testsupport::TempDataRoot root;
    testsupport::ManualTime time;
};

TEST_F(ServiceClientsTest, TrackingRequestDecidesOnceAndAnswersOnTheMainQueue) {
    EXPECT_EQ(TrackingAuthorization::trackingAuthorizationStatus(), TrackingAuthorizationStatus::NotDetermined);
    // Pins the raw value, so reordering the enumerators would fail here.
    EXPECT_EQ(static_cast<int>(TrackingAuthorizationStatus::Authorized), 3);
    TrackingAuthorization::setAnswer(TrackingAuthorizationStatus::Authorized);
    std::vector<TrackingAuthorizationStatus> answers;
    auto record = [&](TrackingAuthorizationStatus status) { answers.push_back(status); };
    TrackingAuthorization::requestTrackingAuthorization(record);
    // The request has been made but the run loop has not run, so the answer must still be pending.
    EXPECT_TRUE(answers.empty());
    foundation::RunLoop::runUntilIdle();
    // The answer changes after the first decision. The second request must still report
    // Authorized, because a decision once made is kept.
    TrackingAuthorization::setAnswer(TrackingAuthorizationStatus::Denied);
    TrackingAuthorization::requestTrackingAuthorization(record);
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(answers, (std::vector{TrackingAuthorizationStatus::Authorized, TrackingAuthorizationStatus::Authorized}));

    // Forgets the decision, so the next request is decided afresh.
    TrackingAuthorization::reset();
    TrackingAuthorization::requestTrackingAuthorization(record);
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(answers.back(), TrackingAuthorizationStatus::Denied);  // the desktop declines by default
}

TEST_F(ServiceClientsTest, ReportingClientsKeepEventsOnlyOnceConfigured) {
    auto& analytics = services::Analytics::shared();
    // Logged before configure, so it is dropped and not held back for later. That is why the count
    // below is one and not two.
    analytics.logEvent("early");
    analytics.configure();
    foundation::Dictionary parameters;
    parameters["level"] = foundation::Value(3);
    analytics.logEvent("record", parameters);
    ASSERT_EQ(analytics.events().size(), 1u);
    EXPECT_EQ(analytics.events()[0].name, "record");
    EXPECT_EQ(analytics.events()[0].parameters.get("level"), foundation::Value(3));
    // Events are stamped from the manual clock, which stands still here, so the dates are equal.
    EXPECT_EQ(analytics.events()[0].date, time.now());
    // Two separate services.
    EXPECT_FALSE(services::CrashReporting::shared().isConfigured());
    EXPECT_TRUE(services::CrashReporting::shared().events().empty());

    // With the "record" event already held, this offers six more than the limit, and the log must
    // stay at the limit.
    for (std::size_t i = 0; i < services::LocalEventLog::kMaximumEvents + 5; ++i) analytics.logEvent("many");
    EXPECT_EQ(analytics.events().size(), services::LocalEventLog::kMaximumEvents);
}

TEST_F(ServiceClientsTest, RatingPromptAsksOnlyWhenAllowedAndTheRuleIsMet) {
    auto& prompt = services::RatingPrompt::shared();
    // Both counts reach their thresholds here. The launches pass false, so they may count but not
    // ask; the significant events may ask, and only the time since first use holds them back.
    for (int i = 0; i < services::RatingPrompt::kUsesUntilPrompt; ++i) prompt.appLaunched(false);
    for (int i = 0; i < services::RatingPrompt::kSignificantEventsUntilPrompt; ++i) {
        prompt.userDidSignificantEvent(true);
    }
    EXPECT_TRUE(prompt.requests().empty());  // too soon after the first use
    // The rule is in days and the clock in seconds: 86400 seconds to a day.
    time.advance(services::RatingPrompt::kDaysUntilPrompt * 86400.0);
    ASSERT_TRUE(prompt.ratingConditionsHaveBeenMet());
    // All conditions are met, so the false argument alone stops the prompt. The next call passes
    // true and gets it.
    prompt.appEnteredForeground(false);
    EXPECT_TRUE(prompt.requests().empty());  // not allowed at this moment
    prompt.userDidSignificantEvent(true);
    EXPECT_EQ(prompt.requests(), std::vector<foundation::Date>{time.now()});
    prompt.userDidSignificantEvent(true);
    // The clock has not moved since the first request, so the interval between prompts blocks a
    // second one.
    EXPECT_EQ(prompt.requests().size(), 1u);  // not again so soon

    // The counts are settings, so they carry over to the next launch; they stop at the rule's numbers, so
    // later launches change no setting.
    foundation::UserDefaults::resetStandard();
    EXPECT_EQ(prompt.uses(), services::RatingPrompt::kUsesUntilPrompt);
    // Two more events were reported after the threshold was reached, yet the stored count has not
    // gone past it.
    EXPECT_EQ(prompt.significantEvents(), services::RatingPrompt::kSignificantEventsUntilPrompt);
    // Once the interval has passed, one more allowed event is enough, because the stored counts
    // still satisfy the rule.
    time.advance(services::RatingPrompt::kDaysBetweenPrompts * 86400.0);
    prompt.userDidSignificantEvent(true);
    EXPECT_EQ(prompt.requests().size(), 2u);
}

TEST_F(ServiceClientsTest, KeysComeFromTheSettingsAndAreEmptyByDefault) {
    EXPECT_EQ(services::ServiceSettings::placeSearchAPIKey(), "");
    EXPECT_EQ(services::ServiceSettings::dropboxAppKey(), "");
    auto defaults = foundation::UserDefaults::standard();
    defaults->setObject(services::kPlaceSearchAPIKeySetting, foundation::Value("place-key"));
    defaults->setObject(services::kSignInClientIdentifierSetting, foundation::Value("client-id"));
    defaults->setObject(services::kSocialNetworkAppIdentifierSetting, foundation::Value("123"));
    defaults->setObject(services::kDropboxAppKeySetting, foundation::Value("dbkey"));
    // The values set a moment ago are seen at once, so the keys are looked up when asked for.
    EXPECT_EQ(services::ServiceSettings::placeSearchAPIKey(), "place-key");
    EXPECT_EQ(services::ServiceSettings::signInClientIdentifier(), "client-id");
    EXPECT_EQ(services::ServiceSettings::socialNetworkAppIdentifier(), "123");
    EXPECT_EQ(services::ServiceSettings::dropboxAppKey(), "dbkey");
}

TEST_F(ServiceClientsTest, TheSocialNetworkAnswersOnlyItsOwnURLs) {
    auto& social = services::SocialNetworkClient::shared();
    EXPECT_FALSE(social.handleOpenURL("fb://authorize"));  // no identifier configured
    social.configure("");
    EXPECT_FALSE(social.handleOpenURL("fb://authorize#access_token=x"));
    social.configure("123");
    // With identifier "123" the scheme must be exactly "fb123": "fb1234" and "fb12" catch a
    // comparison that looks only at a prefix. The host must be "authorize". A URL that carries
    // error=denied still counts as handled, since handled means recognised and not signed in.
    struct Case {
        const char* url;
        bool handled;
    } cases[] = {
        {"fb123://authorize#access_token=x", true},
        {"fb123://authorize/?error=denied", true},
        {"fb123://other", false},
        {"fb1234://authorize", false},
        {"fb12://authorize", false},
        {"db-key://2/token", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(social.handleOpenURL(c.url), c.handled) << c.url;
}

}  // namespace
