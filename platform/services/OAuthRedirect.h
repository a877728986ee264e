#pragma once
#include <map>
#include <string>
#include <string_view>

namespace services {

// The parameters of a sign-in's redirect as the app's URL entry is handed it: "a=1&b=2" of the fragment,
// else of the query, percent-decoded ("+" a space); a pair without "=" is left out, a repeated name keeps
// its first value.
std::map<std::string, std::string> oauthRedirectParameters(std::string_view url);

}  // namespace services
