// JSON through foundation: its depth bound and UTF-8 check; a document that reads is written compact and
// pretty, and both read back as the same value.
#include "platform/foundation/Json.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

// The reading back allows fragments, since the value may be a bare string or number, which a
// strict read refuses. A text that cannot be written or read again fails the check, as does one
// that reads as another value.
void checkWrittenForm(const foundation::Value& value, bool pretty) {
    foundation::Error error;
    auto text = foundation::jsonStringWithObject(value, pretty, &error);
    FUZZ_CHECK(text.has_value());
    auto again = foundation::jsonObjectWithData(*text, &error, true);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(fuzz::sameValue(*again, value));
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::asText(data, size);
    foundation::Error error;
    auto fragment = foundation::jsonObjectWithData(text, &error, true);
    // The strict reading may only narrow the lenient one: what fails as a fragment must fail here
    // too.
    auto document = foundation::jsonObjectWithData(text, &error, false);
    if (!fragment) {
        FUZZ_CHECK(!document);
        FUZZ_CHECK(error.code == foundation::PropertyListReadCorrupt);
        return 0;
    }
    FUZZ_CHECK(fuzz::nestingDepth(*fragment) <= foundation::kJsonMaxDepth);
    const bool container = fragment->isArray() || fragment->isDictionary();
    // The top value alone decides between the two readings: "[1]" passes both, while "1" passes
    // only as a fragment.
    FUZZ_CHECK(document.has_value() == container);
    if (document) FUZZ_CHECK(fuzz::sameValue(*document, *fragment));
    checkWrittenForm(*fragment, false);
    checkWrittenForm(*fragment, true);
    return 0;
}
