#pragma once
// What the web services' answer decoders share: a parse that never throws, and a string member read by kind.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace services::json_answer {

using Json = nlohmann::json;

// Discarded (not thrown) when the text is not JSON.
inline Json parse(std::string_view text) { return Json::parse(text.begin(), text.end(), nullptr, false); }

// False when the member is of another kind, or missing though required; a missing optional one leaves `into`.
inline bool readString(const Json& object, const char* key, std::string& into, bool required) {
    const auto found = object.find(key);
    if (found == object.end()) return !required;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

}  // namespace services::json_answer
