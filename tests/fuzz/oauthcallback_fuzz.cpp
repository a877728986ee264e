// What comes back from a sign-in, outside data: the redirect the app's URL entry is handed, and the token
// endpoint's answer. A redirect of no pending link is never taken (whatever its state, code or token), and
// tokens are only ever read whole, a stored form read back as the same tokens.
#include <cmath>
#include <string>

#include "platform/services/DropboxClient.h"
#include "platform/services/OAuthSession.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};
}

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::asText(data, size));
    auto& client = services::DropboxClient::shared();
    if (!client.isSetUp()) client.setup("fuzzkey");
    // As given, and as the redirect of this app key.
    FUZZ_CHECK(!client.handleRedirectURL(text));
    FUZZ_CHECK(!client.handleRedirectURL("db-fuzzkey://2/token?" + text));
    FUZZ_CHECK(!client.handleRedirectURL("db-fuzzkey://" + text));
    FUZZ_CHECK(!client.isLinked());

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
