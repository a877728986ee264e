#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"

namespace services {

inline constexpr const char* kBiometricErrorDomain = "BiometricErrorDomain";

// The platform's own failure codes, passed through to callers unchanged.
enum BiometricErrorCode : long long {
    BiometricAuthenticationFailed = -1,
    BiometricUserCancel = -2,
    BiometricNotAvailable = -6,
    BiometricLockout = -8,
};

// A fingerprint or face check of the device's owner. The desktop has none: it is never available and a
// request fails with BiometricNotAvailable. Process-wide (shared(), setShared() for tests); requests start
// on any thread and reply on a queue of the service's own, never the caller's.
class BiometricAuthentication {
public:
    using Reply = std::function<void(bool success, const foundation::Error& error)>;

    virtual ~BiometricAuthentication() = default;
    // Whether a check can be made now (a reader present and enrolled).
    virtual bool canEvaluatePolicy(foundation::Error* error = nullptr) = 0;
    // Shows the platform's prompt with the reason; an empty fallback title offers no fallback button.
    virtual void evaluatePolicy(const std::string& reason, const std::string& fallbackTitle, Reply reply) = 0;

    static std::shared_ptr<BiometricAuthentication> shared();
    // Null restores the desktop's.
    static void setShared(std::shared_ptr<BiometricAuthentication> service);
};

// The desktop: nothing to check with.
class UnavailableBiometricAuthentication : public BiometricAuthentication {
public:
    bool canEvaluatePolicy(foundation::Error* error = nullptr) override;
    void evaluatePolicy(const std::string& reason, const std::string& fallbackTitle, Reply reply) override;

private:
    std::shared_ptr<foundation::Queue> queue_ = foundation::Queue::makeSerial("biometric-reply");
};

// For tests: available or not as told; a request waits until the test answers it, and the reply then runs
// on the fake's own serial queue (answer() waits for it, so the test sees its effects).
class FakeBiometricAuthentication : public BiometricAuthentication {
public:
    bool canEvaluatePolicy(foundation::Error* error = nullptr) override;
    void evaluatePolicy(const std::string& reason, const std::string& fallbackTitle, Reply reply) override;

    void setAvailable(bool available);
    std::size_t pendingCount() const;
    std::string lastReason() const;
    std::string lastFallbackTitle() const;
    int requestCount() const;
    // Answers the oldest waiting request; false when none waits.
    bool answer(bool success, const foundation::Error& error = {});
    // Called on the reply queue just before the reply, so a test can look at state there.
    void setBeforeReply(std::function<void()> hook);
    const std::shared_ptr<foundation::Queue>& replyQueue() const { return queue_; }

private:
    mutable std::mutex mutex_;
    bool available_ = false;
    std::deque<Reply> pending_;
    std::string lastReason_;
    std::string lastFallbackTitle_;
    int requestCount_ = 0;
    std::function<void()> beforeReply_;
    std::shared_ptr<foundation::Queue> queue_ = foundation::Queue::makeSerial("fake-biometric-reply");
};

}  // namespace services
