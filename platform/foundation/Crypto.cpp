/*
 * Produces random bytes, UUID text, MD5 digests and PBKDF2 keys on top of getrandom and OpenSSL.
 * secureRandomBytes feeds both secureRandom32 and uuidString. Both MD5 functions pass their input
 * through the Md5 wrapper, whose result hexString turns into text.
 */
#include "platform/foundation/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace foundation {

std::string hexString(const void* bytes, size_t length) {
    static const char* digits = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first, so the byte 0x3f becomes "3f".
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

void secureRandomBytes(void* buffer, size_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // May deliver fewer bytes than asked, so the loop moves on by what arrived until nothing
        // is left.
        ssize_t got = getrandom(p, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Any error but an interrupted call hands the remaining bytes to OpenSSL; if that
            // fails too, the function throws rather than return a partly filled buffer.
            if (RAND_bytes(p, static_cast<int>(length)) != 1) throw std::runtime_error("no random source");
            return;
        }
        p += got;
        length -= static_cast<size_t>(got);
    }
}

uint32_t secureRandom32() {
    uint32_t value = 0;
    secureRandomBytes(&value, sizeof value);
    return value;
}

std::string uuidString() {
    unsigned char b[16];
    secureRandomBytes(b, sizeof b);
    // The high half becomes 4, the version of a random UUID: 0xAB turns into 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // The top two bits become 10, the standard variant, so 0xFF turns into 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3],
                  b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

namespace {
// Owns its OpenSSL context, hence no copying: two owners would free it twice.
struct Md5 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Md5() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        // Finishes the context, so hex() is called once, after the last update.
        EVP_DigestFinal_ex(ctx, digest, &len);
        return hexString(digest, len);
    }
};
}  // namespace

std::string md5Hex(const void* bytes, size_t length) {
    Md5 md5;
    md5.update(bytes, length);
    return md5.hex();
}

std::optional<std::string> md5HexOfFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Md5 md5;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and fails the stream, yet its bytes still count:
        // 100000 bytes arrive as 65536 and then 34464.
        if (in.gcount() > 0) md5.update(buffer, static_cast<size_t>(in.gcount()));
    }
    return md5.hex();
}

// Deriving the same bytes again takes the same salt and iteration count, so callers must keep
// both.
std::vector<uint8_t> pbkdf2Sha256(const std::string& secret, const std::vector<uint8_t>& salt, int iterations,
                                  size_t length) {
    std::vector<uint8_t> out(length);
    PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(), static_cast<int>(salt.size()),
                      iterations, EVP_sha256(), static_cast<int>(length), out.data());
    return out;
}

}  // namespace foundation
