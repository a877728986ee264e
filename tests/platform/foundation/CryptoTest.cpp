/*
 * Checks hashes and derived keys against published answers and the textual shape of random
 * identifiers, with a temporary folder for hashing real files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

TEST(Crypto, Md5OfKnownInputs) {
    EXPECT_EQ(md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Crypto, Md5OfFile) {
    testsupport::TempDataRoot root;
    std::string path = joinPath(root.path(), "f.bin");
    // Hashed before it exists, so absence has to come back as an empty optional and not as the
    // digest of zero bytes.
    EXPECT_FALSE(md5HexOfFile(path).has_value());
    { std::ofstream(path, std::ios::binary) << "abc"; }
    EXPECT_EQ(md5HexOfFile(path).value(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_FALSE(md5HexOfFile(root.path()).has_value()) << "a directory is no file";
}

TEST(Crypto, UuidsAreCanonicalAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string uuid = uuidString();
        ASSERT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid[8], '-');
        // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, where a random UUID has its
        // version digit.
        EXPECT_EQ(uuid[14], '4');
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Crypto, Pbkdf2KnownVector) {
    // RFC 7914 test vector for PBKDF2-HMAC-SHA256.
    std::vector<uint8_t> salt{'s', 'a', 'l', 't'};
    auto out = pbkdf2Sha256("passwd", salt, 1, 16);
    EXPECT_EQ(hexString(out.data(), out.size()), "55ac046e56e3089fec1691c22544b605");
}
