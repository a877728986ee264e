#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/FetchRequest.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/Model.h"
#include "platform/data/ObjectID.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace data {

inline constexpr const char* kSQLiteStoreType = "SQLite";
// The whole object graph in one file of our own format, written whole at each save and read whole when added.
inline constexpr const char* kBinaryStoreType = "Binary";

// The stored state of one object: attributes by attribute index (transformables decoded), to-one targets by
// relationship index (a null ID for none and for to-many slots), and the row version.
struct RowSnapshot {
    ObjectID id;
    std::vector<foundation::Value> attributes;
    std::vector<ObjectID> toOne;
    int64_t version = 0;
};

enum class MergePolicy {
    Error,               // a write made from a stale snapshot fails the save
    PropertyObjectTrump  // the saving context's changed properties win; other properties keep the stored values
};

// What one save asks of the store for one object; the store writes all of a save in one transaction.
struct StoreChange {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Insert;
    RowSnapshot row;            // the new values (Insert: all; Update: those marked changed)
    std::vector<bool> changed;  // Update: per property index, whether it is written
    // To-many relationships written (Insert: all; Update: the changed ones), by relationship index.
    std::vector<std::pair<int, std::vector<ObjectID>>> toMany;
    // Unordered to-many relationships written as a difference, the stored members neither read nor written
    // again: the removed ones go, then the added ones (in their order) join at the end unless they are members.
    struct ToManyDifference {
        int relationship = 0;
        std::vector<ObjectID> removed, added;
    };
    std::vector<ToManyDifference> toManyDifferences;
    int64_t expectedVersion = 0;  // Update, Delete: the version the values were read at
    int64_t newVersion = 0;       // set by the store for inserts and updates
    // Set by the store when the row's version is read only at the save's end: newVersion is then the store's
    // `takePutOffVersions` after `checkSave`, in the order of such changes.
    bool versionPutOff = false;
};

struct StoreOptions {
    std::string journalMode = "DELETE";
    int busyTimeoutMilliseconds = 30000;
    // A store made by an older version of the model is migrated when it is added.
    bool migratePersistentStoresAutomatically = false;
    // Steps without a mapping of their own are inferred (only attributes or entities added).
    bool inferMappingModelAutomatically = false;
    // A store created by adding it takes this UUID instead of a new one (a migrated copy keeps its store's).
    std::string identifierForNewStore;
    // An SQLite store that exists is checked when added (SQLite's quick check, and its tables and columns
    // against the model); a failure refuses the store with PersistentStoreCorrupt and writes nothing.
    bool checkIntegrity = false;
    // With checkIntegrity: the store is added unchecked and checks itself later (`startIntegrityCheck`) on a
    // read-only connection of its own. Nothing is written to the file before the check has passed: a save or a
    // key allocation waits for it, and after a failure each is refused with PersistentStoreCorrupt.
    bool deferIntegrityCheck = false;
    // A binary store's writes wait until the file is on the disk; a scratch file that is copied elsewhere
    // before it matters can go without (a save still replaces the file whole or not at all).
    bool flushesWrites = true;
    // An SQLite store's page cache in KiB for this connection; 0 keeps SQLite's own (2 MiB). A file read over
    // and over that is larger than its cache is read from the system again each time.
    int cacheKiB = 0;
};

// What the store can do of a fetch by itself. `exact` says whether the predicate was applied in full; otherwise
// the rows are a superset and the caller filters them. Sorting, limit and offset are applied when asked and
// `sorted` says whether the order could be made in SQL.
struct StoreFetch {
    const EntityDescription* entity = nullptr;
    bool includesSubentities = true;
    const Predicate* predicate = nullptr;
    const std::vector<SortDescriptor>* sortDescriptors = nullptr;
    // Whether key paths through a to-one may be judged in SQL. A context with pending changes says no: a changed
    // related object can make a row match or not without the row itself changing.
    bool followsToOnes = true;
    // Only the number of rows is wanted: counted in SQL when the predicate is done there in full.
    bool countOnly = false;
    size_t limit = 0;  // applied only when the predicate and the order are both done in SQL
    size_t offset = 0;
};
struct StoreFetchResult {
    bool exact = false;
    bool sorted = false;
    bool windowed = false;  // limit and offset were applied
    std::optional<size_t> count;  // countOnly: the rows were counted, not read
};

// What a store file says about itself, readable without opening it as a store.
struct StoreMetadata {
    std::string storeType;          // kSQLiteStoreType or kBinaryStoreType
    std::string identifier;         // the store's UUID
    std::string modelVersionIdentifier;  // the version of the model the store was made with
    std::map<std::string, std::vector<uint8_t>> entityVersionHashes;
};

// One store file under a coordinator, of either type. Not thread-safe: its coordinator serialises access.
class PersistentStore {
public:
    virtual ~PersistentStore() = default;

    virtual const char* type() const = 0;
    const std::string& identifier() const { return *identifier_; }
    const std::shared_ptr<const std::string>& sharedIdentifier() const { return identifier_; }
    const std::string& path() const { return path_; }
    const std::shared_ptr<const Model>& model() const { return model_; }
    StoreMetadata metadata() const;

    // Nothing without an error when the row does not exist.
    virtual std::optional<RowSnapshot> snapshot(const ObjectID& id, foundation::Error* error) = 0;
    // Members of a to-many relationship of a saved object (ordered ones in their order).
    virtual std::optional<std::vector<ObjectID>> relatedObjectIDs(const ObjectID& id,
                                                                  const RelationshipDescription& relationship,
                                                                  foundation::Error* error) = 0;
    // The members of one to-many of many saved objects of one entity, a list per owner in `owners`' order, each
    // as `relatedObjectIDs` gives it. The default asks for each owner.
    virtual std::optional<std::vector<std::vector<ObjectID>>> relatedObjectIDsOfEach(const std::vector<ObjectID>& owners,
                                                                                     const RelationshipDescription& relationship,
                                                                                     foundation::Error* error);
    // The number of members of a saved object's to-many (when `withCount`) and, per candidate, whether it is one:
    // what a to-many that is not loaded asks. The default reads the members.
    virtual std::optional<StoredMembership> relatedMembership(const ObjectID& id, const RelationshipDescription& relationship,
                                                              const std::vector<ObjectID>& candidates, bool withCount,
                                                              foundation::Error* error);
    // Hands each row to `onRow` as it is read (the snapshot may be reused between rows, and `onRow` may take its
    // values); `onRow` must not use the store.
    virtual std::optional<StoreFetchResult> fetchRows(const StoreFetch& fetch,
                                                      const std::function<void(RowSnapshot&)>& onRow,
                                                      foundation::Error* error) = 0;
    // The values at `keyPaths` (each an attribute, or one to-one hop and an attribute of its target, null where
    // the hop has no target; or one to-many hop and an attribute, the list of the members' values) of each row
    // the fetch matches, handed to `onRow` as they are read, in the order of the paths and the sort; `onRow`
    // answers whether to go on and must not use the store. Only when the store judges the predicate and the
    // order in full and reads every path itself: otherwise the result is not `exact` and no row is handed.
    virtual std::optional<StoreFetchResult> fetchValues(const StoreFetch& fetch, const std::vector<std::string>& keyPaths,
                                                        const std::function<bool(const std::vector<foundation::Value>&)>& onRow,
                                                        foundation::Error* error) {
        (void)fetch;
        (void)keyPaths;
        (void)onRow;
        (void)error;
        return StoreFetchResult{};
    }
    // Fresh primary keys for objects of an entity hierarchy; never handed out twice for this file.
    virtual std::optional<std::vector<int64_t>> allocatePrimaryKeys(const EntityDescription* entity, size_t count,
                                                                    foundation::Error* error) = 0;
    // The same for several hierarchies at once, each list in the order asked; a store that writes its key
    // counters to disk writes them all in one go. All or none are handed out.
    using KeyRequest = std::pair<const EntityDescription*, size_t>;
    virtual std::optional<std::vector<std::vector<int64_t>>> allocatePrimaryKeysOfEach(
        const std::vector<KeyRequest>& requests, foundation::Error* error);
    // Writes the changes as one whole. A row whose version moved on since it was read is a conflict: under the
    // error policy the save fails with MergeConflict and nothing is written; under property-object-trump the
    // changed properties are written anyway. Updating a row that is gone fails the save; deleting one succeeds.
    bool save(std::vector<StoreChange>& changes, MergePolicy policy, foundation::Error* error);
    // The same one change at a time, for saves too large to describe at once: begin, apply each, then commit
    // (or roll back after a failure; a failed apply leaves the transaction for the caller to roll back).
    virtual bool beginSave(foundation::Error* error) = 0;
    virtual bool applyChange(StoreChange& change, MergePolicy policy, foundation::Error* error) = 0;
    // Runs the checks a store put off until the save's last change; a save calls it on every store it wrote
    // before any of them commits. False when one fails (the transaction is left for the caller to roll back).
    virtual bool checkSave(foundation::Error* error) {
        (void)error;
        return true;
    }
    // After a passed `checkSave`: the versions of the changes marked `versionPutOff`, in their order.
    virtual std::vector<int64_t> takePutOffVersions() { return {}; }
    virtual bool commitSave(foundation::Error* error) = 0;
    virtual void rollbackSave() = 0;

    // The check deferred when the store was added (StoreOptions::deferIntegrityCheck), started on a thread of its
    // own; `done` runs on that thread with the failure, if any. Without a deferred check (or once it has run)
    // `done` runs at once on the caller's thread.
    virtual void startIntegrityCheck(std::function<void(const std::optional<foundation::Error>&)> done) {
        done(std::nullopt);
    }
    // Waits for the deferred check (running it on this thread when it was not started); its failure, if any.
    virtual std::optional<foundation::Error> waitForIntegrityCheck() { return std::nullopt; }

    ObjectID idFor(const EntityDescription* entity, int64_t key) const {
        return ObjectID::permanent(entity, identifier_, key);
    }

protected:
    PersistentStore() = default;
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    std::string path_;
    std::shared_ptr<const Model> model_;
    std::shared_ptr<const std::string> identifier_;
};

// Entity hashes as the stores keep them in text form: lower-case hexadecimal; nothing when damaged.
std::string hashText(const std::vector<uint8_t>& hash);
std::optional<std::vector<uint8_t>> hashFromText(const std::string& text);

}  // namespace data
