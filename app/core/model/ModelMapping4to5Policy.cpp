/*
 * Supplies the identifiers and file checksums that the migration fills in, as operations the
 * mapping calls by name. A call without arguments works on nil.
 */
#include "app/core/model/ModelMapping4to5Policy.h"

#include "app/core/support/MobileUsable.h"
#include "app/core/model/MoodDescription.h"
#include "platform/foundation/Crypto.h"

namespace {
const foundation::Value& firstArgument(const std::vector<foundation::Value>& arguments) {
    return arguments.empty() ? foundation::Value::null() : arguments.front();
}
}  // namespace

ModelMapping4to5Policy::ModelMapping4to5Policy() {
    addOperation("generateIdentifier", [](const std::vector<foundation::Value>&) { return generateIdentifier(); });
    addOperation("generateTagIdentifier", [](const std::vector<foundation::Value>& arguments) {
        return generateTagIdentifier(firstArgument(arguments));
    });
    addOperation("checksumWithName", [](const std::vector<foundation::Value>& arguments) {
        return checksumWithName(firstArgument(arguments));
    });
}

// Each call gives a different value, so one record's identifier must come from a single call.
foundation::Value ModelMapping4to5Policy::generateIdentifier() { return foundation::uuidString(); }

foundation::Value ModelMapping4to5Policy::generateTagIdentifier(const foundation::Value& value) { return value; }

foundation::Value ModelMapping4to5Policy::checksumWithName(const foundation::Value& name) {
    const auto* text = name.asString();
    if (!text || text->empty()) return {};
    // Looking up the path can bring the file back from the unreferenced images first. A name the
    // image store refuses gives "", not nil.
    auto path = MoodDescription::imageURLForName(*text);
    return path ? MobileUsable::md5HashOfPath(*path) : std::string();
}
