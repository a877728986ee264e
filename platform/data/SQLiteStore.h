#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/data/PersistentStore.h"

struct sqlite3;
struct sqlite3_stmt;

namespace data {

// One SQLite file in our own schema: a table per entity hierarchy with a column per stored attribute and
// to-one, a link table per to-many relationship, a metadata table with the store's UUID and the model's entity
// hashes, a key counter per hierarchy and a row version per object. Values reach SQL only as bound
// parameters. Not thread-safe: its coordinator serialises access.
class SQLiteStore : public PersistentStore {
public:
    ~SQLiteStore() override;

    // Opens a store file, or creates one where there is no file (or an empty one). A file that is not a store
    // of ours, or a store of another model, is refused with an error and left as it is.
    static std::shared_ptr<SQLiteStore> open(const std::string& path, std::shared_ptr<const Model> model,
                                             const StoreOptions& options, foundation::Error* error);
    // The metadata of a store file, read without changing it; an error when the file is not an SQLite store of
    // ours (or not there).
    static std::optional<StoreMetadata> readMetadata(const std::string& path, foundation::Error* error);

    const char* type() const override { return kSQLiteStoreType; }
    std::string journalMode();

    std::optional<RowSnapshot> snapshot(const ObjectID& id, foundation::Error* error) override;
    std::optional<std::vector<ObjectID>> relatedObjectIDs(const ObjectID& id, const RelationshipDescription& relationship,
                                                          foundation::Error* error) override;
    std::optional<std::vector<std::vector<ObjectID>>> relatedObjectIDsOfEach(const std::vector<ObjectID>& owners,
                                                                             const RelationshipDescription& relationship,
                                                                             foundation::Error* error) override;
    std::optional<StoredMembership> relatedMembership(const ObjectID& id, const RelationshipDescription& relationship,
                                                      const std::vector<ObjectID>& candidates, bool withCount,
                                                      foundation::Error* error) override;
    std::optional<StoreFetchResult> fetchRows(const StoreFetch& fetch,
                                              const std::function<void(RowSnapshot&)>& onRow,
                                              foundation::Error* error) override;
    std::optional<StoreFetchResult> fetchValues(const StoreFetch& fetch, const std::vector<std::string>& keyPaths,
                                                const std::function<bool(const std::vector<foundation::Value>&)>& onRow,
                                                foundation::Error* error) override;
    std::optional<std::vector<int64_t>> allocatePrimaryKeys(const EntityDescription* entity, size_t count,
                                                            foundation::Error* error) override;
    std::optional<std::vector<std::vector<int64_t>>> allocatePrimaryKeysOfEach(const std::vector<KeyRequest>& requests,
                                                                               foundation::Error* error) override;
    bool beginSave(foundation::Error* error) override;
    bool applyChange(StoreChange& change, MergePolicy policy, foundation::Error* error) override;
    bool checkSave(foundation::Error* error) override;
    std::vector<int64_t> takePutOffVersions() override;
    bool commitSave(foundation::Error* error) override;
    void rollbackSave() override;
    void startIntegrityCheck(std::function<void(const std::optional<foundation::Error>&)> done) override;
    std::optional<foundation::Error> waitForIntegrityCheck() override;

private:
    struct Table;
    struct EntityLayout;
    struct LinkTable;
    class Statement;
    SQLiteStore() = default;
    bool checkAndPrepare(foundation::Error* error);
    bool createSchema(foundation::Error* error);
    static std::optional<std::set<std::string>> tableNames(sqlite3* db);
    bool checkIntegrity(sqlite3* db, const std::set<std::string>& tables, foundation::Error* error) const;
    std::optional<foundation::Error> checkOnOwnConnection() const;
    void finishCheck(const std::optional<foundation::Error>& failure);
    bool prepareForWrites(foundation::Error* error);
    bool readyForWrites(foundation::Error* error);
    void repairLinks();
    bool execute(const std::string& sql, foundation::Error* error);
    sqlite3_stmt* statement(const std::string& sql, foundation::Error* error);
    foundation::Error sqliteError(long long code, const std::string& what) const;
    void buildLayout();
    const EntityLayout& layoutFor(const EntityDescription* entity) const;
    const LinkTable& linkFor(const RelationshipDescription* relationship) const;
    const EntityDescription* entityNamed(const std::string& name) const;
    struct FetchClause;
    std::optional<std::string> orderClause(const StoreFetch& fetch, const FetchClause& clause);
    std::optional<FetchClause> fetchClause(const StoreFetch& fetch, const std::vector<std::string>& keyPaths,
                                           foundation::Error* error);
    sqlite3_stmt* prepareFetch(const std::string& sql, const std::vector<foundation::Value>& binds,
                               foundation::Error* error);
    bool readRow(sqlite3_stmt* statement, const Table& table, RowSnapshot& row, foundation::Error* error);
    bool bindValue(sqlite3_stmt* statement, int index, const foundation::Value& value,
                   const AttributeDescription* attribute, foundation::Error* error);
    bool writeToMany(const ObjectID& owner, const RelationshipDescription& relationship,
                     const std::vector<ObjectID>& members, bool clearFirst, foundation::Error* error);
    // Appends the pair after the owner's last position unless it is there already.
    bool appendLink(const std::string& table, int64_t owner, int64_t member, const std::string& memberEntity,
                    foundation::Error* error);
    bool writeChange(StoreChange& change, MergePolicy policy, foundation::Error* error);
    // The versions of rows whose save wrote nothing of them, read together; the first in save order that is gone
    // or moved on fails with its conflict.
    bool checkPutOffVersions(foundation::Error* error);
    bool writeToManyDifference(const ObjectID& owner, const RelationshipDescription& relationship,
                               const StoreChange::ToManyDifference& difference, foundation::Error* error);

    StoreOptions options_;
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<Table>> tables_;  // by root entity name
    std::map<const EntityDescription*, std::unique_ptr<EntityLayout>> layouts_;
    std::map<const RelationshipDescription*, std::unique_ptr<LinkTable>> links_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    struct PutOffCheck {
        const Table* table;
        ObjectID id;
        int64_t expectedVersion;
        bool checksVersion;  // else any version stands (property-object-trump)
    };
    std::vector<PutOffCheck> putOffChecks_;  // the current save's, in its order
    std::vector<int64_t> putOffVersions_;    // what they read

    // The deferred integrity check. The writes an open makes (journal mode, new indexes, link repair) wait for it.
    enum class CheckState { None, Pending, Running, Passed, Failed };
    std::mutex checkMutex_;
    std::condition_variable checkChanged_;
    CheckState checkState_ = CheckState::None;
    std::optional<foundation::Error> checkFailure_;
    std::thread checkThread_;
    bool writesPrepared_ = true;
};

}  // namespace data
