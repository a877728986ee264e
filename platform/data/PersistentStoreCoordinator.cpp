/*
 * Keeps the list of open stores for one model and finds them by path, identifier or object ID.
 * Adding a store checks its type, model, path and files before any migration, then opens it and
 * lists it only on success. The list is read and changed under one mutex, which the lookups take
 * for themselves, even when called from a method that already holds it. Object URIs are resolved
 * through the same lookups, and a file's metadata can be read without adding it.
 */
#include "platform/data/PersistentStoreCoordinator.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/data/BinaryStore.h"
#include "platform/data/Migration.h"

namespace data {

// Gives one spelling to paths that name the same file, so they can be compared as text:
// "/data/x/../a.store" becomes "/data/a.store" when x is no link. Links are resolved in the part
// of the path that exists, so a file not made yet works too. On an error it falls back to a less
// resolved form instead of failing.
std::string standardizedPath(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : canonical).string();
}

namespace {

// SQLite opens the file and its journals and waits on a FIFO or reads a device without end: only plain
// files (or none) may stand there. The store file may be a link; its journals, which SQLite writes and
// removes, may not.
bool storeFilesArePlain(const std::string& type, const std::string& path, foundation::Error* error) {
    const auto plain = [&](const std::string& file, bool followLink) {
        struct stat st {};
        const int found = followLink ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st);
        // A failed stat counts as plain, which lets a store that does not exist yet be created.
        // With lstat a link is seen as itself, not as its target, and so is refused.
        if (found != 0 || S_ISREG(st.st_mode)) return true;
        if (error) {
            *error = dataError(PersistentStoreOpenFailed, file + " is not a regular file");
            error->userInfo["path"] = file;
        }
        return false;
    };
    if (!plain(path, true)) return false;
    if (type != kSQLiteStoreType) return true;
    // The journals sit beside the store under its full name plus a suffix, as in "a.store-wal".
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        if (!plain(path + suffix, false)) return false;
    return true;
}

}  // namespace

std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::make(std::shared_ptr<const Model> model) {
    return std::make_shared<PersistentStoreCoordinator>(std::move(model));
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::addPersistentStore(const std::string& type,
                                                                                const std::string& path,
                                                                                const StoreOptions& options,
                                                                                foundation::Error* error) {
    if (type != kSQLiteStoreType && type != kBinaryStoreType) {
        if (error) *error = dataError(PersistentStoreInvalidType, "unknown store type " + type);
        return nullptr;
    }
    // A model that could not be loaded (its resources missing) opens nothing rather than a store without a layout.
    if (!model_) {
        if (error) *error = dataError(PersistentStoreOpenFailed, "no model to open the store at " + path + " with");
        return nullptr;
    }
    // Held through migration and opening, so two threads cannot both find the path free and add it
    // twice. The path lookup below locks again on the same thread, so the mutex has to be
    // recursive.
    std::lock_guard lock(mutex_);
    if (persistentStoreForPath(path)) {
        if (error) *error = dataError(PersistentStoreOpenFailed, "the store at " + path + " is already added");
        return nullptr;
    }
    // Has to come before the migration and the open, which would otherwise reach a FIFO or device
    // first.
    if (!storeFilesArePlain(type, path, error)) return nullptr;
    if (options.migratePersistentStoresAutomatically && !migrateStoreIfNeeded(type, path, model_, options, error))
        return nullptr;
    std::shared_ptr<PersistentStore> store;
    if (type == kSQLiteStoreType) store = SQLiteStore::open(path, model_, options, error);
    else store = BinaryStore::open(path, model_, options, error);
    if (!store) return nullptr;
    stores_.push_back(store);
    return store;
}

bool PersistentStoreCoordinator::removePersistentStore(const std::shared_ptr<PersistentStore>& store,
                                                       foundation::Error* error) {
    std::lock_guard lock(mutex_);
    for (auto it = stores_.begin(); it != stores_.end(); ++it) {
        if (*it == store) {
            // Only the coordinator's reference is dropped; the store object lives on while others
            // hold it.
            stores_.erase(it);
            return true;
        }
    }
    if (error) *error = dataError(PersistentStoreOpenFailed, "the store is not one of this coordinator's");
    return false;
}

std::vector<std::shared_ptr<PersistentStore>> PersistentStoreCoordinator::persistentStores() const {
    std::lock_guard lock(mutex_);
    return stores_;
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::persistentStoreForPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Both sides are standardised at each lookup, since stores keep their path as it was given to
    // them or as they set it.
    const std::string wanted = standardizedPath(path);
    for (const auto& store : stores_)
        if (standardizedPath(store->path()) == wanted) return store;
    return nullptr;
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::persistentStoreForIdentifier(
    const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    for (const auto& store : stores_)
        if (store->identifier() == identifier) return store;
    return nullptr;
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::persistentStoreForObjectID(const ObjectID& id) const {
    // A temporary ID belongs to no store yet, and a null ID to none at all.
    if (!id || id.isTemporaryID()) return nullptr;
    return persistentStoreForIdentifier(id.storeIdentifier());
}

// Builds the ID from the text and the stores now added, without asking whether the row exists. An
// unknown store, an unknown entity or an abstract one, which has no objects of its own, gives
// nothing.
std::optional<ObjectID> PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const std::string& uri) const {
    auto parts = ObjectID::parsePermanentURI(uri);
    if (!parts) return std::nullopt;
    auto store = persistentStoreForIdentifier(parts->storeIdentifier);
    if (!store) return std::nullopt;
    const auto* entity = model_->entityNamed(parts->entityName);
    if (!entity || entity->isAbstract()) return std::nullopt;
    // The store's own shared identifier is used, not the parsed copy, because ObjectID::isOfStore
    // compares pointers.
    return ObjectID::permanent(entity, store->sharedIdentifier(), parts->primaryKey);
}

std::optional<StoreMetadata> PersistentStoreCoordinator::metadataForPersistentStore(const std::string& path,
                                                                                   foundation::Error* error) {
    // The binary form is known by its first bytes; anything else is asked of SQLite, read-only.
    if (!storeFilesArePlain(kSQLiteStoreType, path, error)) return std::nullopt;
    // The type is not known until here, so the check above asked for the stricter SQLite rules,
    // journals included.
    if (BinaryStore::hasSignature(path)) return BinaryStore::readMetadata(path, error);
    return SQLiteStore::readMetadata(path, error);
}

}  // namespace data
