// The system description file (os-release), outside data the feedback mail carries: whatever it holds, the
// reader answers keys of the format's shape and values without control characters in UTF-8, never more than
// the file's bytes, and the file read from disk gives what its text gives, unless it is over the bound.
#include "platform/foundation/SystemInfo.h"
#include "platform/foundation/Value.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{foundation::kMaximumOSReleaseSize + 1024, 16 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

bool isKey(const std::string& key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    const auto values = foundation::parseOSRelease(text);
    std::size_t total = 0;
    for (const auto& [key, value] : values) {
        FUZZ_CHECK(isKey(key));
        FUZZ_CHECK(foundation::isValidUtf8(value));
        for (char c : value) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        total += key.size() + value.size();
    }
    FUZZ_CHECK(total <= size);
    FUZZ_CHECK(!foundation::systemName(values).empty());

    const auto input = fuzz::writeInputFile(data, size, "os-release");
    const auto read = foundation::readOSRelease({input.path});
    if (size > foundation::kMaximumOSReleaseSize) {
        FUZZ_CHECK(!read);
    } else {
        FUZZ_CHECK(read && *read == values);
    }
    fuzz::removeScratchContents();
    return 0;
}
