#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace services {

// Where the keys and identifiers of the outside services come from: the settings store (the app's
// defaults), under these keys, empty when not set. No key is built into the program; whoever runs it with
// real accounts stores them there.
inline constexpr const char* kPlaceSearchAPIKeySetting = "ServicePlaceSearchAPIKey";
inline constexpr const char* kSignInClientIdentifierSetting = "ServiceSignInClientIdentifier";
inline constexpr const char* kSocialNetworkAppIdentifierSetting = "ServiceSocialNetworkAppIdentifier";
inline constexpr const char* kDropboxAppKeySetting = "ServiceDropboxAppKey";

struct ServiceSettings {
    static std::string placeSearchAPIKey();
    static std::string signInClientIdentifier();
    static std::string socialNetworkAppIdentifier();
    static std::string dropboxAppKey();
};

// A client that start-up hands its key or identifier and that works offline; safe on any thread.
class ConfiguredClient {
public:
    void configure(const std::string& identifier);
    bool isConfigured() const;
    std::string identifier() const;
    // Not configured (tests).
    void reset();

protected:
    ConfiguredClient() = default;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> identifier_;
};

// The place-search service; configured with its API key. Searching needs the network, which the desktop
// build does not use, so the client holds only its configuration.
class PlaceSearchClient : public ConfiguredClient {
public:
    static PlaceSearchClient& shared();
};

// The sign-in service; configured with its client identifier.
class SignInClient : public ConfiguredClient {
public:
    static SignInClient& shared();
};

// The social-network SDK; configured with its application identifier and the launch options. It answers the
// URLs of its own scheme, "fb<app id>", that return from its sign-in ("fb<app id>://authorize..."); every
// other URL, and every URL while no identifier is set, is not its business.
class SocialNetworkClient : public ConfiguredClient {
public:
    static SocialNetworkClient& shared();

    void configure(const std::string& appIdentifier, const foundation::Dictionary& launchOptions = {});
    bool handleOpenURL(const std::string& url, const foundation::Dictionary& options = {});
};

}  // namespace services
