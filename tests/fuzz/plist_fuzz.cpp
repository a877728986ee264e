// Property lists, XML and binary, through foundation's layer: its depth bound, its UTF-8 and NUL rules, its
// bound on shared objects and its own date form. A list that reads is written in both formats and must read
// back as the same value (XML keeps whole seconds of dates and refuses those outside its years). What the
// in-place view opens must be what the reader reads.
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListBinaryReader.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using foundation::PropertyListFormat;
using foundation::Value;

// A value tree takes some hundred bytes per object of the input, and a binary list may name one object
// many times: the bound says how far that may go.
const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 512 * fuzz::kMegabyte};

// A list within the bound on shared objects may still read as half a million values, whose writing and
// reading back takes half a minute under the sanitizers: such trees are only read.
constexpr std::size_t kLargestRoundTrip = 20000;

std::size_t valueCount(const Value& value, std::size_t limit) {
    std::size_t count = 1;
    if (const auto* items = value.asArray())
        for (const auto& item : *items) {
            if (count > limit) break;
            count += valueCount(item, limit - count);
        }
    if (const auto* entries = value.asDictionary())
        for (const auto& [key, item] : *entries) {
            if (count > limit) break;
            count += valueCount(item, limit - count);
        }
    return count;
}

Value readBack(const foundation::Bytes& bytes, PropertyListFormat expected) {
    foundation::Error error;
    PropertyListFormat format{};
    auto value = foundation::propertyListFromData(bytes, &error, &format);
    FUZZ_CHECK(value.has_value());
    FUZZ_CHECK(format == expected);
    return *value;
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    foundation::Error error;
    auto value = foundation::propertyListFromData(fuzz::asText(data, size), &error);
    // A list opened in place is one the reader reads, to the same value.
    foundation::BinaryPropertyListView view;
    if (view.open(fuzz::asText(data, size))) {
        FUZZ_CHECK(value.has_value());
        FUZZ_CHECK(fuzz::sameValue(view.value(view.top()), *value));
    }
    if (!value) {
        FUZZ_CHECK(error.code == foundation::PropertyListReadCorrupt);
        return 0;
    }
    FUZZ_CHECK(!value->isNull());
    FUZZ_CHECK(fuzz::nestingDepth(*value) <= foundation::kPropertyListMaxDepth);
    if (valueCount(*value, kLargestRoundTrip) > kLargestRoundTrip) return 0;

    auto binary = foundation::dataFromPropertyList(*value, PropertyListFormat::Binary, &error);
    FUZZ_CHECK(binary.has_value());
    FUZZ_CHECK(fuzz::sameValue(readBack(*binary, PropertyListFormat::Binary), *value));

    auto xml = foundation::dataFromPropertyList(*value, PropertyListFormat::XML, &error);
    FUZZ_CHECK(xml.has_value() == fuzz::xmlHoldsDates(*value));
    if (!xml) {
        FUZZ_CHECK(error.code == foundation::PropertyListWriteInvalid);
        return 0;
    }
    FUZZ_CHECK(fuzz::sameValue(readBack(*xml, PropertyListFormat::XML), fuzz::withWholeSecondDates(*value)));
    return 0;
}
