/*
 * Keeps the delegate's preferences in the user defaults and its secrets in the keychain, reading
 * the store on each call and caching nothing here. Colours are archived to bytes and fall back to
 * a default. For the passcode and the secret key, callers learn only that one is stored, through a
 * marker, or whether a candidate matches. The wrong-code count is a keychain item of its own:
 * `notePassCodeAttempt` raises it, a stored passcode change clears it, and
 * `passCodeDelayRemaining` derives the wait from it.
 */
#include <algorithm>

#include "app/core/support/MobileUsable.h"
#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ColorArchive.h"
#include "platform/services/Keychain.h"

namespace {

constexpr const char* kLogCategory = "Settings";

std::shared_ptr<foundation::UserDefaults> defaults() { return foundation::UserDefaults::standard(); }

// Writes and synchronizes before returning, so a setter that posts a notification afterwards has
// its new value in place for the observers.
void storeSetting(std::string_view key, foundation::Value value) {
    auto store = defaults();
    store->setObject(key, std::move(value));
    store->synchronize();
}

graphics::Color storedColor(const char* key, const graphics::Color& fallback) {
    std::optional<foundation::Bytes> data = defaults()->dataForKey(key);
    // A colour never chosen is the normal case and gives the default without a log entry.
    if (!data) return fallback;
    foundation::Error error;
    std::optional<graphics::Color> color = graphics::unarchivedColor(*data, &error);
    if (color) return *color;
    // The damaged value stays where it is for the user to overwrite; the default shows meanwhile.
    foundation::logWarning(kLogCategory, std::string(key) + " holds no colour: " + error.localizedDescription());
    return fallback;
}

void storeColor(const char* key, const graphics::Color& color) {
    foundation::Error error;
    std::optional<foundation::Bytes> data = graphics::archivedColor(color, &error);
    // A colour that cannot be archived leaves the earlier stored one in place.
    if (!data) {
        foundation::logError(kLogCategory, std::string(key) + " not stored: " + error.localizedDescription());
        return;
    }
    storeSetting(key, foundation::Value(std::move(*data)));
}

// Whether a secret is stored. An item that cannot be read counts as stored, so a damaged keychain keeps the
// diary locked rather than opening it.
std::optional<std::string> storedSecretMarker(const char* account) {
    foundation::Error error;
    std::optional<std::string> value =
        services::defaultKeychain()->read(MoodAppDelegate::kKeychainService, account, &error);
    if (value) {
        // An empty item means the same as none, matching `storeSecret`, which removes the item for
        // an empty secret.
        if (value->empty()) return std::nullopt;
        return std::string(MoodAppDelegate::kStoredSecretMarker);
    }
    // Only this domain and code together prove that nothing is stored; any other failure goes on
    // to the marker below.
    if (error.domain == services::kKeychainErrorDomain && error.code == services::KeychainItemNotFound)
        return std::nullopt;
    foundation::logError(kLogCategory, std::string("Keychain item ") + account +
                                           " cannot be read: " + error.localizedDescription());
    return std::string(MoodAppDelegate::kStoredSecretMarker);
}

bool storeSecret(const char* account, const std::optional<std::string>& secret) {
    const auto keychain = services::defaultKeychain();
    foundation::Error error;
    // Setting and clearing share this one path: no secret, or an empty one, removes the item, so
    // an empty string is never stored as a passcode.
    bool ok = secret && !secret->empty()
                  ? keychain->storeSecret(MoodAppDelegate::kKeychainService, account, MoodAppDelegate::kKeychainLabel,
                                          *secret, &error)
                  : keychain->remove(MoodAppDelegate::kKeychainService, account, &error);
    if (!ok)
        foundation::logError(kLogCategory, std::string("Keychain item ") + account +
                                               " not changed: " + error.localizedDescription());
    return ok;
}

// Three answers, so that a keychain failure is not taken for a wrong code.
MoodSecretCheck verifySecret(const char* account, const std::string& candidate) {
    foundation::Error error;
    if (services::defaultKeychain()->verifySecret(MoodAppDelegate::kKeychainService, account, candidate, &error))
        return MoodSecretCheck::Match;
    // A refusal without an error is a plain mismatch, and so is a missing item, as there is
    // nothing to match.
    if (error.code == 0 || error.code == services::KeychainItemNotFound) return MoodSecretCheck::Mismatch;
    foundation::logError(kLogCategory, std::string("Keychain item ") + account +
                                           " cannot be compared: " + error.localizedDescription());
    return MoodSecretCheck::CannotCheck;
}

// Logs a failure and also returns it, so that the caller can tell when an attempt went uncounted.
bool storeAttempts(const MoodPassCodeAttempts& attempts) {
    foundation::Error error;
    if (services::defaultKeychain()->store({MoodAppDelegate::kKeychainService, MoodPassCodeAttempts::kAccount,
                                            MoodAppDelegate::kKeychainLabel, attempts.record()},
                                           &error))
        return true;
    foundation::logError(kLogCategory, "The wrong-code count not stored: " + error.localizedDescription());
    return false;
}

}  // namespace

void MoodAppDelegate::setIsDropboxReminderEnabled(bool enabled) {
    storeSetting(kMoodDropboxReminderEnabledKey, foundation::Value(enabled));
}

bool MoodAppDelegate::isDropboxReminderEnabled() const {
    return defaults()->boolForKey(kMoodDropboxReminderEnabledKey);
}

void MoodAppDelegate::setIsMapAutomaticSelectLocation(bool automatic) {
    storeSetting(kIsMapAutomaticSelectLocationKey, foundation::Value(automatic));
}

bool MoodAppDelegate::isMapAutomaticSelectLocation() const {
    return defaults()->boolForKey(kIsMapAutomaticSelectLocationKey);
}

// The raw value lets a caller tell "never set", which is null, from "switched off"; the plain bool
// getter cannot. `clearIsMapAutomaticSelectLocation` brings the null state back.
foundation::Value MoodAppDelegate::isMapAutomaticSelectLocationObject() const {
    return defaults()->objectForKey(kIsMapAutomaticSelectLocationKey);
}

void MoodAppDelegate::clearIsMapAutomaticSelectLocation() {
    auto store = defaults();
    store->removeObjectForKey(kIsMapAutomaticSelectLocationKey);
    store->synchronize();
}

void MoodAppDelegate::setIsSyncingEnabled(bool enabled) {
    storeSetting(kMoodSyncingEnabledKey, foundation::Value(enabled));
}

bool MoodAppDelegate::isSyncingEnabled() const { return defaults()->boolForKey(kMoodSyncingEnabledKey); }

void MoodAppDelegate::setSyncingService(const std::optional<std::string>& service) {
    // No service is written as a null value, which the getter reads back as nothing because it
    // holds no string.
    storeSetting(kMoodSyncingServiceKey, service ? foundation::Value(*service) : foundation::Value());
}

std::optional<std::string> MoodAppDelegate::syncingService() const {
    const foundation::Value value = defaults()->objectForKey(kMoodSyncingServiceKey);
    if (const std::string* name = value.asString()) return *name;
    return std::nullopt;
}

graphics::Color MoodAppDelegate::defaultFromColor() { return MobileUsable::colorFromRGBWithRed(233, 55, 0, 1); }

graphics::Color MoodAppDelegate::defaultMiddleColor() { return MobileUsable::colorFromRGBWithRed(189, 178.5, 0.5, 1); }

graphics::Color MoodAppDelegate::defaultToColor() { return MobileUsable::colorFromRGBWithRed(133, 134, 110, 1); }

void MoodAppDelegate::setFromColor(const graphics::Color& color) { storeColor(kMoodGradientFromColorKey, color); }

graphics::Color MoodAppDelegate::fromColor() const {
    return storedColor(kMoodGradientFromColorKey, defaultFromColor());
}

void MoodAppDelegate::setMiddleColor(const graphics::Color& color) { storeColor(kMoodGradientMiddleColorKey, color); }

graphics::Color MoodAppDelegate::middleColor() const {
    return storedColor(kMoodGradientMiddleColorKey, defaultMiddleColor());
}

void MoodAppDelegate::setToColor(const graphics::Color& color) { storeColor(kMoodGradientToColorKey, color); }

graphics::Color MoodAppDelegate::toColor() const { return storedColor(kMoodGradientToColorKey, defaultToColor()); }

void MoodAppDelegate::setGradientColorEnabled(bool enabled) {
    storeSetting(kMoodGradientEnabledKey, foundation::Value(enabled));
}

bool MoodAppDelegate::gradientColorEnabled() const { return defaults()->boolForKey(kMoodGradientEnabledKey); }

// Stored first, posted second: an observer that redraws at once must already read the new value.
void MoodAppDelegate::setGraphSmoothed(bool smoothed) {
    storeSetting(kMoodGraphSmoothedKey, foundation::Value(smoothed));
    foundation::NotificationCenter::defaultCenter()->post(kMoodGraphSmoothChangedNotification);
}

// Not const, because the first read writes the default, true. The null test is what separates a
// setting never made from one switched off.
bool MoodAppDelegate::graphSmoothed() {
    // The default is stored without the change notice: a first read mid-drawing must not reload the graph.
    if (defaults()->objectForKey(kMoodGraphSmoothedKey).isNull()) storeSetting(kMoodGraphSmoothedKey, foundation::Value(true));
    return defaults()->boolForKey(kMoodGraphSmoothedKey);
}

void MoodAppDelegate::setGraphIncreaseWidth(bool increase) {
    storeSetting(kGraphIncreaseWidthKey, foundation::Value(increase));
    foundation::NotificationCenter::defaultCenter()->post(kMoodGraphLineWidthChangedNotification);
}

bool MoodAppDelegate::graphIncreaseWidth() const { return defaults()->boolForKey(kGraphIncreaseWidthKey); }

void MoodAppDelegate::setChartType(int32_t chartType) {
    storeSetting(kMoodSummaryChartTypeKey, foundation::Value(chartType));
}

int32_t MoodAppDelegate::chartType() const {
    return static_cast<int32_t>(defaults()->integerForKey(kMoodSummaryChartTypeKey));
}

std::optional<std::string> MoodAppDelegate::passCode() const { return storedSecretMarker(kPassCodeAccount); }

// Sets, changes or, with nothing or an empty code, removes the passcode. When the keychain
// refuses, it returns before the count or the secret key is touched.
bool MoodAppDelegate::setPassCode(const std::optional<std::string>& code) {
    // Must be worked out before the store, since afterwards `passCode` would report the new code
    // and no code would look like the first. An unreadable item counts as stored, so replacing it
    // is not a first code either.
    const bool first = code && !code->empty() && !passCode();
    if (!storeSecret(kPassCodeAccount, code)) return false;
    // Comes after the successful store, so a failed change does not lift a running delay.
    clearPassCodeAttempts();
    // A secret key left from before is dropped only with the first passcode; changing or removing
    // a code keeps it.
    if (first && secretKey()) setSecretKey(std::nullopt);
    return true;
}

MoodSecretCheck MoodAppDelegate::verifyPassCode(const std::string& code) const {
    return verifySecret(kPassCodeAccount, code);
}

std::optional<std::string> MoodAppDelegate::secretKey() const { return storedSecretMarker(kSecretKeyAccount); }

bool MoodAppDelegate::setSecretKey(const std::optional<std::string>& key) { return storeSecret(kSecretKeyAccount, key); }

MoodSecretCheck MoodAppDelegate::verifySecretKey(const std::string& key) const {
    return verifySecret(kSecretKeyAccount, key);
}

namespace {
// Stricter than the marker: the item must be readable and parse as a hash record. So `passCode`
// can report a code while `passCodeCanBeChecked` answers false.
bool canBeChecked(const char* account) {
    std::optional<std::string> record = services::defaultKeychain()->read(MoodAppDelegate::kKeychainService, account);
    return record && services::parseSecretHashRecord(*record).has_value();
}
}  // namespace

bool MoodAppDelegate::passCodeCanBeChecked() const { return canBeChecked(kPassCodeAccount); }

bool MoodAppDelegate::secretKeyCanBeChecked() const { return canBeChecked(kSecretKeyAccount); }

// Const, yet it can write: a damaged record is replaced during the read. With no record it returns
// a default-constructed count.
MoodPassCodeAttempts MoodAppDelegate::passCodeAttempts() const {
    foundation::Error error;
    std::optional<std::string> record =
        services::defaultKeychain()->read(kKeychainService, MoodPassCodeAttempts::kAccount, &error);
    if (!record) return {};
    if (std::optional<MoodPassCodeAttempts> attempts = MoodPassCodeAttempts::parse(*record)) return *attempts;
    foundation::logWarning(kLogCategory, "The wrong-code count is damaged; counted as the fifth failure now");
    MoodPassCodeAttempts now{MoodPassCodeAttempts::kFreeAttempts,
                             foundation::processClock().now().timeIntervalSinceReferenceDate()};
    // Stored so that the next read finds a sound record. Otherwise each read would set the last
    // failure to the current time again, and the delay would keep starting over.
    storeAttempts(now);
    return now;
}

bool MoodAppDelegate::notePassCodeAttempt() {
    MoodPassCodeAttempts attempts = passCodeAttempts();
    // Capped, so repeated failures stop at `kMaxCount` instead of growing without limit; the time
    // below is still renewed at each failure.
    attempts.count = std::min(attempts.count + 1, MoodPassCodeAttempts::kMaxCount);
    attempts.lastFailure = foundation::processClock().now().timeIntervalSinceReferenceDate();
    return storeAttempts(attempts);
}

void MoodAppDelegate::clearPassCodeAttempts() {
    foundation::Error error;
    if (!services::defaultKeychain()->remove(kKeychainService, MoodPassCodeAttempts::kAccount, &error))
        foundation::logError(kLogCategory, "The wrong-code count not cleared: " + error.localizedDescription());
}

// Puts back a count taken earlier. Zero is represented by having no item, so it removes the record
// instead of storing one, and unlike `clearPassCodeAttempts` it reports the result.
bool MoodAppDelegate::restorePassCodeAttempts(const MoodPassCodeAttempts& attempts) {
    if (attempts.count == 0) {
        foundation::Error error;
        return services::defaultKeychain()->remove(kKeychainService, MoodPassCodeAttempts::kAccount, &error);
    }
    return storeAttempts(attempts);
}

// Works from the stored time of the last failure, not from a running timer, so the delay carries
// on across a restart of the app.
double MoodAppDelegate::passCodeDelayRemaining() const {
    return passCodeAttempts().remaining(foundation::processClock().now());
}

// Tries to set the whole damaged keychain aside first. In the fallback the passcode goes before
// the secret key, and the key is left alone if the passcode could not be removed; removing the
// passcode also clears the wrong-code count.
bool MoodAppDelegate::resetDamagedKeychain() {
    foundation::Error error;
    if (services::defaultKeychain()->setAsideDamaged(&error)) return true;
    // A sound file whose passcode record cannot be checked: only those items go.
    if (error.code == services::KeychainItemNotFound) return setPassCode(std::nullopt) && setSecretKey(std::nullopt);
    foundation::logError(kLogCategory, "The keychain was not set aside: " + error.localizedDescription());
    return false;
}

// Static, for callers without a delegate at hand; before one exists the answer is false. It tells
// only that a passcode is stored, not that it can be checked.
bool MoodAppDelegate::passcodeEnabled() {
    std::shared_ptr<MoodAppDelegate> delegate = sharedDelegate();
    if (!delegate) return false;
    std::optional<std::string> code = delegate->passCode();
    return code && !code->empty();
}
