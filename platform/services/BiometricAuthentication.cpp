/*
 * Keeps one biometric service for the whole process in a mutex-guarded slot and implements the two
 * kinds that can fill it. One refuses each check and request; the other stores requests until a
 * test answers them. Both run replies as blocks on their own queue, so a caller never gets its
 * reply from inside evaluatePolicy.
 */
#include "platform/services/BiometricAuthentication.h"

#include <utility>

namespace services {

namespace {

foundation::Error notAvailable() {
    return foundation::Error(kBiometricErrorDomain, BiometricNotAvailable, "Biometry is not available");
}

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hold sharedMutex() while touching the returned reference; the slot has no lock of its own.
std::shared_ptr<BiometricAuthentication>& sharedSlot() {
    static std::shared_ptr<BiometricAuthentication> service;
    return service;
}

}  // namespace

std::shared_ptr<BiometricAuthentication> BiometricAuthentication::shared() {
    std::lock_guard lock(sharedMutex());
    // Fills an empty slot, whether on first use or after setShared(nullptr), so null restores the
    // default at the next call.
    if (!sharedSlot()) sharedSlot() = std::make_shared<UnavailableBiometricAuthentication>();
    return sharedSlot();
}

void BiometricAuthentication::setShared(std::shared_ptr<BiometricAuthentication> service) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(service);
}

bool UnavailableBiometricAuthentication::canEvaluatePolicy(foundation::Error* error) {
    if (error) *error = notAvailable();
    return false;
}

void UnavailableBiometricAuthentication::evaluatePolicy(const std::string&, const std::string&, Reply reply) {
    // The block owns the reply and captures no pointer to the service, so it touches no member
    // when it runs.
    queue_->async([reply = std::move(reply)] {
        if (reply) reply(false, notAvailable());
    });
}

bool FakeBiometricAuthentication::canEvaluatePolicy(foundation::Error* error) {
    std::lock_guard lock(mutex_);
    if (!available_ && error) *error = notAvailable();
    return available_;
}

void FakeBiometricAuthentication::evaluatePolicy(const std::string& reason, const std::string& fallbackTitle,
                                                 Reply reply) {
    std::lock_guard lock(mutex_);
    lastReason_ = reason;
    lastFallbackTitle_ = fallbackTitle;
    ++requestCount_;
    // Queued even while available_ is false or the reply is empty, so it counts in pendingCount();
    // answer() tests for an empty reply.
    pending_.push_back(std::move(reply));
}

void FakeBiometricAuthentication::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

std::size_t FakeBiometricAuthentication::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::string FakeBiometricAuthentication::lastReason() const {
    std::lock_guard lock(mutex_);
    return lastReason_;
}

std::string FakeBiometricAuthentication::lastFallbackTitle() const {
    std::lock_guard lock(mutex_);
    return lastFallbackTitle_;
}

int FakeBiometricAuthentication::requestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

void FakeBiometricAuthentication::setBeforeReply(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeReply_ = std::move(hook);
}

bool FakeBiometricAuthentication::answer(bool success, const foundation::Error& error) {
    Reply reply;
    std::function<void()> hook;
    {
        // The reply and hook leave under the lock but run after its release, because either may
        // call lastReason() or evaluatePolicy(), which lock the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return false;
        reply = std::move(pending_.front());
        pending_.pop_front();
        hook = beforeReply_;
    }
    // The reply comes from the service's queue, as the platform's does; the test waits for it.
    queue_->sync([&] {
        if (hook) hook();
        if (reply) reply(success, error);
    });
    return true;
}

}  // namespace services
