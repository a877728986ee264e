/*
 * Checks the wait that follows wrong passcodes, first as plain values and then through the app
 * delegate. The value tests give counts and times straight to MoodPassCodeAttempts and look at the
 * delay, what is left of it, the text record and the displayed form. The delegate tests run the
 * same rules over a fake keychain and a clock moved by hand, so a counted check can be followed
 * into the stored record and back.
 */
#include "app/core/MoodPassCodeAttempts.h"

#include <gtest/gtest.h>

#include "platform/services/Keychain.h"
#include "tests/support/AppDelegateFixture.h"

namespace {

using foundation::Date;

TEST(MoodPassCodeAttemptsTest, TheWaitGrowsFromTheFifthWrongCodeUpToAnHour) {
    // From the fifth code on the wait is 60 doubled n - 5 times: n = 10 gives 60 * 32 = 1920, and
    // n = 11 would give 3840 but is cut to 3600.
    const double expected[] = {0, 0, 0, 0, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (long long n = 1; n <= 12; ++n)
        EXPECT_EQ(MoodPassCodeAttempts::delayAfter(n), expected[n - 1]) << n;
    EXPECT_EQ(MoodPassCodeAttempts::delayAfter(0), 0);
    // The largest count must still land on the cap, so the doubling may not run on with the count.
    EXPECT_EQ(MoodPassCodeAttempts::delayAfter(MoodPassCodeAttempts::kMaxCount), 3600);
}

TEST(MoodPassCodeAttemptsTest, WhatIsLeftNeverGrowsWhenTheClockIsSetBack) {
    const MoodPassCodeAttempts five{5, 1000};
    struct Case {
        double now;
        double left;
    };
    // The wait of 60 ends at 1060. A clock before the stored 1000 gives the full 60 and no more,
    // however far back it is set.
    for (const Case& c : {Case{1000, 60}, Case{1030, 30}, Case{1059.5, 0.5}, Case{1060, 0}, Case{5000, 0},
                          Case{999, 60}, Case{-1e9, 60}}) {
        EXPECT_EQ(five.remaining(Date::fromReferenceInterval(c.now)), c.left) << c.now;
    }
    EXPECT_EQ((MoodPassCodeAttempts{4, 1000}).remaining(Date::fromReferenceInterval(1000)), 0);
    EXPECT_EQ((MoodPassCodeAttempts{6, 1000}).remaining(Date::fromReferenceInterval(1010)), 110);
}

TEST(MoodPassCodeAttemptsTest, RecordsReadBackAndDamagedOnesAreRefused) {
    const MoodPassCodeAttempts attempts{7, 787654321.5};
    EXPECT_EQ(attempts.record(), "7$787654321.500");
    EXPECT_EQ(MoodPassCodeAttempts::parse(attempts.record()), attempts);
    EXPECT_EQ(MoodPassCodeAttempts::parse("5$788000000"), (MoodPassCodeAttempts{5, 788000000}));
    // Number parsers such as strtod accept "nan", "inf" and leading spaces, so these need refusing
    // as much as missing, extra or negative parts do.
    for (const char* damaged : {"", "5", "$", "5$", "$100", "-1$100", "x$100", "5$abc", "5$100$1", "5$nan", "5$inf",
                                "99999999999$1", " 5$100", "5$100 "})
        EXPECT_FALSE(MoodPassCodeAttempts::parse(damaged).has_value()) << damaged;
}

TEST(MoodPassCodeAttemptsTest, TheWaitIsShownAsMinutesAndSecondsRoundedUp) {
    EXPECT_EQ(MoodPassCodeAttempts::formatRemaining(60), "1:00");
    // Rounding up comes before the split into minutes: 59.2 becomes 60 and shows as 1:00, not
    // 0:60.
    EXPECT_EQ(MoodPassCodeAttempts::formatRemaining(59.2), "1:00");
    EXPECT_EQ(MoodPassCodeAttempts::formatRemaining(30), "0:30");
    EXPECT_EQ(MoodPassCodeAttempts::formatRemaining(0.01), "0:01");
    EXPECT_EQ(MoodPassCodeAttempts::formatRemaining(3600), "60:00");
    EXPECT_EQ(MoodPassCodeAttempts::formatRemaining(0), "0:00");
}

class PassCodeAttemptsDelegateTest : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        manualTime = std::make_unique<testsupport::ManualTime>();
        services::setDefaultKeychain(keychain);
    }
    void TearDown() override {
        // Takes the fake out of the default slot, so that it does not serve the tests that follow.
        services::setDefaultKeychain(nullptr);
        manualTime.reset();
        AppDelegateFixture::TearDown();
    }
    testsupport::ManualTime& time() { return *manualTime; }
    std::optional<std::string> stored() { return keychain->read("Tarvessa", "PassCodeAttempts"); }

    std::unique_ptr<testsupport::ManualTime> manualTime;
    std::shared_ptr<services::FakeKeychain> keychain = std::make_shared<services::FakeKeychain>();
};

TEST_F(PassCodeAttemptsDelegateTest, EachCheckIsCountedInTheKeychainAndAStoredCodeClearsIt) {
    ASSERT_TRUE(delegate->setPassCode("1357"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(delegate->notePassCodeAttempt());
    EXPECT_EQ(delegate->passCodeAttempts().count, 5);
    EXPECT_EQ(delegate->passCodeDelayRemaining(), 60);
    time().advance(30);
    EXPECT_EQ(delegate->passCodeDelayRemaining(), 30);
    // The record keeps the moment of the last attempt, now 30 seconds ago; asking for the
    // remaining wait has not moved it.
    EXPECT_EQ(stored(), (MoodPassCodeAttempts{5, time().now().timeIntervalSinceReferenceDate() - 30}).record());

    ASSERT_TRUE(delegate->setPassCode("2468"));  // a new code starts afresh
    EXPECT_FALSE(stored());
    ASSERT_TRUE(delegate->notePassCodeAttempt());
    ASSERT_TRUE(delegate->setPassCode(std::nullopt));  // so does removing it
    EXPECT_FALSE(stored());
}

TEST_F(PassCodeAttemptsDelegateTest, ADamagedRecordCountsAsTheFifthFailureNowAndRunsOut) {
    ASSERT_TRUE(keychain->store({"Tarvessa", "PassCodeAttempts", "Tarvessa", "garbage"}));
    EXPECT_EQ(delegate->passCodeAttempts().count, 5);
    EXPECT_EQ(delegate->passCodeDelayRemaining(), 60);
    time().advance(60);
    EXPECT_EQ(delegate->passCodeDelayRemaining(), 0);  // stored as a sound record, so it does not restart
}

TEST_F(PassCodeAttemptsDelegateTest, ACountThatCannotBeStoredAllowsNoCheck) {
    keychain->setWritesFail(true);
    EXPECT_FALSE(delegate->notePassCodeAttempt());
    keychain->setWritesFail(false);
    keychain->setDamaged(true);
    EXPECT_FALSE(delegate->notePassCodeAttempt());
    // An unreadable keychain gives a count of 0, unlike an unreadable record, which counts as 5;
    // the refusal above is what stops the check here.
    EXPECT_EQ(delegate->passCodeAttempts().count, 0);
}

}  // namespace
