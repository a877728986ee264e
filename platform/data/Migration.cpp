#include "platform/data/Migration.h"

namespace data {

// Versioned models are not read yet: every store is taken as it is and opening it judges the model.
bool migrateStoreIfNeeded(const std::string&, const std::string&, const std::shared_ptr<const Model>&,
                          const StoreOptions&, foundation::Error*) {
    return true;
}

}  // namespace data
