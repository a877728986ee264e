#pragma once
#include <optional>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

// Reads a binary property list straight into values. The caller has checked the object table's structure
// (references in range, no cycles, nesting and shared-object expansion bounded, keys sound strings); any
// other damage fails here with PropertyListReadCorrupt.
std::optional<Value> propertyListFromBinary(std::string_view data, Error* error);

}  // namespace foundation
