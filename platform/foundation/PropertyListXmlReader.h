#pragma once
#include <optional>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

// Reads an XML property list in time linear in its size; any damage fails with PropertyListReadCorrupt.
std::optional<Value> propertyListFromXml(std::string_view text, Error* error);

}  // namespace foundation
