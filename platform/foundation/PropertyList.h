#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

enum class PropertyListFormat { XML, Binary };

// Containers nested deeper than this are refused when reading, so hostile files cannot exhaust the stack.
inline constexpr int kPropertyListMaxDepth = 512;

// The dates the XML form holds, in seconds since the reference date: the years 0-9999 (the library writes
// the year unpadded and reads nothing else back as it was). Writing another date as XML fails.
inline constexpr double kPropertyListFirstXmlDate = -63145526400.0;  // 0000-01-01T00:00:00Z
inline constexpr double kPropertyListEndOfXmlDates = 252423993600.0;  // 10000-01-01T00:00:00Z

// A binary list names shared objects by reference, and each reference becomes a copy when read: a list whose
// copies would take more than this (about 128 bytes a value, plus the bytes of strings and data) is refused.
inline constexpr uint64_t kPropertyListMaxExpandedSize = 64ull * 1024 * 1024;

// The largest property-list file read (settings, keychain, suggested tags, level captions, resources).
inline constexpr uint64_t kPropertyListMaxFileSize = 64ull * 1024 * 1024;

// The key under which a keyed archive's object reference appears: a binary plist's UID reads as the
// dictionary {"CF$UID": n}, and such a one-key dictionary with an integer is written back as a UID in the
// binary format (the XML format spells UIDs that way anyway).
inline constexpr const char* kPropertyListUIDKey = "CF$UID";

// Reads an XML or a binary property list (told apart by the "bplist00" signature). Null is no plist value
// and never results. Dates keep whole seconds (truncated towards the reference date) in XML and
// their exact value in binary. Damaged, truncated or
// too deeply nested input fails with PropertyListReadCorrupt; the detected format is stored in `format`.
std::optional<Value> propertyListFromData(std::string_view data, Error* error = nullptr,
                                          PropertyListFormat* format = nullptr);
std::optional<Value> propertyListFromData(const Bytes& data, Error* error = nullptr,
                                          PropertyListFormat* format = nullptr);

// Writes dictionaries in their key order. Null, strings that are not UTF-8 or hold a NUL, and (in XML) dates
// outside the years 0-9999 fail with PropertyListWriteInvalid.
std::optional<Bytes> dataFromPropertyList(const Value& value, PropertyListFormat format, Error* error = nullptr);
std::optional<std::string> xmlStringFromPropertyList(const Value& value, Error* error = nullptr);

// Files: read in either format (plain files of at most kPropertyListMaxFileSize bytes); write whole and
// atomically.
std::optional<Value> propertyListFromFile(const std::string& path, Error* error = nullptr);
// As above, and a root of another kind fails with PropertyListReadCorrupt.
std::optional<Array> propertyListArrayFromFile(const std::string& path, Error* error = nullptr);
std::optional<Dictionary> propertyListDictionaryFromFile(const std::string& path, Error* error = nullptr);
bool writePropertyListToFile(const Value& value, const std::string& path,
                             PropertyListFormat format = PropertyListFormat::XML, Error* error = nullptr);

}  // namespace foundation
