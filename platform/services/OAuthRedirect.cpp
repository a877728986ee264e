/*
 * Cuts a redirect address into its parameters, working on views until a name or value is decoded.
 */
#include "platform/services/OAuthRedirect.h"

#include "platform/foundation/String.h"

namespace services {

std::map<std::string, std::string> oauthRedirectParameters(std::string_view rest) {
    std::size_t start = rest.find('#');
    // The query counts only without a "#": "?a=1#b=2" yields b alone.
    if (start == std::string_view::npos) start = rest.find('?');
    std::map<std::string, std::string> result;
    if (start == std::string_view::npos) return result;
    std::string_view list = rest.substr(start + 1);
    while (!list.empty()) {
        // Pairs are split before decoding, so "a=1%262" stays one pair with the value "1&2".
        std::size_t amp = list.find('&');
        std::string_view pair = list.substr(0, amp);
        list = amp == std::string_view::npos ? std::string_view() : list.substr(amp + 1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        result.emplace(foundation::percentDecoded(pair.substr(0, eq), true),
                       foundation::percentDecoded(pair.substr(eq + 1), true));
    }
    return result;
}

}  // namespace services
