/*
 * Keeps a process-wide tracking permission and the scripted answer to it behind one mutex. The
 * first request made while the status is not determined copies the answer into it; later ones
 * report the standing status until setStatus() or reset() changes it.
 */
#include "platform/services/TrackingAuthorization.h"

#include <mutex>

#include "platform/foundation/Queue.h"

namespace services {

namespace {

std::mutex mutex;
TrackingAuthorizationStatus status = TrackingAuthorizationStatus::NotDetermined;
TrackingAuthorizationStatus answer = TrackingAuthorizationStatus::Denied;

}  // namespace

TrackingAuthorizationStatus TrackingAuthorization::trackingAuthorizationStatus() {
    std::lock_guard lock(mutex);
    return status;
}

void TrackingAuthorization::requestTrackingAuthorization(std::function<void(TrackingAuthorizationStatus)> completion) {
    TrackingAuthorizationStatus result;
    {
        std::lock_guard lock(mutex);
        if (status == TrackingAuthorizationStatus::NotDetermined) status = answer;
        result = status;
    }
    // Queued after the lock is released, so the completion may call back into this class. It
    // carries a copy, so a reset() before it runs does not change what it reports.
    if (completion) foundation::Queue::main()->async([completion, result] { completion(result); });
}

void TrackingAuthorization::setAnswer(TrackingAuthorizationStatus newAnswer) {
    std::lock_guard lock(mutex);
    answer = newAnswer;
}

void TrackingAuthorization::setStatus(TrackingAuthorizationStatus newStatus) {
    std::lock_guard lock(mutex);
    status = newStatus;
}

void TrackingAuthorization::reset() {
    std::lock_guard lock(mutex);
    status = TrackingAuthorizationStatus::NotDetermined;
    answer = TrackingAuthorizationStatus::Denied;
}

}  // namespace services
