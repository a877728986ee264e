#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/Model.h"
#include "platform/data/ObjectID.h"
#include "platform/data/SQLiteStore.h"
#include "platform/foundation/Error.h"

namespace data {

// A model and the store files that hold its objects. Contexts over the coordinator reach the stores only
// through it; it serialises that access with one lock, which callers may also hold across several steps.
class PersistentStoreCoordinator {
public:
    static std::shared_ptr<PersistentStoreCoordinator> make(std::shared_ptr<const Model> model);
    explicit PersistentStoreCoordinator(std::shared_ptr<const Model> model) : model_(std::move(model)) {}
    PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
    PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

    const std::shared_ptr<const Model>& managedObjectModel() const { return model_; }

    // Opens (or creates) a store of the given type (kSQLiteStoreType) at a path. A file that is not a store,
    // or a store of another model, gives an error and is left untouched; so does a file already added here.
    std::shared_ptr<SQLiteStore> addPersistentStore(const std::string& type, const std::string& path,
                                                    const StoreOptions& options, foundation::Error* error);
    bool removePersistentStore(const std::shared_ptr<SQLiteStore>& store, foundation::Error* error);
    std::vector<std::shared_ptr<SQLiteStore>> persistentStores() const;
    // The store whose file is at this path (compared after making both absolute and canonical).
    std::shared_ptr<SQLiteStore> persistentStoreForPath(const std::string& path) const;
    std::shared_ptr<SQLiteStore> persistentStoreForIdentifier(const std::string& identifier) const;
    // The store that holds an object ID; null for temporary IDs and IDs of stores not added here.
    std::shared_ptr<SQLiteStore> persistentStoreForObjectID(const ObjectID& id) const;

    // The ID that a URI names, when its store is one of this coordinator's and its entity is in the model. The
    // row itself is not looked up.
    std::optional<ObjectID> managedObjectIDForURIRepresentation(const std::string& uri) const;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    std::recursive_mutex& mutex() const { return mutex_; }

private:
    std::shared_ptr<const Model> model_;
    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<SQLiteStore>> stores_;
};

// "a/./b/../c" and symbolic links made into one canonical absolute path, for comparing store locations.
std::string standardizedPath(const std::string& path);

}  // namespace data
