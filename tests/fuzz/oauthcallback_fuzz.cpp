// What comes back from a sign-in, outside data: the redirect the app's URL entry is handed, and the token
// endpoint's answer. The redirect's parameters are decoded from its own text only (never longer than it),
// and tokens are only ever read whole, their stored form read back as the same tokens.
#include <cmath>
#include <string>

#include "platform/services/OAuthRedirect.h"
#include "platform/services/OAuthSession.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};
}

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::asText(data, size));
    const auto parameters = services::oauthRedirectParameters(text);
    std::size_t decoded = 0;
    for (const auto& [name, value] : parameters) decoded += name.size() + value.size();
    FUZZ_CHECK(decoded <= size);
    // What stands before the query is not read.
    if (text.find('#') == std::string::npos && text.find('?') != std::string::npos)
        FUZZ_CHECK(services::oauthRedirectParameters("db-key://2/token" + text.substr(text.find('?'))) == parameters);

    const services::OAuthTokens previous{"a", "r", 0};
    for (const auto& tokens : {services::OAuthTokens::fromTokenAnswer(text, 1000, &previous), services::OAuthTokens::fromJSON(text)}) {
        if (!tokens) continue;
        FUZZ_CHECK(!tokens->accessToken.empty());
        FUZZ_CHECK(std::isfinite(tokens->expiresAt) && tokens->expiresAt >= 0);
        const auto again = services::OAuthTokens::fromJSON(tokens->json());
        FUZZ_CHECK(again && again->accessToken == tokens->accessToken && again->refreshToken == tokens->refreshToken &&
                   again->expiresAt == tokens->expiresAt);
    }
    return 0;
}
