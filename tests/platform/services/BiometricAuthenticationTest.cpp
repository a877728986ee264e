/*
 * Checks the service the desktop gives, which refuses with an error, and a fake that holds
 * requests until a test answers them. Results of evaluatePolicy come only through the reply
 * closure. The desktop's reply is awaited across threads with a condition variable; the fake's
 * replies are read as soon as answer returns.
 */
#include "platform/services/BiometricAuthentication.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace services;

TEST(BiometricAuthenticationTest, TheDesktopHasNoneAndRepliesOnItsOwnQueue) {
    BiometricAuthentication::setShared(nullptr);
    auto service = BiometricAuthentication::shared();
    foundation::Error error;
    EXPECT_FALSE(service->canEvaluatePolicy(&error));
    EXPECT_EQ(error.code, BiometricNotAvailable);

    std::mutex mutex;
    std::condition_variable replied;
    // Each starts at the opposite of what is expected, so a value the reply failed to set would
    // show.
    bool done = false, success = true, onMain = true;
    long long code = 0;
    service->evaluatePolicy("Unlock the diary", "", [&](bool ok, const foundation::Error& e) {
        std::lock_guard lock(mutex);
        success = ok;
        code = e.code;
        onMain = foundation::Queue::main()->isCurrent();
        done = true;
        // Notified with the lock held, so the waiting test cannot go on and destroy the condition
        // variable during the call.
        replied.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(replied.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    EXPECT_FALSE(success);
    EXPECT_EQ(code, BiometricNotAvailable);
    EXPECT_FALSE(onMain);
}

TEST(BiometricAuthenticationTest, TheFakeHoldsEachRequestUntilAnswered) {
    FakeBiometricAuthentication fake;
    EXPECT_FALSE(fake.canEvaluatePolicy());
    fake.setAvailable(true);
    EXPECT_TRUE(fake.canEvaluatePolicy());

    std::vector<std::pair<bool, long long>> replies;
    bool onReplyQueue = false;
    fake.evaluatePolicy("first", "", [&](bool ok, const foundation::Error& e) {
        onReplyQueue = fake.replyQueue()->isCurrent();
        replies.emplace_back(ok, e.code);
    });
    fake.evaluatePolicy("second", "x", [&](bool ok, const foundation::Error& e) { replies.emplace_back(ok, e.code); });
    EXPECT_EQ(fake.pendingCount(), 2u);
    EXPECT_EQ(fake.lastReason(), "second");
    EXPECT_TRUE(replies.empty());

    ASSERT_TRUE(fake.answer(false, foundation::Error(kBiometricErrorDomain, BiometricUserCancel)));
    ASSERT_TRUE(fake.answer(true));
    // Each answer settles one request, so the third finds none pending.
    EXPECT_FALSE(fake.answer(true));
    EXPECT_TRUE(onReplyQueue);
    EXPECT_EQ(replies, (std::vector<std::pair<bool, long long>>{{false, BiometricUserCancel}, {true, 0}}));
}

}  // namespace
