/*
 * Reads and writes the settings of the online services and holds the clients that are configured
 * with them. Plain values live in the user defaults, while the sign-in's client secret goes to the
 * keychain on both the read and the write path. Getters fall back to a default or to empty text,
 * so callers get a value in every case. The clients are process-wide objects whose identifier is
 * guarded by a mutex, and sharing goes through a replaceable dialog, with the activity sheet as
 * the default.
 */
#include "platform/services/ServiceSettings.h"

#include <algorithm>
#include <charconv>

#include "platform/foundation/Queue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Keychain.h"
#include "platform/services/ShareTargets.h"
#include "platform/ui/ActivityViewController.h"

namespace services {

namespace {

std::string setting(const char* key) {
    return foundation::UserDefaults::standard()->stringForKey(key).value_or("");
}

// Trailing slashes are dropped, so a base reads the same whether or not it was entered with one.
// The emptiness test comes afterwards, so a value of slashes alone also gives the fallback.
std::string baseURL(const char* key, const char* fallback) {
    std::string value = setting(key);
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value.empty() ? fallback : value;
}

// Accepts a port only if the whole text is the number: "8080" passes, while "8080x", " 8080", "0"
// and "70000" give nothing.
std::optional<int> portNumber(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::string ServiceSettings::placeSearchAPIKey() { return setting(kPlaceSearchAPIKeySetting); }
std::string ServiceSettings::signInClientIdentifier() { return setting(kSignInClientIdentifierSetting); }
std::string ServiceSettings::socialNetworkAppIdentifier() { return setting(kSocialNetworkAppIdentifierSetting); }
std::string ServiceSettings::dropboxAppKey() { return setting(kDropboxAppKeySetting); }

std::string ServiceSettings::signInClientSecret() {
    foundation::Error error;
    auto value = defaultKeychain()->read(kServiceSettingsKeychainService, kSignInClientSecretSetting, &error);
    // A secret that was never stored is normal and stays silent; other read errors are logged. The
    // caller gets empty text in both cases.
    if (!value && error.code != KeychainItemNotFound)
        foundation::logWarning("services", "The sign-in's client secret cannot be read: " + error.localizedDescription());
    return value.value_or("");
}

std::string ServiceSettings::dropboxWebBaseURL() { return baseURL(kDropboxWebBaseURLSetting, "https://www.dropbox.com"); }
std::string ServiceSettings::dropboxAPIBaseURL() {
    return baseURL(kDropboxAPIBaseURLSetting, "https://api.dropboxapi.com");
}
std::string ServiceSettings::dropboxContentBaseURL() {
    return baseURL(kDropboxContentBaseURLSetting, "https://content.dropboxapi.com");
}
std::string ServiceSettings::googleAccountsBaseURL() {
    return baseURL(kGoogleAccountsBaseURLSetting, "https://accounts.google.com");
}
std::string ServiceSettings::googleOAuthBaseURL() {
    return baseURL(kGoogleOAuthBaseURLSetting, "https://oauth2.googleapis.com");
}
std::string ServiceSettings::googleAPIBaseURL() { return baseURL(kGoogleAPIBaseURLSetting, "https://www.googleapis.com"); }

int ServiceSettings::dropboxRedirectPort() {
    // The port is checked again on reading, so a bad value that reached the defaults by another
    // way than store() gives the default port.
    return portNumber(setting(kDropboxRedirectPortSetting)).value_or(kDefaultDropboxRedirectPort);
}

std::string ServiceSettings::browserCommand() {
    std::string value = setting(kBrowserCommandSetting);
    return value.empty() ? kDefaultBrowserCommand : value;
}

// The list store() accepts, built once on first use. A new setting has to be added here before it
// can be stored. The client secret is listed too, although its value is kept elsewhere.
const std::vector<std::string>& ServiceSettings::settableKeys() {
    static const std::vector<std::string> keys{
        kDropboxAppKeySetting,         kSignInClientIdentifierSetting, kSignInClientSecretSetting,
        kPlaceSearchAPIKeySetting,     kSocialNetworkAppIdentifierSetting, kBrowserCommandSetting,
        kDropboxRedirectPortSetting,   kDropboxWebBaseURLSetting,      kDropboxAPIBaseURLSetting,
        kDropboxContentBaseURLSetting, kGoogleAccountsBaseURLSetting,  kGoogleOAuthBaseURLSetting,
        kGoogleAPIBaseURLSetting};
    return keys;
}

// Checks the key, then the value, and only then writes, so a refused call leaves the old setting
// in place. An empty value removes the setting, which brings back its default where there is one.
bool ServiceSettings::store(const std::string& key, const std::string& value, foundation::Error* error) {
    const auto& keys = settableKeys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        if (error) *error = foundation::Error(kServiceSettingsErrorDomain, 1, "\"" + key + "\" is not a setting of the services");
        return false;
    }
    // This branch has to return before the defaults are touched; otherwise the secret would also
    // land in the settings as plain text.
    if (key == kSignInClientSecretSetting) {
        auto keychain = defaultKeychain();
        if (value.empty()) return keychain->remove(kServiceSettingsKeychainService, key, error);
        return keychain->store({kServiceSettingsKeychainService, key, kServiceSettingsKeychainService, value}, error);
    }
    // An empty port is let through because it means removal, not a port.
    if (key == kDropboxRedirectPortSetting && !value.empty() && !portNumber(value)) {
        if (error) *error = foundation::Error(kServiceSettingsErrorDomain, 2, key + " needs a port from 1 to 65535");
        return false;
    }
    auto defaults = foundation::UserDefaults::standard();
    if (value.empty()) defaults->removeObjectForKey(key);
    else defaults->setObject(key, foundation::Value(value));
    defaults->synchronize();
    return true;
}

// An empty identifier still counts as configured, since isConfigured() asks whether one was set,
// not what it holds; only reset() undoes it.
void ConfiguredClient::configure(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

bool ConfiguredClient::isConfigured() const {
    std::lock_guard lock(mutex_);
    return identifier_.has_value();
}

// Returns a copy made under the lock, so the caller's text stays valid if another thread
// configures or resets the client. Not configured reads as empty text.
std::string ConfiguredClient::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_.value_or("");
}

void ConfiguredClient::reset() {
    std::lock_guard lock(mutex_);
    identifier_.reset();
}

// The local static is built on the first call, once even when threads race for it; the same holds
// for the two clients below.
PlaceSearchClient& PlaceSearchClient::shared() {
    static PlaceSearchClient client;
    return client;
}

SignInClient& SignInClient::shared() {
    static SignInClient client;
    return client;
}

SocialNetworkClient& SocialNetworkClient::shared() {
    static SocialNetworkClient client;
    return client;
}

// The options are ignored; the identifier is all that is kept.
void SocialNetworkClient::configure(const std::string& appIdentifier, const foundation::Dictionary&) {
    ConfiguredClient::configure(appIdentifier);
}

bool SocialNetworkClient::handleOpenURL(const std::string& url, const foundation::Dictionary&) {
    std::string appIdentifier = identifier();
    // Without this test an unconfigured client would accept URLs whose scheme is just "fb".
    if (appIdentifier.empty()) return false;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // With the identifier 123, the scheme must be fb123 and the text after it must begin with
    // authorize.
    return url.rfind("fb" + appIdentifier + "://authorize", 0) == 0;
}

void SocialNetworkClient::showShareDialog(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
                                          SocialShareCompletion completion) {
    // shareDialog() has released its lock by the time show() runs, so the dialog may call back
    // into this client. The returned pointer keeps the dialog alive during the call even if it is
    // replaced meanwhile.
    shareDialog()->show(from, content, std::move(completion));
}

void SocialNetworkClient::setShareDialog(std::shared_ptr<SocialShareDialog> dialog) {
    std::lock_guard lock(dialogMutex_);
    dialog_ = std::move(dialog);
}

std::shared_ptr<SocialShareDialog> SocialNetworkClient::shareDialog() {
    std::lock_guard lock(dialogMutex_);
    // The default is made only when needed, so a dialog set earlier is used instead, and setting
    // null brings the default back at the next share.
    if (!dialog_) dialog_ = std::make_shared<ActivityShareDialog>();
    return dialog_;
}

void ActivityShareDialog::show(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
                               SocialShareCompletion completion) {
    if (!from) return;
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<ui::ActivityItem>{content.quote, content.url},
                                                              std::vector<std::shared_ptr<ui::Activity>>{});
    sheet->setSystemActivities(systemShareActivities());
    // No activity type means the sheet was closed without a choice, which is a cancel. A chosen
    // activity that did not complete is a failure and carries its own code.
    sheet->setCompletionWithItemsHandler([completion](const std::optional<ui::ActivityType>& type, bool completed) {
        if (!completion) return;
        if (!type) completion(SocialShareResult::Cancelled, 0);
        else if (completed) completion(SocialShareResult::Completed, 0);
        else completion(SocialShareResult::Failed, kSocialShareActivityFailed);
    });
    from->presentViewController(sheet, true);
}

void FakeSocialShareDialog::show(const std::shared_ptr<ui::ViewController>&, const ShareLinkContent& content,
                                 SocialShareCompletion completion) {
    // The number of earlier calls picks the answer, and the last answer repeats: with two answers,
    // calls one to three get the first, the second and the second. It must be read before this
    // call is recorded, or the first answer would be skipped.
    const auto answer = answers_[std::min(shown_.size(), answers_.size() - 1)];
    shown_.push_back(content);
    // The answer is posted rather than given inside show(), and it is captured by value, so later
    // changes to the list do not affect it.
    foundation::Queue::main()->async([completion, answer] {
        if (completion) completion(answer.first, answer.second);
    });
}

}  // namespace services
