#pragma once
#include <memory>
#include <string>

#include "platform/data/Model.h"
#include "platform/data/SQLiteStore.h"
#include "platform/foundation/Error.h"

namespace data {

// Brings the store file at path, made by an older version of the model, up to `model` in place before it
// is opened. True when the file needs nothing (no file, an empty one, or already of this model) or was
// migrated; false with an error when it cannot be migrated, and the file is then left as it was.
bool migrateStoreIfNeeded(const std::string& type, const std::string& path, const std::shared_ptr<const Model>& model,
                          const StoreOptions& options, foundation::Error* error);

}  // namespace data
