/*
 * Turns a keychain file into text that can be searched for a leaked secret, with base64 and
 * password hashes removed so they cause no chance matches.
 */
#include "tests/support/SecretSearch.h"

#include <regex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace testsupport {

std::string withoutHashFields(const std::string& text) {
    static const std::regex record(R"((pbkdf2-sha256\$[0-9]+\$)[0-9a-fA-F]*\$[0-9a-fA-F]*)");
    // In the replacement $$ stands for one dollar sign: pbkdf2-sha256$1000$ab$cd becomes
    // pbkdf2-sha256$1000$<salt>$<hash>.
    return std::regex_replace(text, record, "$1<salt>$$<hash>");
}

std::string keychainTextOutsideHashes(const std::string& path) {
    std::string file = foundation::stringWithContentsOfFile(path).value_or("");
    static const std::regex data(R"(<data>[^<]*</data>)");
    std::string text = std::regex_replace(file, data, "<data/>");
    // The values come from the parsed list, already decoded, so a secret stored in plain bytes
    // shows up.
    for (const foundation::Value& item : foundation::propertyListArrayFromFile(path).value_or(foundation::Array{})) {
        if (const foundation::Bytes* value = item["value"].asData())
            text += "\n" + withoutHashFields(std::string(value->begin(), value->end()));
    }
    return text;
}

}  // namespace testsupport
