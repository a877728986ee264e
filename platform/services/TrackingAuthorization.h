#pragma once
#include <functional>

namespace services {

// The phone's values.
enum class TrackingAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// The app-tracking permission. The desktop has no prompt: while not determined, a request takes the scripted
// answer, Denied unless a test says otherwise, since nothing here tracks anyone. Process-wide; main queue.
class TrackingAuthorization {
public:
    static TrackingAuthorizationStatus trackingAuthorizationStatus();
    // Decides when not determined, then calls the completion with the status on the main queue.
    static void requestTrackingAuthorization(std::function<void(TrackingAuthorizationStatus)> completion);

    // For tests.
    static void setAnswer(TrackingAuthorizationStatus answer);
    static void setStatus(TrackingAuthorizationStatus status);
    // Not determined, answer Denied.
    static void reset();
};

}  // namespace services
