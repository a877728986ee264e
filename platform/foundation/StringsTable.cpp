/*
 * Loads a table of texts from a property list dictionary and answers lookups from it; existence is
 * checked first, so that only a file that is present can fail.
 */
#include "platform/foundation/StringsTable.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace foundation {

std::optional<StringsTable> StringsTable::load(const std::string& path, Error* error) {
    if (!fileExists(path)) return StringsTable();
    auto entries = propertyListDictionaryFromFile(path, error);
    if (!entries) return std::nullopt;
    return StringsTable(std::move(*entries));
}

std::optional<std::string> StringsTable::lookup(std::string_view key) const { return entries_.get(key).stringValue(); }

}  // namespace foundation
