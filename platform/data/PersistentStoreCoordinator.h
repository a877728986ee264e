#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/Model.h"
#include "platform/data/ObjectID.h"
#include "platform/data/PersistentStore.h"
#include "platform/data/SQLiteStore.h"
#include "platform/foundation/Error.h"

namespace data {

// A model and the store files that hold its objects. Contexts over the coordinator reach the stores only
// through it; it serialises that access with one lock, which callers may also hold across several steps (but
// never while posting a notification). Several coordinators, in one process or several, may add the same file.
class PersistentStoreCoordinator {
public:
    static std::shared_ptr<PersistentStoreCoordinator> make(std::shared_ptr<const Model> model);
    explicit PersistentStoreCoordinator(std::shared_ptr<const Model> model) : model_(std::move(model)) {}
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const std::shared_ptr<const Model>& managedObjectModel() const { return model_; }

    // Opens (or creates) a store of the given type (kSQLiteStoreType, kBinaryStoreType) at a path. An unknown
    // type, a file that is not a store of that type, or a store of another model gives an error and the file is
    // left untouched; so does a file already added here.
    std::shared_ptr<PersistentStore> addPersistentStore(const std::string& type, const std::string& path,
                                                        const StoreOptions& options, foundation::Error* error);
    bool removePersistentStore(const std::shared_ptr<PersistentStore>& store, foundation::Error* error);
    std::vector<std::shared_ptr<PersistentStore>> persistentStores() const;
    // The store whose file is at this path (compared after making both absolute and canonical).
    std::shared_ptr<PersistentStore> persistentStoreForPath(const std::string& path) const;
    std::shared_ptr<PersistentStore> persistentStoreForIdentifier(const std::string& identifier) const;
    // The store that holds an object ID; null for temporary IDs and IDs of stores not added here.
    std::shared_ptr<PersistentStore> persistentStoreForObjectID(const ObjectID& id) const;

    // What a store file of either type says about itself (type, UUID, model version, entity hashes), read
    // without adding it. A file that is neither, or is not there, gives an error.
    static std::optional<StoreMetadata> metadataForPersistentStore(const std::string& path, foundation::Error* error);

    // The ID that a URI names, when its store is one of this coordinator's and its entity is in the model. The
    // row itself is not looked up.
    std::optional<ObjectID> managedObjectIDForURIRepresentation(const std::string& uri) const;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    std::recursive_mutex& mutex() const { return mutex_; }

private:
    std::shared_ptr<const Model> model_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<PersistentStore>> stores_;
};

// "a/./b/../c" and symbolic links made into one canonical absolute path, for comparing store locations.
std::string standardizedPath(const std::string& path);

}  // namespace data
