#pragma once
#include <memory>
#include <string>

#include "platform/data/MappingModel.h"
#include "platform/data/Model.h"
#include "platform/data/PersistentStore.h"
#include "platform/foundation/Error.h"

namespace data {

// Brings the store file at path, made by an older version of the model, up to `model` in place before it
// is opened. True when the file needs nothing (no file, an empty one, a file that is no store, or one already of
// this model) or was migrated; false with an error when it cannot be migrated, and the file is then left as it
// was, byte for byte.
//
// The store's version is found among the model's versions by its entity hashes; the store then steps version by
// version to `model`, each step through the mapping file of that step in the model directory, else (with
// inferMappingModelAutomatically) an inferred mapping. Every step writes a whole new file beside the store with
// the store's UUID; only the last one replaces the store, by a rename.
bool migrateStoreIfNeeded(const std::string& type, const std::string& path, const std::shared_ptr<const Model>& model,
                          const StoreOptions& options, foundation::Error* error);

// One step: copies the store at sourcePath (of sourceModel) into a new store at destinationPath (of
// destinationModel) through the mapping, the new store taking `storeIdentifier` as its UUID. The source is only
// read; whatever stands at destinationPath is replaced.
bool migrateStore(const std::string& type, const std::string& sourcePath, const std::shared_ptr<const Model>& sourceModel,
                  const std::string& destinationPath, const std::shared_ptr<const Model>& destinationModel,
                  const MappingModel& mapping, const std::string& storeIdentifier, const StoreOptions& options,
                  foundation::Error* error);

}  // namespace data
