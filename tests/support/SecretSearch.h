#pragma once
#include <string>

namespace testsupport {

// The text with the salt and hash fields of every "pbkdf2-sha256$<n>$<salt hex>$<hash hex>" record taken
// out, so that a search for four digits does not meet them by chance among 96 random hex digits.
std::string withoutHashFields(const std::string& text);

// A keychain file as text a search for a secret may look at: the file with its base64 data blocks taken
// out, followed by each item's value with its hash fields taken out.
std::string keychainTextOutsideHashes(const std::string& path);

}  // namespace testsupport
