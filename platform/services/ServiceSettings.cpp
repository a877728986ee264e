#include "platform/services/ServiceSettings.h"

#include "platform/foundation/UserDefaults.h"

namespace services {

namespace {

std::string setting(const char* key) {
    return foundation::UserDefaults::standard()->stringForKey(key).value_or("");
}

}  // namespace

std::string ServiceSettings::placeSearchAPIKey() { return setting(kPlaceSearchAPIKeySetting); }
std::string ServiceSettings::signInClientIdentifier() { return setting(kSignInClientIdentifierSetting); }
std::string ServiceSettings::socialNetworkAppIdentifier() { return setting(kSocialNetworkAppIdentifierSetting); }
std::string ServiceSettings::dropboxAppKey() { return setting(kDropboxAppKeySetting); }

void ConfiguredClient::configure(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

bool ConfiguredClient::isConfigured() const {
    std::lock_guard lock(mutex_);
    return identifier_.has_value();
}

std::string ConfiguredClient::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_.value_or("");
}

void ConfiguredClient::reset() {
    std::lock_guard lock(mutex_);
    identifier_.reset();
}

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

void SocialNetworkClient::configure(const std::string& appIdentifier, const foundation::Dictionary&) {
    ConfiguredClient::configure(appIdentifier);
}

bool SocialNetworkClient::handleOpenURL(const std::string& url, const foundation::Dictionary&) {
    std::string appIdentifier = identifier();
    if (appIdentifier.empty()) return false;
    return url.rfind("fb" + appIdentifier + "://authorize", 0) == 0;
}

}  // namespace services
