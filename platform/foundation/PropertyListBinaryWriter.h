#pragma once
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace foundation {

// Writes a value as a binary property list, byte for byte as the platform's plist library lays it out (object
// order, which objects are shared, integer, real and reference widths), so archives stay identical across
// devices and versions. Refuses what the property-list writer refuses, with PropertyListWriteInvalid.
std::optional<Bytes> binaryPropertyListFromValue(const Value& value, Error* error);

// The plist library's own writing of the value, in either format: what writes XML, and what the binary writer
// above is held to byte for byte in tests.
std::optional<Bytes> libraryPropertyList(const Value& value, PropertyListFormat format, Error* error);

}  // namespace foundation
