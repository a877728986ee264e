#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

// A fresh random UUID in upper-case canonical form (8-4-4-4-12).
std::string uuidString();

// Lower-case hexadecimal MD5 of bytes.
std::string md5Hex(const void* bytes, size_t length);
// MD5 of a whole file; nullopt when it cannot be opened as a regular file.
std::optional<std::string> md5HexOfFile(const std::string& path);

// Uniform random bits from the operating system's cryptographic source.
uint32_t secureRandom32();
void secureRandomBytes(void* buffer, size_t length);

// PBKDF2-HMAC-SHA256 of a secret with a salt.
std::vector<uint8_t> pbkdf2Sha256(const std::string& secret, const std::vector<uint8_t>& salt, int iterations,
                                  size_t length);

std::string hexString(const void* bytes, size_t length);

}  // namespace foundation
