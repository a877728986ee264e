#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

// A table of user-visible texts: "<name>.strings" in the bundle, an XML property list whose root is a
// dictionary from key to translated text. Entries that are not strings are ignored.
class StringsTable {
public:
    StringsTable() = default;
    explicit StringsTable(Dictionary entries) : entries_(std::move(entries)) {}

    // A missing file is an empty table; a damaged one fails.
    static std::optional<StringsTable> load(const std::string& path, Error* error = nullptr);

    std::optional<std::string> lookup(std::string_view key) const;
    size_t size() const { return entries_.size(); }

private:
    Dictionary entries_;
};

}  // namespace foundation
