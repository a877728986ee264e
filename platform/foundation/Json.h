#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

// Containers nested deeper than this are refused when reading.
inline constexpr int kJsonMaxDepth = 512;

// Parses UTF-8 JSON text. Without `allowFragments` the top level must be an array or an object. Integers
// that fit in 64 bits stay integers; other numbers become doubles; null becomes a null Value. Text that is
// not JSON, is not UTF-8 or nests too deeply fails with PropertyListReadCorrupt.
std::optional<Value> jsonObjectWithData(std::string_view text, Error* error = nullptr, bool allowFragments = false);

// Serialises a value. Compact output has no whitespace; pretty output puts each element on its own line,
// indented by two spaces, with " : " between key and value. Objects keep their key order. Integers print
// as integers, doubles in their shortest exact form with a ".0" when integral (so they read back as
// doubles), "/" is not escaped. Dates, data, non-finite numbers and strings that are not UTF-8 fail with
// PropertyListWriteInvalid.
std::optional<std::string> jsonStringWithObject(const Value& value, bool pretty = false, Error* error = nullptr);

// A string as a JSON string literal with its quotes, every escape JSON requires applied; nullopt when the
// text is not UTF-8. For writers that assemble JSON text of a fixed layout themselves.
std::optional<std::string> jsonQuotedString(std::string_view text);

}  // namespace foundation
