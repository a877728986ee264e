#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/data/FetchRequest.h"
#include "platform/data/Model.h"
#include "platform/data/ObjectID.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace data {

inline constexpr const char* kSQLiteStoreType = "SQLite";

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
    int64_t expectedVersion = 0;  // Update, Delete: the version the values were read at
    int64_t newVersion = 0;       // set by the store for inserts and updates
};

struct StoreOptions {
    std::string journalMode = "DELETE";
    int busyTimeoutMilliseconds = 30000;
    // A store made by an older version of the model is migrated when it is added.
    bool migratePersistentStoresAutomatically = false;
    // Steps without a mapping of their own are inferred (only attributes or entities added).
    bool inferMappingModelAutomatically = false;
};

// What the store can do of a fetch in SQL. `exact` says whether the predicate was applied in full; otherwise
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

// One SQLite file in our own schema: a table per entity hierarchy with a column per stored attribute and
// to-one, a link table per to-many relationship, a metadata table with the store's UUID and the model's entity
// hashes, a key counter per hierarchy and a row version per object. Values reach SQL only as bound
// parameters. Not thread-safe: its coordinator serialises access.
class SQLiteStore {
public:
    ~SQLiteStore();
    SQLiteStore(const SQLiteStore&) = delete;
    SQLiteStore& operator=(const SQLiteStore&) = delete;

    // Opens a store file, or creates one where there is no file (or an empty one). A file that is not a store
    // of ours, or a store of another model, is refused with an error and left as it is.
    static std::shared_ptr<SQLiteStore> open(const std::string& path, std::shared_ptr<const Model> model,
                                             const StoreOptions& options, foundation::Error* error);

    const std::string& identifier() const { return *identifier_; }
    const std::shared_ptr<const std::string>& sharedIdentifier() const { return identifier_; }
    const std::string& path() const { return path_; }
    const std::shared_ptr<const Model>& model() const { return model_; }
    std::string journalMode();

    // Nothing without an error when the row does not exist.
    std::optional<RowSnapshot> snapshot(const ObjectID& id, foundation::Error* error);
    // Members of a to-many relationship of a saved object (ordered ones in their order).
    std::optional<std::vector<ObjectID>> relatedObjectIDs(const ObjectID& id, const RelationshipDescription& relationship,
                                                          foundation::Error* error);
    // Hands each row to `onRow` as it is read (the snapshot is reused between rows); `onRow` must not use the
    // store.
    std::optional<StoreFetchResult> fetchRows(const StoreFetch& fetch,
                                              const std::function<void(const RowSnapshot&)>& onRow,
                                              foundation::Error* error);
    // Fresh primary keys for objects of an entity hierarchy; never handed out twice for this file.
    std::optional<std::vector<int64_t>> allocatePrimaryKeys(const EntityDescription* entity, size_t count,
                                                            foundation::Error* error);
    // Writes the changes in one transaction. A row whose version moved on since it was read is a conflict:
    // under the error policy the save fails with MergeConflict and nothing is written; under
    // property-object-trump the changed properties are written anyway. Updating a row that is gone fails the save;
    // deleting one succeeds.
    bool save(std::vector<StoreChange>& changes, MergePolicy policy, foundation::Error* error);
    // The same one change at a time, for saves too large to describe at once: begin, apply each, then commit
    // (or roll back after a failure; a failed apply leaves the transaction for the caller to roll back).
    bool beginSave(foundation::Error* error);
    bool applyChange(StoreChange& change, MergePolicy policy, foundation::Error* error);
    bool commitSave(foundation::Error* error);
    void rollbackSave();

    ObjectID idFor(const EntityDescription* entity, int64_t key) const;

private:
    struct Table;
    struct EntityLayout;
    struct LinkTable;
    class Statement;
    SQLiteStore() = default;
    bool checkAndPrepare(foundation::Error* error);
    bool createSchema(foundation::Error* error);
    bool execute(const std::string& sql, foundation::Error* error);
    sqlite3_stmt* statement(const std::string& sql, foundation::Error* error);
    foundation::Error sqliteError(long long code, const std::string& what) const;
    void buildLayout();
    const EntityLayout& layoutFor(const EntityDescription* entity) const;
    const LinkTable& linkFor(const RelationshipDescription* relationship) const;
    const EntityDescription* entityNamed(const std::string& name) const;
    bool readRow(sqlite3_stmt* statement, const Table& table, RowSnapshot& row, foundation::Error* error);
    bool bindValue(sqlite3_stmt* statement, int index, const foundation::Value& value,
                   const AttributeDescription* attribute, foundation::Error* error);
    bool writeToMany(const ObjectID& owner, const RelationshipDescription& relationship,
                     const std::vector<ObjectID>& members, bool clearFirst, foundation::Error* error);

    std::string path_;
    std::shared_ptr<const Model> model_;
    std::shared_ptr<const std::string> identifier_;
    StoreOptions options_;
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<Table>> tables_;  // by root entity name
    std::map<const EntityDescription*, std::unique_ptr<EntityLayout>> layouts_;
    std::map<const RelationshipDescription*, std::unique_ptr<LinkTable>> links_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace data
