/*
 * Decides whether the lock may use biometrics and runs the prompt. Availability comes from the
 * platform service, while consent is kept in the standard settings as one app-wide flag and a
 * dictionary of flags by feature. A request passes the availability and feature checks before the
 * prompt opens; the app-wide flag is not part of them, so a caller that cares about it has to ask
 * for it separately. The atomic prompt flag is shared by all instances, since callers make a new
 * facade for each use.
 */
#include "app/lock/MoodBiometricAuthenticationFacade.h"

#include "app/core/support/MobileUsable.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/UserDefaults.h"

std::atomic<bool> MoodBiometricAuthenticationFacade::requestDisplayed_{false};

namespace {
std::shared_ptr<foundation::UserDefaults> defaults() { return foundation::UserDefaults::standard(); }
}  // namespace

MoodBiometricAuthenticationFacade::MoodBiometricAuthenticationFacade() {
    // On an older system the context stays null, and the null test in
    // isPassByBiometricsAvailable() then makes every availability check answer false.
    if (isIOS8OrGreater()) authenticationContext_ = services::BiometricAuthentication::shared();
    if (!biometricEnabledForThisApp()) disableBiometricForThisApp();
}

bool MoodBiometricAuthenticationFacade::isIOS8OrGreater() const { return !MobileUsable::isIOS7OrLesser(); }

bool MoodBiometricAuthenticationFacade::isPassByBiometricsAvailable() const {
    return authenticationContext_ && authenticationContext_->canEvaluatePolicy();
}

bool MoodBiometricAuthenticationFacade::isAuthenticationAvailable() const {
    return isIOS8OrGreater() && isPassByBiometricsAvailable();
}

bool MoodBiometricAuthenticationFacade::biometricEnabledForThisAppExists() const {
    return defaults()->hasObjectForKey(kEnabledForThisAppKey);
}

// A missing key counts as off. The separate existence check lets a caller tell "not stored" from
// "stored as false".
bool MoodBiometricAuthenticationFacade::biometricEnabledForThisApp() const {
    return biometricEnabledForThisAppExists() && defaults()->boolForKey(kEnabledForThisAppKey);
}

void MoodBiometricAuthenticationFacade::setBiometricForThisAppEnabled(bool enabled) {
    auto store = defaults();
    store->setBool(kEnabledForThisAppKey, enabled);
    // Written through at once instead of waiting for the store's own next save.
    store->synchronize();
}

bool MoodBiometricAuthenticationFacade::loadIsAuthenticationEnabledForFeature(const std::string& feature) const {
    std::optional<foundation::Dictionary> features = defaults()->dictionaryForKey(kFeaturesDictionaryKey);
    if (!features) return false;
    const foundation::Value* found = features->find(feature);
    // An entry that is absent or is not a boolean reads as not enabled.
    return found && found->boolOr(false);
}

void MoodBiometricAuthenticationFacade::saveIsAuthenticationEnabled(bool enabled, const std::string& feature) {
    auto store = defaults();
    // The dictionary is stored as one value, so it is read whole, changed and written back;
    // writing only the new entry would drop the flags of the other features. The first save starts
    // from an empty dictionary.
    foundation::Dictionary features = store->dictionaryForKey(kFeaturesDictionaryKey).value_or(foundation::Dictionary{});
    features.set(feature, foundation::Value(enabled));
    store->setObject(kFeaturesDictionaryKey, foundation::Value(std::move(features)));
    store->synchronize();
}

// The stored flag survives biometrics becoming unavailable: this answers false meanwhile and true
// again later without a new save.
bool MoodBiometricAuthenticationFacade::isAuthenticationEnabledForFeature(const std::string& feature) const {
    return isAuthenticationAvailable() && loadIsAuthenticationEnabledForFeature(feature);
}

void MoodBiometricAuthenticationFacade::enableAuthenticationForFeature(const std::string& feature, SuccessBlock success,
                                                                       FailureBlock failure) {
    if (!isAuthenticationAvailable()) {
        if (failure) failure(authenticationUnavailabilityError());
        return;
    }
    // Skips the write when the flag is already set; success is reported either way.
    if (!loadIsAuthenticationEnabledForFeature(feature)) saveIsAuthenticationEnabled(true, feature);
    if (success) success();
}

bool MoodBiometricAuthenticationFacade::authenticateForAccessToFeature(const std::string& feature,
                                                                       const std::string& reason, SuccessBlock success,
                                                                       FailureBlock failure) {
    // Neither block runs on this path, so the caller must act on the false itself or it would wait
    // for an answer that never comes.
    if (requestDisplayed_.load()) return false;
    if (isAuthenticationAvailable() && loadIsAuthenticationEnabledForFeature(feature)) {
        displayBiometricInputRequestWithReason(reason, std::move(success), std::move(failure));
    } else if (failure) {
        failure(authenticationUnavailabilityError());
    }
    // True means that the request was taken up, not that the user passed; the blocks tell the
    // outcome.
    return true;
}

void MoodBiometricAuthenticationFacade::displayBiometricInputRequestWithReason(const std::string& reason,
                                                                               SuccessBlock success,
                                                                               FailureBlock failure) {
    if (!authenticationContext_) {
        if (failure) failure(authenticationUnavailabilityError());
        return;
    }
    // Raised before the service is asked, so that even a very quick reply clears it after it was
    // set and cannot leave it stuck at true.
    requestDisplayed_.store(true);
    authenticationContext_->evaluatePolicy(
        reason, "", [success = std::move(success), failure = std::move(failure)](bool ok, const foundation::Error& error) {
            // Cleared before the blocks run, so a block that starts another request is not turned
            // away by its own finished prompt.
            requestDisplayed_.store(false);
            // The inner lambda captures by reference, which works because sync returns only after
            // it has run; an asynchronous dispatch would need copies.
            foundation::Queue::main()->sync([&] {
                if (ok) {
                    if (success) success();
                } else if (failure) {
                    failure(error);
                }
            });
        });
}

foundation::Error MoodBiometricAuthenticationFacade::authenticationUnavailabilityError() {
    const std::string text = foundation::Bundle::main()->localizedString(
        "Authentication by Biometrics isn't available", "", "Localizable");
    return foundation::Error(kErrorDomain, kUnavailableCode, text);
}

bool MoodBiometricAuthenticationFacade::isBiometricInputRequestDisplayed() { return requestDisplayed_.load(); }
