// The tokens' two forms: the keychain item's JSON and a token endpoint's answer.
#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/services/OAuthSession.h"

namespace services {

std::string OAuthTokens::json() const {
    nlohmann::json object{{"access_token", accessToken}, {"refresh_token", refreshToken}, {"expires_at", expiresAt}};
    return object.dump();
}

namespace {
// The two tokens both forms share; nothing without a non-empty access token.
std::optional<OAuthTokens> readTokens(const nlohmann::json& json) {
    if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string()) return std::nullopt;
    OAuthTokens tokens;
    tokens.accessToken = json["access_token"].get<std::string>();
    if (tokens.accessToken.empty()) return std::nullopt;
    if (json.contains("refresh_token") && json["refresh_token"].is_string())
        tokens.refreshToken = json["refresh_token"].get<std::string>();
    return tokens;
}
}  // namespace

std::optional<OAuthTokens> OAuthTokens::fromJSON(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    auto read = readTokens(json);
    if (!read) return std::nullopt;
    OAuthTokens tokens = std::move(*read);
    if (json.contains("expires_at") && json["expires_at"].is_number()) {
        const double at = json["expires_at"].get<double>();
        if (std::isfinite(at) && at >= 0) tokens.expiresAt = at;
    }
    return tokens;
}

std::optional<OAuthTokens> OAuthTokens::fromTokenAnswer(const std::string& body, double at, const OAuthTokens* previous) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    auto read = readTokens(json);
    if (!read) return std::nullopt;
    OAuthTokens tokens = std::move(*read);
    // An answer to a renewal may leave the refresh token out: the old one stays good.
    const bool gaveRefresh = json.contains("refresh_token") && json["refresh_token"].is_string();
    if (!gaveRefresh && previous) tokens.refreshToken = previous->refreshToken;
    if (json.contains("expires_in") && json["expires_in"].is_number()) {
        const double seconds = json["expires_in"].get<double>();
        if (std::isfinite(seconds) && seconds > 0 && seconds < 1e9) tokens.expiresAt = at + seconds;
    }
    return tokens;
}

}  // namespace services
