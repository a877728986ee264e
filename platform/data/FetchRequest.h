#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/data/Predicate.h"
#include "platform/foundation/String.h"

namespace data {

struct SortDescriptor {
    std::string keyPath;
    bool ascending = true;
    // String comparison of this key (case or diacritic folding).
    foundation::CompareOptions options = foundation::CompareOptions::None;
};

// A computed column of a dictionary result: "@min" or "@max" (or "" for the plain value) of a key path.
struct FetchExpression {
    std::string name;      // the key in each result dictionary
    std::string function;  // "min", "max" or empty
    std::string keyPath;
};

// What to fetch; the result kind is chosen by the context call (objects, IDs, dictionaries, count).
class FetchRequest {
public:
    FetchRequest() = default;
    explicit FetchRequest(std::string entityName) : entityName(std::move(entityName)) {}

    std::string entityName;
    PredicatePtr predicate;  // null: every object
    std::vector<SortDescriptor> sortDescriptors;
    size_t fetchLimit = 0;   // 0: no limit
    size_t fetchOffset = 0;
    bool includesPendingChanges = true;
    bool includesSubentities = true;
    // Relationship key paths ("objectChanges.globalIdentifier") whose objects are loaded with the results.
    std::vector<std::string> relationshipKeyPathsForPrefetching;
    // Dictionary results: plain key paths or expressions; with only min/max expressions the result is one row.
    std::vector<FetchExpression> propertiesToFetch;
};

// The count that a failed count request answers.
inline constexpr size_t kNotFound = static_cast<size_t>(-1);

}  // namespace data
