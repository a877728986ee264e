#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/data/PersistentStore.h"

namespace data {

// The whole object graph of a store in one file of our own format, read whole when the store is added and
// written whole at each save: to a temporary file beside it, flushed to disk, then renamed over it, so that a
// save cut short leaves the old file as it was. The file holds a header (magic, format version, a save count,
// the store's UUID, the model's version and entity hashes), every row of every entity hierarchy with its
// attributes, to-ones, to-manys in order and row version, the key counters, and a SHA-256 of all that.
//
// Another coordinator of the same file reads it as it stands when it adds it. A save is refused with
// MergeConflict when the file was saved by anyone else since this store read or last wrote it; the file is
// then left as that other save made it.
class BinaryStore : public PersistentStore {
public:
    // Reads the file, or writes an empty store where there is no file (or an empty one). A damaged file, or a
    // store of another model, gives an error.
    static std::shared_ptr<BinaryStore> open(const std::string& path, std::shared_ptr<const Model> model,
                                             const StoreOptions& options, foundation::Error* error);
    // The metadata of a binary store file; an error when the file is not one (or is damaged).
    static std::optional<StoreMetadata> readMetadata(const std::string& path, foundation::Error* error);

    // Whether the file starts as a binary store does (whatever the rest holds).
    static bool hasSignature(const std::string& path);

    const char* type() const override { return kBinaryStoreType; }

    std::optional<RowSnapshot> snapshot(const ObjectID& id, foundation::Error* error) override;
    std::optional<std::vector<ObjectID>> relatedObjectIDs(const ObjectID& id, const RelationshipDescription& relationship,
                                                          foundation::Error* error) override;
    // Hands over every row of the entity (and its sub-entities when asked); the caller filters and sorts.
    std::optional<StoreFetchResult> fetchRows(const StoreFetch& fetch,
                                              const std::function<void(RowSnapshot&)>& onRow,
                                              foundation::Error* error) override;
    std::optional<std::vector<int64_t>> allocatePrimaryKeys(const EntityDescription* entity, size_t count,
                                                            foundation::Error* error) override;
    bool beginSave(foundation::Error* error) override;
    bool applyChange(StoreChange& change, MergePolicy policy, foundation::Error* error) override;
    // Writes the file; until it is renamed into place the old file stands.
    bool commitSave(foundation::Error* error) override;
    void rollbackSave() override;

    // Test hook: runs just before the finished temporary file is renamed over the store file.
    void setBeforeRenameHook(std::function<void()> hook) { beforeRename_ = std::move(hook); }

    struct Row {
        const EntityDescription* entity = nullptr;
        int64_t version = 0;
        std::vector<foundation::Value> attributes;  // by attribute index, transformables decoded
        std::vector<ObjectID> toOne;                 // by relationship index
        std::vector<std::vector<ObjectID>> toMany;   // by relationship index
    };
    struct Table {
        std::map<int64_t, Row> rows;
        int64_t lastKey = 0;
    };

    // A new store file holding exactly `tables` (rows of `model`'s entities, transformables decoded, references
    // to rows among them), laid out as a store's first save of those rows lays it out, for a file written once
    // and handed on without a context copying every object into it. It replaces whatever stands at `path` once
    // whole (flushed when `options.flushesWrites`); a row or value a store could not hold writes nothing.
    static bool writeNewFile(const std::string& path, const Model& model, const std::map<std::string, Table>& tables,
                             const StoreOptions& options, foundation::Error* error);
    // The two halves of that: the file's bytes (a new UUID when `identifier` is empty), then their write.
    static std::optional<std::string> contentsOfNewFile(const Model& model, const std::map<std::string, Table>& tables,
                                                        const std::string& identifier, foundation::Error* error);
    static bool writeContents(const std::string& path, const std::string& contents, bool flushes, foundation::Error* error);

private:
    BinaryStore() = default;
    RowSnapshot snapshotOf(int64_t key, const Row& row) const;
    Table* tableFor(const EntityDescription* entity);
    const EntityDescription* ownEntity(const EntityDescription* entity) const;
    void relink(const ObjectID& owner, const RelationshipDescription& relationship,
                const std::vector<ObjectID>& before, const std::vector<ObjectID>& after);
    void unlinkEverywhere(const ObjectID& gone);

    std::map<std::string, Table> tables_;  // by root entity name
    std::optional<std::map<std::string, Table>> beforeSave_;
    // Within a save: sets beside the long member lists that relinking adds to one by one (dropped whenever
    // a list is replaced or rows go).
    static constexpr size_t kLinearSearchLimit = 64;
    std::unordered_map<const std::vector<ObjectID>*, std::unordered_set<ObjectID, ObjectIDHash>> memberIndex_;
    // Adds the member unless listed (false then); removes it where listed.
    bool addMember(std::vector<ObjectID>& members, const ObjectID& member);
    void removeMember(std::vector<ObjectID>& members, const ObjectID& member);
    bool flushes_ = true;
    uint64_t generation_ = 0;  // the save count of the file as this store last read or wrote it
    std::function<void()> beforeRename_;
};

}  // namespace data
