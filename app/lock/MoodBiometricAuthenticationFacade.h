#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/services/BiometricAuthentication.h"

// The fingerprint and face check of the lock over services::BiometricAuthentication::shared(): an app-wide
// switch and a flag per protected feature in the standard settings store, a request that reports on the
// main thread, and one process-wide flag that says a prompt is on screen. Make one for each use.
class MoodBiometricAuthenticationFacade {
public:
    using SuccessBlock = std::function<void()>;
    using FailureBlock = std::function<void(const foundation::Error&)>;

    static constexpr const char* kEnabledForThisAppKey = "TouchIDEnabledForThisAppKey";
    static constexpr const char* kFeaturesDictionaryKey = "CTFeaturesDictionaryKey";
    // The one protected feature: the passcode screen's shortcut.
    static constexpr const char* kPasscodeFeature = "PasscodeEnabled";
    static constexpr const char* kErrorDomain = "CTBiometricsAuthenticationDomain";
    static constexpr long long kUnavailableCode = 1000;

    // Stores an explicit false for the app-wide switch when none (or false) is stored.
    MoodBiometricAuthenticationFacade();

    bool isIOS8OrGreater() const;
    bool isPassByBiometricsAvailable() const;
    bool isAuthenticationAvailable() const;

    bool biometricEnabledForThisAppExists() const;
    bool biometricEnabledForThisApp() const;
    void setBiometricForThisAppEnabled(bool enabled);
    void enableBiometricForThisApp() { setBiometricForThisAppEnabled(true); }
    void disableBiometricForThisApp() { setBiometricForThisAppEnabled(false); }

    bool loadIsAuthenticationEnabledForFeature(const std::string& feature) const;
    void saveIsAuthenticationEnabled(bool enabled, const std::string& feature);
    bool isAuthenticationEnabledForFeature(const std::string& feature) const;

    // Available: stores the feature's flag and calls success; else failure with the unavailability error.
    // Both at once, on the caller's thread.
    void enableAuthenticationForFeature(const std::string& feature, SuccessBlock success, FailureBlock failure);
    // False, calling nothing, while a prompt is on screen. Otherwise true after one of: the prompt (the
    // feature enabled and biometrics available), or at once the unavailability error (unavailable, or the
    // feature not enabled: nothing would protect it, so it is not let through unchecked).
    bool authenticateForAccessToFeature(const std::string& feature, const std::string& reason, SuccessBlock success,
                                        FailureBlock failure);
    // The prompt: the flag is cleared on the service's reply queue, then the block runs on the main thread
    // before the reply returns. The platform's own errors are passed through.
    void displayBiometricInputRequestWithReason(const std::string& reason, SuccessBlock success, FailureBlock failure);

    static foundation::Error authenticationUnavailabilityError();
    static bool isBiometricInputRequestDisplayed();

private:
    std::shared_ptr<services::BiometricAuthentication> authenticationContext_;
    static std::atomic<bool> requestDisplayed_;
};
