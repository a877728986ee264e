/*
 * Keeps a model's objects in one SQLite database: a table per entity hierarchy, link tables for
 * to-many relationships, and two small tables for metadata and primary keys. Opening first lays
 * out tables and columns from the model, then checks the file against them or creates it. Fetches
 * turn as much of a predicate as possible into SQL and report what the caller must still judge. A
 * save runs beginSave, applyChange per object, then commitSave or rollbackSave, with row versions
 * guarding against lost updates. Reads and writes share one connection and a cache of prepared
 * statements; a deferred integrity check uses a connection of its own.
 */
#include "platform/data/SQLiteStore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/data/ValueTransformer.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/String.h"

namespace data {

namespace {

// Key and value rows written once by createSchema: store type, UUID, model version, entity hashes
// and schema version. metadataOf spells the table name out in its SQL, so the two must change
// together.
constexpr const char* kMetadataTable = "Z_METADATA";
// One row per root entity with the highest primary key handed out so far; a hierarchy without a
// row counts from 0. allocatePrimaryKeysOfEach repeats the name in its SQL text.
constexpr const char* kKeyTable = "Z_PRIMARYKEY";
// Stored as text in the metadata and compared for equality when a store is opened. A file with any
// other number is refused as incompatible, so raising it shuts out existing files unless something
// converts them first.
constexpr int kSchemaVersion = 1;

// Quoting lets a name that is also an SQL keyword serve as an identifier. The name goes in as it
// is, so it must not contain a double quote.
std::string sqlName(const std::string& identifier) { return "\"" + identifier + "\""; }

// Each pair is stored once: a second insert of it fails the save instead of doubling the link. Linking the
// other side of a many-to-many also looks rows up by it.
std::string linkPairIndexSQL(const std::string& linkTable) {
    // repairLinks recognises a finished table by this text and name: it looks in sqlite_master for
    // SQL starting with CREATE UNIQUE INDEX and for the suffix _PAIR. Change either here and it
    // would take good tables for unrepaired ones.
    return "CREATE UNIQUE INDEX " + sqlName(linkTable + "_PAIR") + " ON " + sqlName(linkTable) + " (Z_OWNER, Z_MEMBER)";
}

// A transient attribute gets no column: its layout entry is -1, writes skip it and reads give a
// null value.
bool isStoredAttribute(const AttributeDescription* attribute) { return !attribute->transient; }
bool isStoredToOne(const RelationshipDescription* relationship) {
    // These live in a column of the owner's own row, holding the target's primary key.
    return !relationship->transient && !relationship->toMany;
}
bool isStoredToMany(const RelationshipDescription* relationship) {
    // Each of these gets a link table, even where the members' rows alone say who belongs;
    // isKeptInMembersRows tells when that table stays unused.
    return !relationship->transient && relationship->toMany;
}
// An unordered to-many whose other side is a to-one lives in its members' rows: no link table, no owner's row.
bool isKeptInMembersRows(const RelationshipDescription& relationship) {
    // An ordered to-many is left out because a member's to-one column says who owns it but not at
    // which place, so the link table is still needed for the position.
    return !relationship.ordered && relationship.inverse && isStoredToOne(relationship.inverse);
}


// A list of strings bound as one value: each item as its length (4 bytes, little-endian) and its bytes. SQLite
// refuses functions of more than 127 arguments and statements of more than its bound-variable limit, and the
// engine asks for tens of thousands of identifiers at once.
foundation::Bytes packStrings(const std::vector<const std::string*>& items) {
    // The one item "ab" becomes six bytes: 2, 0, 0, 0, then the two letters. Lengths rather than
    // separators let an item hold any byte, a zero included. An empty list gives no bytes, which
    // unpackStrings reads back as an empty list.
    foundation::Bytes out;
    size_t total = 0;
    for (const auto* item : items) total += 4 + item->size();
    out.reserve(total);
    for (const auto* item : items) {
        auto n = static_cast<uint32_t>(item->size());
        // Shifting writes the low byte first whatever the machine's own byte order: a length of
        // 300 goes out as 44, 1, 0, 0.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(n >> shift));
        out.insert(out.end(), item->begin(), item->end());
    }
    return out;
}

// The reverse of packStrings, handing each item to add as it is read. It returns false when the
// bytes end inside a length or an item; items before that point have already been passed on, so
// the caller must throw away what it gathered.
template <class Add>
bool unpackStrings(const unsigned char* bytes, size_t size, Add&& add) {
    size_t at = 0;
    while (at < size) {
        // Comparing what is left with what is needed keeps the sum out of the test, so a huge
        // length cannot wrap round and pass.
        if (size - at < 4) return false;
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        at += 4;
        // A length of 10 with 6 bytes left stops here, before anything past the end is read.
        if (size - at < n) return false;
        add(std::string(reinterpret_cast<const char*>(bytes + at), n));
        at += n;
    }
    return true;
}

// Numbers or row keys bound as one JSON array text, read back through json_each.
std::string jsonNumberList(const std::vector<foundation::Value>& numbers) {
    // Integers 3 and 7 give [3,7]; no numbers give []. The callers pass integers and finite
    // doubles, so whatever is not an integer can be read as a double.
    std::string out = "[";
    char buffer[40];
    for (const auto& number : numbers) {
        if (out.size() > 1) out += ',';
        if (number.isInteger()) {
            out += std::to_string(*number.integerValue());
        } else {
            // Seventeen significant digits are enough for a double to come back as the same
            // double: 0.1 is written as 0.10000000000000001. Fewer digits could make an equality
            // test in SQL miss a stored value.
            std::snprintf(buffer, sizeof buffer, "%.17g", *number.doubleValue());
            out += buffer;
        }
    }
    out += ']';
    return out;
}

// mood_compare(operator, options, text, other...): string comparisons with the evaluation's folding rules.
// With more than one `other`, or one packed list (a blob), it answers whether the text equals any of them.
void moodCompare(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // A null text answers 0 rather than NULL, so the result stays two-valued and can be negated.
    // What null means for a given operator is settled by the SQL that SQLTranslator puts around
    // the call.
    if (argc < 4 || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    // Operator and options arrive as the plain numbers of their enumerations, which SQLTranslator
    // writes into the statement's text.
    auto op = static_cast<PredicateNode::Operator>(sqlite3_value_int(argv[0]));
    auto options = static_cast<foundation::CompareOptions>(sqlite3_value_int(argv[1]));
    std::string text(reinterpret_cast<const char*>(sqlite3_value_text(argv[2])),
                     static_cast<size_t>(sqlite3_value_bytes(argv[2])));
    if (op == PredicateNode::Operator::In) {
        // The list is the same for every row: keep it as a set on the statement.
        struct ListCache {
            std::unordered_set<std::u16string> items;  // in the form they compare in
            std::unordered_set<std::string> utf8;       // the same, as UTF-8
        };
        // SQLite keeps this data between rows as long as the fourth argument is constant for the
        // statement, as a bound list is. The first row therefore pays for unpacking and folding,
        // and the later ones only look up.
        auto* cache = static_cast<ListCache*>(sqlite3_get_auxdata(context, 3));
        if (!cache) {
            cache = new ListCache;
            // Items are folded once here by the same rules as the row's text below. Both sets must
            // be filled together, since which one is searched depends on each row's text.
            auto add = [&](const std::string& item) {
                auto folded = foundation::foldedForComparison(foundation::toUTF16(item), options);
                cache->utf8.insert(foundation::toUTF8(folded));
                cache->items.insert(std::move(folded));
            };
            if (argc == 4 && sqlite3_value_type(argv[3]) == SQLITE_BLOB) {
                // One packed list (see packStrings), however long.
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(argv[3]));
                auto size = static_cast<size_t>(sqlite3_value_bytes(argv[3]));
                if (!unpackStrings(bytes, size, add)) {
                    // The cache has not been handed to SQLite yet, so it must be freed here.
                    delete cache;
                    sqlite3_result_error(context, "a damaged list of strings", -1);
                    return;
                }
            } else {
                for (int i = 3; i < argc; ++i) {
                    // A null item equals no text, so it is dropped; a list that should also match
                    // null rows gets its own IS NULL test from the translator.
                    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) continue;
                    add(std::string(reinterpret_cast<const char*>(sqlite3_value_text(argv[i])),
                                    static_cast<size_t>(sqlite3_value_bytes(argv[i]))));
                }
            }
            // From here the cache belongs to SQLite, which may run the destructor at once when it
            // cannot keep the data. The pointer is therefore fetched again, and a null one is
            // reported as out of memory instead of being used.
            sqlite3_set_auxdata(context, 3, cache, [](void* p) { delete static_cast<ListCache*>(p); });
            cache = static_cast<ListCache*>(sqlite3_get_auxdata(context, 3));
            if (!cache) {
                sqlite3_result_error_nomem(context);
                return;
            }
        }
        // Most texts are ASCII, whose folded form is the text itself, lower-cased when case is ignored: such a
        // row is looked up as it stands, without a conversion for each row of a scan.
        bool ascii = true;
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        bool found = false;
        if (ascii) {
            if (foundation::hasOption(options, foundation::CompareOptions::CaseInsensitive))
                for (char& c : text)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            // With case ignored, "Tag" has become "tag" by now and is found as such, because the
            // set holds folded items. Without that option the text is looked up unchanged.
            found = cache->utf8.count(text) > 0;
        } else {
            // Texts beyond ASCII take the full route, folded exactly as the items were, so both
            // sides meet in the same form.
            found = cache->items.count(foundation::foldedForComparison(foundation::toUTF16(text), options)) > 0;
        }
        sqlite3_result_int(context, found ? 1 : 0);
        return;
    }
    // No operator matches against a null right side here, and compareStrings takes only real
    // texts, so the answer is given before one is built.
    if (sqlite3_value_type(argv[3]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    std::string other(reinterpret_cast<const char*>(sqlite3_value_text(argv[3])),
                      static_cast<size_t>(sqlite3_value_bytes(argv[3])));
    sqlite3_result_int(context, compareStrings(op, text, other, options) ? 1 : 0);
}


// Keeps the schema test beside the public metadata: checkAndPrepare reads the flag, while
// readMetadata cuts it off by returning the base type.
struct TableMetadata : StoreMetadata {
    bool schemaMatches = false;
};

// The metadata table of an open database; nothing when it is missing or damaged.
std::optional<TableMetadata> metadataOf(sqlite3* db) {
    std::map<std::string, std::string> entries;
    sqlite3_stmt* raw = nullptr;
    // Preparing fails when the table does not exist, which is how a database that is not a store
    // shows up. No error is set here; each caller words its own.
    if (sqlite3_prepare_v2(db, "SELECT Z_KEY, Z_VALUE FROM Z_METADATA", -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto* key = sqlite3_column_text(raw, 0);
        const auto* value = sqlite3_column_text(raw, 1);
        if (key && value) entries[reinterpret_cast<const char*>(key)] = reinterpret_cast<const char*>(value);
    }
    sqlite3_finalize(raw);
    // The loop must have ended with SQLITE_DONE, so a read broken off halfway is not taken for
    // complete metadata. Indexing the map gives an empty text for an absent entry, so a missing
    // UUID and an empty one fail alike.
    if (rc != SQLITE_DONE || entries["StoreType"] != kSQLiteStoreType || entries["UUID"].empty()) return std::nullopt;
    TableMetadata metadata;
    metadata.storeType = kSQLiteStoreType;
    metadata.identifier = entries["UUID"];
    metadata.modelVersionIdentifier = entries["ModelVersion"];
    // Another schema version does not make the metadata invalid; it is reported in the flag, so
    // that the caller can answer with an incompatible model rather than with a file that is no
    // store.
    metadata.schemaMatches = entries["SchemaVersion"] == std::to_string(kSchemaVersion);
    // The hashes are a JSON object from entity name to hash text, as createSchema writes them. An
    // absent entry is an empty text, on which the parser throws, so it ends as damaged metadata
    // like any malformed one. A single unreadable hash rejects the whole.
    try {
        auto json = nlohmann::json::parse(entries["EntityHashes"]);
        if (!json.is_object()) return std::nullopt;
        for (const auto& [name, value] : json.items()) {
            auto hash = value.is_string() ? hashFromText(value.get<std::string>()) : std::nullopt;
            if (!hash) return std::nullopt;
            metadata.entityVersionHashes[name] = std::move(*hash);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return metadata;
}

}  // namespace

// One entity hierarchy. Rows of the root and its descendants share the table, Z_ENT naming the
// entity of each, so a column that belongs to one descendant is simply null in the others' rows.
struct SQLiteStore::Table {
    std::string name;
    const EntityDescription* root = nullptr;
    // A hierarchy of one entity: its rows are read without looking their entity up by name.
    const EntityDescription* only = nullptr;
    // Set together with the entity above and pointing into layouts_, where each layout has an
    // address of its own that does not move as the map grows.
    const EntityLayout* onlyLayout = nullptr;
    // Position i here is result column i + 3 of either select list, since the three fixed columns
    // come first. readRow depends on that offset, so the lists and this order must stay in step.
    std::vector<std::string> columns;  // data columns, after Z_PK, Z_ENT and Z_OPT
    // The index on each lets the members of an owner be found by their to-one column without
    // scanning the table.
    std::vector<std::string> keyColumns;  // to-one columns, indexed
    std::string selectList;            // "Z_PK, Z_ENT, Z_OPT, ..."
    std::string aliasedSelectList;     // the same of the table named B
    // The save's fixed statements, prepared on first use, owned by the statement cache.
    mutable sqlite3_stmt* versionQuery = nullptr;
    // The two deletes differ in whether the row must still be at the version read; writeChange
    // chooses by the merge policy.
    mutable sqlite3_stmt* deleteAtVersion = nullptr;
    mutable sqlite3_stmt* deleteAny = nullptr;
};

// Where one entity's properties sit in its hierarchy's table. The vectors run parallel to the
// entity's attributes and relationships, and their numbers index the columns of the table.
struct SQLiteStore::EntityLayout {
    const Table* table = nullptr;
    std::vector<int> attributeColumn;  // by attribute index; -1 for transient ones
    std::vector<int> toOneColumn;      // by relationship index; -1 for to-many and transient ones
    std::vector<int> toOneEntityColumn;  // -1 where the destination has no sub-entities
    // Its marks stand in the order Z_PK, Z_ENT, Z_OPT, the stored attributes, then each to-one
    // directly followed by its entity column where it has one. writeChange binds in exactly this
    // order.
    std::string insertSQL;
    mutable sqlite3_stmt* insert = nullptr;  // prepared on first use, owned by the statement cache
    // Updates by the properties they write (a save's changed flags), likewise.
    mutable std::unordered_map<std::vector<bool>, sqlite3_stmt*> updates;
};

// Rows pair an owner's key with a member's. Keys are unique only within a hierarchy, so the two
// roots say whose keys each column holds; deleting a row needs that to know which link tables can
// mention it.
struct SQLiteStore::LinkTable {
    std::string name;
    const EntityDescription* ownerRoot = nullptr;
    const EntityDescription* memberRoot = nullptr;
};

// A cached statement, reset and unbound when the scope ends.
// A statement made for one use (fetches, whose text varies with the predicate) is finalised instead, so the
// cache holds only the store's own fixed statements.
class SQLiteStore::Statement {
public:
    // Accepts null, so the result of a failed prepare can be wrapped straight away and tested
    // afterwards. Cached statements are shared by their text: two live wrappers around the same
    // SQL would reset each other.
    explicit Statement(sqlite3_stmt* statement, bool once = false) : statement_(statement), once_(once) {}
    ~Statement() {
        if (!statement_) return;
        if (once_) {
            sqlite3_finalize(statement_);
            return;
        }
        // Resetting ends the read the statement may still be in the middle of, which would
        // otherwise stay open on the connection. Clearing the bindings drops pointers to values
        // bound without a copy, which may not live as long as the cached statement.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    // A copy would reset or finalise the same statement a second time when its scope ends.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    explicit operator bool() const { return statement_ != nullptr; }

private:
    sqlite3_stmt* statement_;
    bool once_;
};

SQLiteStore::~SQLiteStore() {
    // A `done` that lets go of the last holder runs on the checking thread itself.
    if (checkThread_.joinable()) {
        // A thread cannot join itself, so in that case it is let go. In the other case the
        // destructor waits, because the check still uses this object's path, options and layout.
        if (checkThread_.get_id() == std::this_thread::get_id()) checkThread_.detach();
        else checkThread_.join();
    }
    // Statements go before the connection: sqlite3_close refuses to close while prepared
    // statements are left on it.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    if (db_) sqlite3_close(db_);
}

namespace {

// The optimistic-locking conflicts a save reports, alike from its writes and from its checks at the end.
foundation::Error rowGoneError(const ObjectID& id) {
    foundation::Error error = dataError(MergeConflict, "the row of " + id.URIRepresentation() + " is gone");
    error.userInfo["objectID"] = id.URIRepresentation();
    return error;
}

// Carries both versions, so a handler can see how far apart they are: read at 4 and stored at 6
// means the row was written since. The numbers are stored as text in userInfo.
foundation::Error rowChangedError(const ObjectID& id, int64_t storedVersion, int64_t readVersion) {
    foundation::Error error = dataError(MergeConflict, "the row of " + id.URIRepresentation() + " changed since it was read");
    error.userInfo["objectID"] = id.URIRepresentation();
    error.userInfo["storedVersion"] = std::to_string(storedVersion);
    error.userInfo["readVersion"] = std::to_string(readVersion);
    return error;
}

}  // namespace

// The message and code come from the connection's latest failure, so call this before running
// anything else on it, a rollback included. Without a connection the error has just the given text
// and the path.
foundation::Error SQLiteStore::sqliteError(long long code, const std::string& what) const {
    std::string message = what;
    if (db_) message += ": " + std::string(sqlite3_errmsg(db_));
    foundation::Error error = dataError(code, message);
    error.userInfo["path"] = path_;
    if (db_) error.userInfo["sqliteCode"] = std::to_string(sqlite3_extended_errcode(db_));
    return error;
}

// The text may hold several statements separated by semicolons. They run in order up to the first
// failure, and those already run stay in effect unless a transaction encloses them. Pass a null
// error where failure does not matter, as the rollbacks do.
bool SQLiteStore::execute(const std::string& sql, foundation::Error* error) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (message) sqlite3_free(message);
    if (rc != SQLITE_OK) {
        if (error) *error = sqliteError(PersistentStoreSaveFailed, "SQL failed");
        return false;
    }
    return true;
}

// The cache is keyed by the exact SQL text and owns what it returns until the store is destroyed,
// so callers wrap the result in Statement and must not finalise it. A failed prepare is not
// remembered and is tried again next time. Texts that vary without bound belong in prepareFetch
// instead.
sqlite3_stmt* SQLiteStore::statement(const std::string& sql, foundation::Error* error) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        if (error) *error = sqliteError(PersistentStoreOpenFailed, "cannot prepare a statement");
        return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
}

// Finds the store's own description by name. Layouts and links are keyed by those objects, while a
// caller's ID or relationship may come from another copy of the model.
const EntityDescription* SQLiteStore::entityNamed(const std::string& name) const { return model_->entityNamed(name); }

// Works in two passes: first the full column list of each hierarchy, then each entity's layout as
// positions in those lists. Merging them would take positions from lists still being filled. It
// must run before the file is checked or created, as both read the result.
void SQLiteStore::buildLayout() {
    for (const auto* entity : model_->entities()) {
        const auto* root = entity->rootEntity();
        auto& table = tables_[root->name()];
        // The first entity met of a hierarchy makes the table for the whole of it; the others find
        // it made.
        if (!table) {
            table = std::make_unique<Table>();
            table->name = "T_" + root->name();
            table->root = root;
            for (const auto* member : root->selfAndDescendants()) {
                for (const auto* attribute : member->attributes()) {
                    std::string column = "A_" + attribute->name;
                    // A name met again in another entity of the hierarchy shares the existing
                    // column instead of adding a second.
                    if (isStoredAttribute(attribute) &&
                        std::find(table->columns.begin(), table->columns.end(), column) == table->columns.end())
                        table->columns.push_back(column);
                }
                for (const auto* relationship : member->relationships()) {
                    if (!isStoredToOne(relationship)) continue;
                    std::string column = "R_" + relationship->name;
                    if (std::find(table->columns.begin(), table->columns.end(), column) != table->columns.end())
                        continue;
                    table->columns.push_back(column);
                    table->keyColumns.push_back(column);
                    // When the target may be a sub-entity, its key does not tell which, so the
                    // entity's name is stored beside it. Without this column readRow takes the
                    // declared destination.
                    if (!relationship->destination->subentities().empty()) table->columns.push_back(column + "_ENT");
                }
            }
            table->selectList = "Z_PK, Z_ENT, Z_OPT";
            table->aliasedSelectList = "B.Z_PK, B.Z_ENT, B.Z_OPT";
            for (const auto& column : table->columns) {
                table->selectList += ", " + sqlName(column);
                table->aliasedSelectList += ", B." + sqlName(column);
            }
        }
    }
    for (const auto* entity : model_->entities()) {
        const Table& table = *tables_[entity->rootEntity()->name()];
        auto layout = std::make_unique<EntityLayout>();
        layout->table = &table;
        // Returns -1 for a name without a column, which is how a to-one whose destination has no
        // sub-entities gets no entity column.
        auto columnOf = [&](const std::string& name) {
            auto it = std::find(table.columns.begin(), table.columns.end(), name);
            return it == table.columns.end() ? -1 : static_cast<int>(it - table.columns.begin());
        };
        // Names and marks grow together, one mark per column, so the INSERT always has as many of
        // one as of the other.
        std::string columns = "Z_PK, Z_ENT, Z_OPT", marks = "?, ?, ?";
        for (const auto* attribute : entity->attributes()) {
            int column = isStoredAttribute(attribute) ? columnOf("A_" + attribute->name) : -1;
            layout->attributeColumn.push_back(column);
            if (column >= 0) {
                columns += ", " + sqlName(table.columns[static_cast<size_t>(column)]);
                marks += ", ?";
            }
        }
        for (const auto* relationship : entity->relationships()) {
            int column = isStoredToOne(relationship) ? columnOf("R_" + relationship->name) : -1;
            int entityColumn = column >= 0 ? columnOf("R_" + relationship->name + "_ENT") : -1;
            layout->toOneColumn.push_back(column);
            layout->toOneEntityColumn.push_back(entityColumn);
            if (column >= 0) {
                columns += ", " + sqlName(table.columns[static_cast<size_t>(column)]);
                marks += ", ?";
            }
            if (entityColumn >= 0) {
                columns += ", " + sqlName(table.columns[static_cast<size_t>(entityColumn)]);
                marks += ", ?";
            }
            // Entities of a hierarchy can share one relationship description; the first one met
            // creates the link table and the rest skip it.
            if (isStoredToMany(relationship) && !links_.count(relationship)) {
                // The table is named after the entity that declares the relationship.
                const EntityDescription* owner = entity;
                // The climb goes on while the parent knows the very same description. If B extends
                // A and both have tags from A, the table is called L_A_tags whichever of the two
                // is visited first, so its name does not depend on the order of entities.
                while (owner->superentity() && owner->superentity()->relationshipNamed(relationship->name) == relationship)
                    owner = owner->superentity();
                auto link = std::make_unique<LinkTable>();
                link->name = "L_" + owner->name() + "_" + relationship->name;
                link->ownerRoot = entity->rootEntity();
                link->memberRoot = relationship->destination->rootEntity();
                links_[relationship] = std::move(link);
            }
        }
        layout->insertSQL = "INSERT INTO " + sqlName(table.name) + " (" + columns + ") VALUES (" + marks + ")";
        // The shortcut is valid only for a root without sub-entities, where each row must be of
        // this one entity. The layout's address is taken before the pointer moves into the map,
        // which leaves the object itself where it is.
        if (entity == table.root && entity->subentities().empty()) {
            auto& own = *tables_[entity->name()];
            own.only = entity;
            own.onlyLayout = layout.get();
        }
        layouts_[entity] = std::move(layout);
    }
}

// Looks first by the description itself, then by name for one from another copy of the model. The
// name must exist in the store's model: there is no answer for an unknown entity.
const SQLiteStore::EntityLayout& SQLiteStore::layoutFor(const EntityDescription* entity) const {
    auto it = layouts_.find(entity);
    if (it == layouts_.end()) it = layouts_.find(entityNamed(entity->name()));
    return *it->second;
}

// Takes the store's own description only and throws for any other, which is why readers first look
// the relationship up again by name.
const SQLiteStore::LinkTable& SQLiteStore::linkFor(const RelationshipDescription* relationship) const {
    return *links_.at(relationship);
}

// Runs inside the caller's write transaction, so a store is made whole or not at all.
bool SQLiteStore::createSchema(foundation::Error* error) {
    // Table and index statements are gathered into one text and run together. Whatever the
    // outcome, the transaction the caller began is ended here, by COMMIT or ROLLBACK, so the
    // caller must not end it again.
    std::string sql;
    sql += "CREATE TABLE " + std::string(kMetadataTable) + " (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT);";
    sql += "CREATE TABLE " + std::string(kKeyTable) + " (Z_ENTITY TEXT PRIMARY KEY, Z_MAX INTEGER NOT NULL);";
    for (const auto& [name, table] : tables_) {
        // Z_PK as INTEGER PRIMARY KEY is the rowid itself, so a lookup by key needs no further
        // index. Data columns get no declared type, so SQLite stores each value in the class it
        // was bound with and does not convert it.
        sql += "CREATE TABLE " + sqlName(table->name) +
               " (Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT NOT NULL, Z_OPT INTEGER NOT NULL";
        for (const auto& column : table->columns) sql += ", " + sqlName(column);
        sql += ");";
        for (const auto& column : table->keyColumns)
                sql += "CREATE INDEX " + sqlName(table->name + "_" + column) + " ON " + sqlName(table->name) + " (" +
                       sqlName(column) + ");";
    }
    for (const auto* entity : model_->entities())
        for (const auto* attribute : entity->attributes()) {
            // Entities of one hierarchy may name the same indexed attribute, and they share its
            // column, so the second CREATE INDEX has to be allowed to find the index in place.
            if (!attribute->indexed || attribute->transient) continue;
            const auto& table = *layoutFor(entity).table;
            sql += "CREATE INDEX IF NOT EXISTS " + sqlName(table.name + "_A_" + attribute->name) + " ON " +
                   sqlName(table.name) + " (" + sqlName("A_" + attribute->name) + ");";
        }
    for (const auto& [relationship, link] : links_) {
        sql += "CREATE TABLE " + sqlName(link->name) +
               " (Z_OWNER INTEGER NOT NULL, Z_MEMBER INTEGER NOT NULL, Z_MEMBER_ENT TEXT NOT NULL, Z_POS INTEGER);";
        // The index on owner and position reads a list in its order; the one on the member finds
        // the links pointing at a row, which a delete needs.
        sql += "CREATE INDEX " + sqlName(link->name + "_OWNER") + " ON " + sqlName(link->name) + " (Z_OWNER, Z_POS);";
        sql += "CREATE INDEX " + sqlName(link->name + "_MEMBER") + " ON " + sqlName(link->name) + " (Z_MEMBER);";
        sql += linkPairIndexSQL(link->name) + ";";
    }
    // execute fills the error before the rollback runs, so the message is still that of the failed
    // statement. Its code says a save failed, and is changed because this happens while opening.
    if (!execute(sql, error)) {
        execute("ROLLBACK", nullptr);
        if (error) error->code = PersistentStoreOpenFailed;
        return false;
    }
    // Each hash is turned into text and kept under its entity's name; metadataOf reads the object
    // back for the comparison with the model.
    nlohmann::json hashes = nlohmann::json::object();
    for (const auto& [name, hash] : model_->entityVersionHashes()) hashes[name] = hashText(hash);
    const std::pair<std::string, std::string> entries[] = {
        {"StoreType", kSQLiteStoreType},
        {"UUID", *identifier_},
        {"ModelVersion", model_->versionIdentifier()},
        {"EntityHashes", hashes.dump()},
        {"SchemaVersion", std::to_string(kSchemaVersion)},
    };
    // The same cached INSERT serves each entry: the wrapper resets it at the end of each round,
    // ready for the next pair.
    for (const auto& [key, value] : entries) {
        Statement insert(statement("INSERT INTO " + std::string(kMetadataTable) + " VALUES (?, ?)", error));
        if (!insert) {
            execute("ROLLBACK", nullptr);
            return false;
        }
        sqlite3_bind_text(insert.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 2, value.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) {
            if (error) *error = sqliteError(PersistentStoreOpenFailed, "cannot write the store metadata");
            execute("ROLLBACK", nullptr);
            return false;
        }
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back to free the connection
    // and the lock.
    if (!execute("COMMIT", error)) {
        execute("ROLLBACK", nullptr);
        return false;
    }
    return true;
}

// Opening a connection does not read the file, so this query is where a file of another kind first
// fails. Nothing returned means it could not be read, while an empty set means a database with no
// tables yet, which the caller treats as a new store.
std::optional<std::set<std::string>> SQLiteStore::tableNames(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &raw, nullptr);
    std::set<std::string> tables;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
            tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    }
    sqlite3_finalize(raw);
    if (rc != SQLITE_DONE) return std::nullopt;
    return tables;
}

// SQLite's quick check, then every table and column the model needs. Reads only.
bool SQLiteStore::checkIntegrity(sqlite3* db, const std::set<std::string>& tables, foundation::Error* error) const {
    // Works on the connection passed in and only reads the layout, so it can run on the checking
    // thread. The helper returns false so that a failing test can return it directly.
    auto fail = [&](const std::string& what) {
        if (error) {
            *error = dataError(PersistentStoreCorrupt, "the store is damaged: " + what);
            error->userInfo["path"] = path_;
        }
        return false;
    };
    {
        // The argument 1 stops the check at the first problem, which is enough to refuse the file.
        // A sound database gives the single row "ok"; any other text becomes the reason in the
        // error.
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &raw, nullptr) != SQLITE_OK) {
            sqlite3_finalize(raw);
            return fail(sqlite3_errmsg(db));
        }
        const int rc = sqlite3_step(raw);
        // Copied into a string before the statement is finalised, since that frees the column's
        // text. When the step gives no row, the connection's message takes its place.
        std::string result = rc == SQLITE_ROW && sqlite3_column_text(raw, 0)
                                 ? reinterpret_cast<const char*>(sqlite3_column_text(raw, 0))
                                 : std::string(sqlite3_errmsg(db));
        sqlite3_finalize(raw);
        if (result != "ok") return fail(result);
    }
    // Extra columns pass; only missing ones fail. If the column query cannot be prepared the set
    // stays empty, so the first expected column is reported missing.
    auto hasColumns = [&](const std::string& table, std::vector<std::string> columns) -> bool {
        if (!tables.count(table)) return fail("the table " + table + " is missing");
        sqlite3_stmt* raw = nullptr;
        std::set<std::string> present;
        if (sqlite3_prepare_v2(db, ("PRAGMA table_info(" + sqlName(table) + ")").c_str(), -1, &raw, nullptr) == SQLITE_OK)
            while (sqlite3_step(raw) == SQLITE_ROW)
                present.insert(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)));
        sqlite3_finalize(raw);
        for (const auto& column : columns)
            if (!present.count(column)) return fail("the column " + column + " of " + table + " is missing");
        return true;
    };
    if (!hasColumns(kMetadataTable, {"Z_KEY", "Z_VALUE"}) || !hasColumns(kKeyTable, {"Z_ENTITY", "Z_MAX"}))
        return false;
    // Expects the three fixed columns and the union of the hierarchy's columns, exactly what the
    // select lists name, so a later read will not stumble over an absent one.
    for (const auto& [name, table] : tables_) {
        std::vector<std::string> columns = {"Z_PK", "Z_ENT", "Z_OPT"};
        columns.insert(columns.end(), table->columns.begin(), table->columns.end());
        if (!hasColumns(table->name, columns)) return false;
    }
    for (const auto& [relationship, link] : links_)
        if (!hasColumns(link->name, {"Z_OWNER", "Z_MEMBER", "Z_MEMBER_ENT", "Z_POS"})) return false;
    return true;
}

// The deferred check reads through a connection of its own, so it runs while the store serves reads.
std::optional<foundation::Error> SQLiteStore::checkOnOwnConnection() const {
    foundation::Error error;
    sqlite3* db = nullptr;
    // Read-only, so the check cannot alter the file, and without SQLite's own mutex, because a
    // single thread uses this connection.
    bool ok = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, options_.busyTimeoutMilliseconds);
        auto tables = tableNames(db);
        if (tables) {
            ok = checkIntegrity(db, *tables, &error);
        } else {
            error = dataError(PersistentStoreCorrupt, "the store is damaged: " + std::string(sqlite3_errmsg(db)));
            error.userInfo["path"] = path_;
            ok = false;
        }
    } else {
        error = dataError(PersistentStoreCorrupt, "the store cannot be read for its check: " +
                                                      std::string(db ? sqlite3_errmsg(db) : "out of memory"));
        error.userInfo["path"] = path_;
    }
    // Runs after a failed open too: SQLite usually hands back a connection even then, and closing
    // a null one does nothing.
    sqlite3_close(db);
    if (ok) return std::nullopt;
    return error;
}

// The result is stored and the waiting threads are woken before the caller's callback runs, so the
// callback may itself ask for the outcome without waiting for itself. The notification goes out
// after the lock is released, so a woken thread can take it at once.
void SQLiteStore::finishCheck(const std::optional<foundation::Error>& failure) {
    {
        std::lock_guard lock(checkMutex_);
        checkState_ = failure ? CheckState::Failed : CheckState::Passed;
        checkFailure_ = failure;
    }
    checkChanged_.notify_all();
    if (failure) foundation::logError("data", "the store " + path_ + " failed its check: " + failure->localizedDescription());
}

void SQLiteStore::startIntegrityCheck(std::function<void(const std::optional<foundation::Error>&)> done) {
    // With no check pending, the callback gets the known result on the calling thread, after
    // waiting if one is running. The lock is released first because waitForIntegrityCheck takes
    // the same mutex.
    std::unique_lock lock(checkMutex_);
    if (checkState_ != CheckState::Pending) {
        lock.unlock();
        done(waitForIntegrityCheck());
        return;
    }
    // Marked as running under the lock, so a second call cannot start a second check. The lock is
    // still held while the thread is stored: finishCheck needs it too, so the callback cannot run
    // before checkThread_ holds the thread the destructor looks at.
    checkState_ = CheckState::Running;
    checkThread_ = std::thread([this, done = std::move(done)] {
        const auto failure = checkOnOwnConnection();
        finishCheck(failure);
        done(failure);
    });
}

std::optional<foundation::Error> SQLiteStore::waitForIntegrityCheck() {
    // If nobody has started the pending check, the caller runs it on its own thread instead of
    // waiting for something that may never start. The lock is dropped for the check itself, which
    // can take long, and finishCheck takes it again.
    std::unique_lock lock(checkMutex_);
    if (checkState_ == CheckState::Pending) {
        checkState_ = CheckState::Running;
        lock.unlock();
        const auto failure = checkOnOwnConnection();
        finishCheck(failure);
        return failure;
    }
    // The condition is tested again at each waking, so a stray one does not let a caller through
    // early. With the check passed, or none asked for, nothing is returned.
    checkChanged_.wait(lock, [this] { return checkState_ != CheckState::Running; });
    return checkState_ == CheckState::Failed ? checkFailure_ : std::nullopt;
}

// Every write goes through here first: until the check has passed nothing may touch the file.
bool SQLiteStore::readyForWrites(foundation::Error* error) {
    // The flag is raised only after both the check and the preparation succeed. A failed
    // preparation is therefore tried again at the next write, while a failed check returns its
    // stored error each time and keeps the file read-only in effect.
    if (writesPrepared_) return true;
    if (auto failure = waitForIntegrityCheck()) {
        if (error) *error = *failure;
        return false;
    }
    if (!prepareForWrites(error)) return false;
    writesPrepared_ = true;
    return true;
}

// Looks at what is in the file before anything is written to it.
bool SQLiteStore::checkAndPrepare(foundation::Error* error) {
    // Four kinds of file are told apart: unreadable, empty, a database without the store's
    // metadata, and a store. Only the empty one is written to before the model comparison, so a
    // foreign or incompatible file is left as it was.
    auto tables = tableNames(db_);
    if (!tables) {
        if (error) *error = sqliteError(PersistentStoreInvalidType, "the file is not a store");
        return false;
    }
    if (tables->empty()) {
        // Set before the transaction starts, since SQLite cannot switch to or from WAL inside one.
        if (!execute("PRAGMA journal_mode = " + options_.journalMode, error)) return false;
        // Another program or coordinator may be making the store at this moment: look again under the write
        // lock, and read what it made if it came first.
        if (!execute("BEGIN IMMEDIATE", error)) return false;
        tables = tableNames(db_);
        if (tables && tables->empty()) {
            // The identifier has to exist before createSchema, which writes it into the metadata.
            // Later the same shared text goes into the comparisons that tell whether an object ID
            // belongs to this store.
            identifier_ = std::make_shared<const std::string>(
                options_.identifierForNewStore.empty() ? foundation::uuidString() : options_.identifierForNewStore);
            return createSchema(error);
        }
        // Someone else made the tables between the first look and the lock. The lock is given
        // back, and the new list of tables goes through the same tests as any existing file.
        execute("ROLLBACK", nullptr);
        if (!tables) {
            if (error) *error = sqliteError(PersistentStoreInvalidType, "the file is not a store");
            return false;
        }
    }
    if (!tables->count(kMetadataTable)) {
        if (error) *error = sqliteError(PersistentStoreInvalidType, "the file is an SQLite database but not a store");
        return false;
    }
    auto metadata = metadataOf(db_);
    if (!metadata) {
        if (error) *error = sqliteError(PersistentStoreInvalidType, "the store metadata is missing or damaged");
        return false;
    }
    // A difference in entity hashes or schema version refuses the file before anything is changed
    // in it. The model version in the message is just a hint for the reader; it takes no part in
    // the comparison.
    if (!model_->isStructurallyEqual(metadata->entityVersionHashes) || !metadata->schemaMatches) {
        if (error) {
            *error = dataError(PersistentStoreIncompatibleModel,
                               "the store was made with another model (" + metadata->modelVersionIdentifier + ")");
            error->userInfo["path"] = path_;
        }
        return false;
    }
    identifier_ = std::make_shared<const std::string>(metadata->identifier);
    if (options_.checkIntegrity && options_.deferIntegrityCheck) {
        // Opening ends here with reads allowed and nothing written. The first write, through
        // readyForWrites, runs or awaits the check and then does the preparation skipped now.
        checkState_ = CheckState::Pending;
        writesPrepared_ = false;
        return true;
    }
    if (options_.checkIntegrity && !checkIntegrity(db_, *tables, error)) return false;
    return prepareForWrites(error);
}

// What an open of an existing file writes: the journal mode asked for, indexes new to the model, the link repair.
bool SQLiteStore::prepareForWrites(foundation::Error* error) {
    // Asked for again at each preparation: WAL is remembered in the file, but the other modes
    // belong to the connection and would fall back to the default.
    if (!execute("PRAGMA journal_mode = " + options_.journalMode, error)) return false;
    // Indexes added to the model later cost nothing to add now.
    for (const auto* entity : model_->entities())
        for (const auto* attribute : entity->attributes()) {
            // The same index names as in createSchema, so indexes already there are left alone and
            // only those for newly indexed attributes are built.
            if (!attribute->indexed || attribute->transient) continue;
            const auto& table = *layoutFor(entity).table;
            if (!execute("CREATE INDEX IF NOT EXISTS " + sqlName(table.name + "_A_" + attribute->name) + " ON " +
                             sqlName(table.name) + " (" + sqlName("A_" + attribute->name) + ")",
                         error))
                return false;
        }
    // Its failures are logged and do not stop the open or the write that led here.
    repairLinks();
    return true;
}

// Files from before the unique pair index may hold pairs written twice (both sides of a many-to-many saved
// together). They are removed in one transaction, each pair keeping its first position, and the index is made;
// neither is part of the model, so the metadata stays. A file that cannot take it now (read-only, busy) is used
// as it is: loading counts each pair once anyway.
void SQLiteStore::repairLinks() {
    std::set<std::string> uniqueIndexes;
    {
        // Matches by the statement's text as well as by name, so a plain index that happens to be
        // called _PAIR does not count as the unique one.
        Statement query(statement("SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE 'CREATE UNIQUE INDEX %'",
                                  nullptr));
        while (query && sqlite3_step(query.get()) == SQLITE_ROW)
            uniqueIndexes.insert(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
    }
    // Link tables still lacking the unique index. In an ordinary open there are none, and the
    // function ends without taking the write lock.
    std::vector<const LinkTable*> pending;
    for (const auto& [relationship, link] : links_)
        if (!uniqueIndexes.count(link->name + "_PAIR")) pending.push_back(link.get());
    if (pending.empty()) return;
    foundation::Error error;
    if (!execute("BEGIN IMMEDIATE", &error)) {
        foundation::logWarning("data", "link tables not checked for doubled pairs: " + error.localizedDescription());
        return;
    }
    int64_t removed = 0;
    // Tables share one transaction, so a failure in the third also undoes the first two, and the
    // next preparation starts over.
    for (const LinkTable* link : pending) {
        // For rows (owner 1, member 7) at positions 0 and 3, the inner query picks the row at 0
        // and the DELETE takes the other. Equal positions are settled by rowid.
        const std::string table = sqlName(link->name), pair = sqlName(link->name + "_PAIR");
        // The plain index first, so that finding each pair's first row does not scan the table per pair.
        bool ok = execute("CREATE INDEX IF NOT EXISTS " + pair + " ON " + table + " (Z_OWNER, Z_MEMBER)", &error) &&
                  execute("DELETE FROM " + table + " WHERE rowid NOT IN (SELECT (SELECT o.rowid FROM " + table +
                              " AS o WHERE o.Z_OWNER = g.Z_OWNER AND o.Z_MEMBER = g.Z_MEMBER ORDER BY o.Z_POS, "
                              "o.rowid LIMIT 1) FROM (SELECT DISTINCT Z_OWNER, Z_MEMBER FROM " + table + ") AS g)",
                          &error);
        // Taken right after the DELETE, since the count belongs to the latest statement that
        // changed rows.
        if (ok) removed += sqlite3_changes64(db_);
        // The helper index is dropped and made again under the same name as a unique one. Building
        // it would fail if a pair were still doubled, so it also proves the cleaning.
        ok = ok && execute("DROP INDEX " + pair, &error) && execute(linkPairIndexSQL(link->name), &error);
        if (!ok) {
            rollbackSave();
            foundation::logWarning("data", "doubled links not removed from " + link->name + ": " +
                                               error.localizedDescription());
            return;
        }
    }
    if (!execute("COMMIT", &error)) {
        rollbackSave();
        foundation::logWarning("data", "doubled links not removed: " + error.localizedDescription());
        return;
    }
    if (removed > 0)
        foundation::logWarning("data", "removed " + std::to_string(removed) + " doubled link" + (removed == 1 ? "" : "s") +
                                           " from " + path_);
}

std::shared_ptr<SQLiteStore> SQLiteStore::open(const std::string& path, std::shared_ptr<const Model> model,
                                               const StoreOptions& options, foundation::Error* error) {
    static const std::set<std::string> journalModes = {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"};
    std::string mode = options.journalMode;
    std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!journalModes.count(mode)) {
        if (error) *error = dataError(PersistentStoreOpenFailed, "unknown journal mode " + options.journalMode);
        return nullptr;
    }
    // Held by a shared pointer from the start, so each early return below closes the connection
    // and frees the statements through the destructor.
    std::shared_ptr<SQLiteStore> store(new SQLiteStore());
    store->path_ = path;
    store->model_ = std::move(model);
    store->options_ = options;
    store->options_.journalMode = mode;
    // Creates the file when it does not exist; checkAndPrepare then finds it without tables.
    // SQLite's own locking is off, so the connection must be used by one thread at a time.
    int rc = sqlite3_open_v2(path.c_str(), &store->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = store->sqliteError(PersistentStoreOpenFailed, "cannot open the store file");
        return nullptr;
    }
    sqlite3_extended_result_codes(store->db_, 1);
    sqlite3_busy_timeout(store->db_, options.busyTimeoutMilliseconds);
    // A negative cache size is counted in KiB, a positive one in pages: 2048 becomes -2048, a
    // cache of 2 MiB. Zero leaves SQLite's default.
    if (options.cacheKiB > 0 && !store->execute("PRAGMA cache_size = -" + std::to_string(options.cacheKiB), error))
        return nullptr;
    // Registered for this connection alone, with any number of arguments. Declaring it
    // deterministic promises the same answer for the same arguments, so the function must not come
    // to depend on anything else.
    sqlite3_create_function(store->db_, "mood_compare", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, moodCompare,
                            nullptr, nullptr);
    // The layout comes first because creating, checking and preparing the file each walk its
    // tables and links.
    store->buildLayout();
    if (!store->checkAndPrepare(error)) return nullptr;
    return store;
}

namespace {

// The file's header asks for WAL mode (its read and write versions are 2).
bool inWalMode(const std::string& path) {
    // The comparison covers 16 bytes, the 15 visible characters and the zero that ends them in the
    // file. A file shorter than 20 bytes, an empty one included, is reported as not in WAL mode.
    std::ifstream in(path, std::ios::binary);
    char header[20] = {};
    if (!in.read(header, sizeof header)) return false;
    return std::memcmp(header, "SQLite format 3", 16) == 0 && (header[18] == 2 || header[19] == 2);
}

}  // namespace

// Reads the metadata without making a store, so no model is needed and nothing is compared with
// one. The schema version is not judged here either.
std::optional<StoreMetadata> SQLiteStore::readMetadata(const std::string& path, foundation::Error* error) {
    auto fail = [&](long long code, const std::string& what) -> std::optional<StoreMetadata> {
        if (error) {
            *error = dataError(code, what);
            error->userInfo["path"] = path;
        }
        return std::nullopt;
    };
    sqlite3* db = nullptr;
    // A reader of a file in WAL mode makes its "-wal" and "-shm" files and, read-only, cannot take them away
    // again. Without a "-wal" file no connection has the file open in that mode and everything is in the
    // file itself, so it is read as unchanging: nothing beside it is made.
    const bool walWithoutLog = inWalMode(path) && !std::filesystem::exists(path + "-wal");
    // Encoding the path keeps a question mark or a hash sign in a file name from being read as the
    // end of the path in the URI. The slashes stay as they are. In the other case the plain path
    // is used and the URI flag is left off.
    const std::string name =
        walWithoutLog ? "file:" + foundation::percentEncoded(path, "/") + "?mode=ro&immutable=1" : path;
    int rc = sqlite3_open_v2(name.c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (walWithoutLog ? SQLITE_OPEN_URI : 0), nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        return fail(PersistentStoreOpenFailed, "cannot open " + path);
    }
    // There are no store options to take a waiting time from, so a writer holding the file is
    // waited for up to five seconds.
    sqlite3_busy_timeout(db, 5000);
    auto metadata = metadataOf(db);
    sqlite3_close(db);
    if (!metadata) return fail(PersistentStoreInvalidType, path + " is not a store");
    return StoreMetadata(std::move(*metadata));
}

// Asks the connection instead of returning the option, because SQLite can keep another mode than
// the one requested. An empty text means the question itself failed.
std::string SQLiteStore::journalMode() {
    Statement query(statement("PRAGMA journal_mode", nullptr));
    if (!query || sqlite3_step(query.get()) != SQLITE_ROW) return {};
    return reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
}

// Values ------------------------------------------------------------------------------------------------------

// Bound values outlive the step that reads them (the caller's row or fetch holds them), so SQLite need not copy.
bool SQLiteStore::bindValue(sqlite3_stmt* statement, int index, const foundation::Value& value,
                            const AttributeDescription* attribute, foundation::Error* error) {
    using Type = foundation::Value::Type;
    // Marks are numbered from 1. Null is handled before the transformer is considered, so a null
    // transformable is stored as NULL and not as an encoded value.
    if (value.isNull()) return sqlite3_bind_null(statement, index) == SQLITE_OK;
    if (attribute && attribute->type == AttributeType::Transformable) {
        auto bytes = encodeTransformable(attribute->valueTransformerName, value, error);
        if (!bytes) return false;
        // The encoded bytes are local to this block and gone when the method returns, so SQLite is
        // told to copy them, unlike the texts and data bound below.
        return sqlite3_bind_blob64(statement, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    switch (value.type()) {
        // Booleans are stored as 0 and 1. SQLTranslator::scalar gives the same form, so a
        // predicate's constant meets what is stored.
        case Type::Bool: return sqlite3_bind_int(statement, index, *value.boolValue() ? 1 : 0) == SQLITE_OK;
        case Type::Integer: return sqlite3_bind_int64(statement, index, *value.integerValue()) == SQLITE_OK;
        case Type::Double: return sqlite3_bind_double(statement, index, *value.doubleValue()) == SQLITE_OK;
        case Type::String: {
            const std::string& text = *value.asString();
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) ==
                   SQLITE_OK;
        }
        // Dates are stored as the seconds from the reference date in a double, which makes
        // comparing and sorting them in SQL plain arithmetic.
        case Type::Date:
            return sqlite3_bind_double(statement, index, value.dateValue()->timeIntervalSinceReferenceDate()) ==
                   SQLITE_OK;
        case Type::Data: {
            const auto& bytes = *value.asData();
            return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC) == SQLITE_OK;
        }
        // Reached by values with no column form, such as an array. A fetch binds without an
        // attribute, hence the general wording in that case.
        default:
            if (error)
                *error = dataError(PersistentStoreSaveFailed,
                                   "a value of type " + std::string(foundation::valueTypeName(value.type())) +
                                       " cannot be stored in " + (attribute ? attribute->name : "a column"));
            return false;
    }
}

namespace {

// The column is found once and read through its value: each column function would find it again and check the
// statement's state on the way out. The connection is used by one thread at a time, as the value needs.
foundation::Value columnValue(sqlite3_stmt* statement, int column, AttributeType type) {
    // The declared attribute type, not the class SQLite stored, decides how the value is read.
    // NULL becomes a null value for any type.
    sqlite3_value* value = sqlite3_column_value(statement, column);
    if (sqlite3_value_type(value) == SQLITE_NULL) return {};
    switch (type) {
        case AttributeType::String: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            // Built with an explicit length, so a text containing a zero byte is not cut short
            // there.
            return std::string(text, static_cast<size_t>(sqlite3_value_bytes(value)));
        }
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64: return static_cast<int64_t>(sqlite3_value_int64(value));
        case AttributeType::Double: return sqlite3_value_double(value);
        case AttributeType::Boolean: return sqlite3_value_int64(value) != 0;
        case AttributeType::Date: return foundation::Date::fromReferenceInterval(sqlite3_value_double(value));
        // A transformable comes back as its raw bytes; readRow decodes it afterwards, and
        // fetchValues refuses such attributes. An empty blob arrives as a null pointer with size
        // 0, which yields an empty value.
        case AttributeType::Binary:
        case AttributeType::Transformable: {
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_value_blob(value));
            int size = sqlite3_value_bytes(value);
            return foundation::Bytes(bytes, bytes + size);
        }
    }
    return {};
}

}  // namespace

// Expects a statement selecting the table's own select list. The row may be the one filled for the
// previous result: its vectors and IDs are reused, so each slot is overwritten, with an empty
// value where nothing is stored.
bool SQLiteStore::readRow(sqlite3_stmt* statement, const Table& table, RowSnapshot& row, foundation::Error* error) {
    int64_t key = sqlite3_column_int64(statement, 0);
    const char* entityName = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    const EntityDescription* entity =
        table.only && entityName && table.only->name() == entityName ? table.only : nullptr;
    if (!entity) {
        entity = entityName ? entityNamed(entityName) : nullptr;
        // A name the model lacks, or one from another hierarchy, fails the read, since without the
        // right entity the columns cannot be given a meaning.
        if (!entity || entity->rootEntity() != table.root) {
            if (error) *error = dataError(PersistentStoreOpenFailed, "a row of " + table.name + " names an unknown entity");
            return false;
        }
    }
    const EntityLayout& layout = table.onlyLayout ? *table.onlyLayout : layoutFor(entity);
    // Rows of one entity come in runs: the last row's ID gives the next one's without hashing names again.
    row.id = row.id.entity() == entity && row.id.isOfStore(identifier_) ? row.id.inSameStore(entity, key) : idFor(entity, key);
    row.version = sqlite3_column_int64(statement, 2);
    const auto& attributes = entity->attributes();
    row.attributes.resize(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i) {
        int column = layout.attributeColumn[i];
        // The 3 steps over Z_PK, Z_ENT and Z_OPT. Attributes without a column become null, so the
        // vector stays parallel to the entity's attributes.
        row.attributes[i] = column < 0 ? foundation::Value() : columnValue(statement, column + 3, attributes[i]->type);
        if (column < 0) continue;
        if (attributes[i]->type == AttributeType::Transformable && row.attributes[i].isData()) {
            auto decoded = decodeTransformable(attributes[i]->valueTransformerName, *row.attributes[i].asData(), error);
            if (!decoded) return false;
            row.attributes[i] = std::move(*decoded);
        }
    }
    const auto& relationships = entity->relationships();
    // The vector has a slot for each relationship, to-many ones too, so that indexes agree with
    // the entity's list; those and unset to-ones hold an empty ID.
    row.toOne.resize(relationships.size());
    for (size_t i = 0; i < relationships.size(); ++i) {
        int column = layout.toOneColumn[i];
        sqlite3_value* value = column < 0 ? nullptr : sqlite3_column_value(statement, column + 3);
        if (!value || sqlite3_value_type(value) == SQLITE_NULL) {
            row.toOne[i] = ObjectID();
            continue;
        }
        const EntityDescription* target = relationships[i]->destination;
        // The stored name gives the target's real entity. If it is null or unknown to the model,
        // the declared destination is used.
        if (layout.toOneEntityColumn[i] >= 0) {
            const auto* name = sqlite3_column_text(statement, layout.toOneEntityColumn[i] + 3);
            if (const auto* named = name ? entityNamed(reinterpret_cast<const char*>(name)) : nullptr) target = named;
        }
        const int64_t targetKey = sqlite3_value_int64(value);
        ObjectID& id = row.toOne[i];
        // As with the row's own ID, the slot's ID from the previous row is turned into the next
        // one when entity and store agree, and a new one is built otherwise.
        id = id.entity() == target && id.isOfStore(identifier_) ? id.inSameStore(target, targetKey) : idFor(target, targetKey);
    }
    return true;
}

// Nothing returned has two meanings: the row does not exist, or reading failed. Only the second
// sets the error, so a caller that must tell them apart should pass one.
std::optional<RowSnapshot> SQLiteStore::snapshot(const ObjectID& id, foundation::Error* error) {
    if (!id || id.isTemporaryID()) return std::nullopt;
    const Table& table = *layoutFor(id.entity()).table;
    Statement query(statement("SELECT " + table.selectList + " FROM " + sqlName(table.name) + " WHERE Z_PK = ?", error));
    if (!query) return std::nullopt;
    sqlite3_bind_int64(query.get(), 1, id.primaryKey());
    int rc = sqlite3_step(query.get());
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) {
        if (error) *error = sqliteError(PersistentStoreOpenFailed, "cannot read a row");
        return std::nullopt;
    }
    RowSnapshot row;
    if (!readRow(query.get(), table, row, error)) return std::nullopt;
    return row;
}

// An owner without a permanent ID, a transient relationship or one that is no to-many gives an
// empty list and no error; nothing returned means the read failed.
std::optional<std::vector<ObjectID>> SQLiteStore::relatedObjectIDs(const ObjectID& id,
                                                                   const RelationshipDescription& relationship,
                                                                   foundation::Error* error) {
    std::vector<ObjectID> members;
    if (!id || id.isTemporaryID() || relationship.transient) return members;
    // The caller's descriptions may come from another copy of the model, so entity and
    // relationship are found again by name before the link table is looked up by pointer.
    const auto* own = entityNamed(id.entity()->name());
    const auto* ownRelationship = own ? own->relationshipNamed(relationship.name) : nullptr;
    if (!ownRelationship || !ownRelationship->toMany) return members;
    const LinkTable& link = linkFor(ownRelationship);
    std::string sql = "SELECT Z_MEMBER, Z_MEMBER_ENT FROM " + sqlName(link.name) + " WHERE Z_OWNER = ?1 ORDER BY Z_POS";
    std::vector<std::string> kinds;
    if (const auto* inverse = ownRelationship->inverse; inverse && isStoredToOne(inverse)) {
        // With a to-one on the other side, its column says who belongs; the link table only keeps the order.
        const auto* destination = ownRelationship->destination;
        const Table& memberTable = *layoutFor(destination).table;
        std::string marks;
        // The owner is ?1, so the entity names start at ?2: two kinds give ", ?2, ?3", and the
        // leading comma and space are cut off when the text is used.
        for (const auto* kind : destination->selfAndDescendants()) {
            kinds.push_back(kind->name());
            marks += ", ?" + std::to_string(kinds.size() + 1);
        }
        sql = "SELECT d.Z_PK, d.Z_ENT FROM " + sqlName(memberTable.name) + " AS d";
        if (ownRelationship->ordered)
            sql += " LEFT JOIN " + sqlName(link.name) + " AS l ON l.Z_OWNER = ?1 AND l.Z_MEMBER = d.Z_PK";
        // Restricting by entity matters because the column belongs to the whole hierarchy's table,
        // where entities outside the destination can have rows as well.
        sql += " WHERE d." + sqlName("R_" + inverse->name) + " = ?1 AND d.Z_ENT IN (" + marks.substr(2) + ")";
        // The test for a null position sorts 0 before 1, so members with a place come first in
        // their order. Members the link table does not know are kept by the left join and follow,
        // ordered by key.
        sql += ownRelationship->ordered ? " ORDER BY l.Z_POS IS NULL, l.Z_POS, d.Z_PK" : " ORDER BY d.Z_PK";
    }
    Statement query(statement(sql, error));
    if (!query) return std::nullopt;
    sqlite3_bind_int64(query.get(), 1, id.primaryKey());
    for (size_t i = 0; i < kinds.size(); ++i)
        sqlite3_bind_text(query.get(), static_cast<int>(i + 2), kinds[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    std::unordered_set<int64_t> seen;  // a pair stored twice by an older file is one member
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        // Rows arrive in their final order, so a repeated member keeps its first position.
        if (!seen.insert(sqlite3_column_int64(query.get(), 0)).second) continue;
        const auto* name = sqlite3_column_text(query.get(), 1);
        const EntityDescription* entity = name ? entityNamed(reinterpret_cast<const char*>(name)) : nullptr;
        // A member whose stored entity name is unknown is given the relationship's destination, so
        // it stays in the list.
        if (!entity) entity = entityNamed(ownRelationship->destination->name());
        members.push_back(idFor(entity, sqlite3_column_int64(query.get(), 0)));
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(PersistentStoreOpenFailed, "cannot read a relationship");
        return std::nullopt;
    }
    return members;
}

// Answers in the order of the owners given, one list for each. Whatever the batch cannot handle
// goes to the base class, so callers see no difference except in speed.
std::optional<std::vector<std::vector<ObjectID>>> SQLiteStore::relatedObjectIDsOfEach(
    const std::vector<ObjectID>& owners, const RelationshipDescription& relationship, foundation::Error* error) {
    // A few owners cost no more one by one; a batch reads many owners' rows through one statement.
    constexpr size_t kBatch = 500;
    const EntityDescription* ownerEntity = owners.empty() ? nullptr : owners.front().entity();
    const auto* own = ownerEntity ? entityNamed(ownerEntity->name()) : nullptr;
    const auto* ownRelationship = own ? own->relationshipNamed(relationship.name) : nullptr;
    // Batching needs at least 16 owners, each with a permanent ID and of the same entity, and a
    // stored to-many. One owner that does not fit sends the whole request the other way.
    bool batched = owners.size() >= 16 && ownRelationship && ownRelationship->toMany && !relationship.transient;
    for (const auto& owner : owners)
        if (!batched) break;
        else if (!owner || owner.isTemporaryID() || owner.entity() != ownerEntity) batched = false;
    const auto* inverse = ownRelationship ? ownRelationship->inverse : nullptr;
    const bool byColumn = inverse && isStoredToOne(inverse);
    // Kept in the order the link table gives, which only a single owner's read joins in.
    if (batched && byColumn && ownRelationship->ordered) batched = false;
    if (!batched) return PersistentStore::relatedObjectIDsOfEach(owners, relationship, error);

    // The same rows and order as `relatedObjectIDs`, with the owner read beside each member.
    std::string head, tail;
    // Here the entity names take the first marks and the owners' keys follow, the opposite of the
    // single read, because the number of owners varies from batch to batch.
    std::vector<std::string> kinds;
    if (byColumn) {
        const auto* destination = ownRelationship->destination;
        std::string marks;
        for (const auto* kind : destination->selfAndDescendants()) {
            kinds.push_back(kind->name());
            marks += ", ?" + std::to_string(kinds.size());
        }
        const std::string column = "d." + sqlName("R_" + inverse->name);
        head = "SELECT " + column + ", d.Z_PK, d.Z_ENT FROM " + sqlName(layoutFor(destination).table->name) +
               " AS d WHERE d.Z_ENT IN (" + marks.substr(2) + ") AND " + column + " IN (";
        tail = ") ORDER BY " + column + ", d.Z_PK";
    } else {
        head = "SELECT Z_OWNER, Z_MEMBER, Z_MEMBER_ENT FROM " + sqlName(linkFor(ownRelationship).name) + " WHERE Z_OWNER IN (";
        // The rowid settles equal positions, so the order is the same at each read.
        tail = ") ORDER BY Z_OWNER, Z_POS, rowid";
    }
    // Owners by key in one sorted list rather than a node each: a few thousand small allocations freed here
    // scatter the objects a fetch makes next.
    std::vector<std::pair<int64_t, size_t>> place;
    place.reserve(owners.size());
    for (size_t i = 0; i < owners.size(); ++i) place.emplace_back(owners[i].primaryKey(), i);
    std::sort(place.begin(), place.end());
    std::vector<std::pair<size_t, size_t>> repeated;  // an owner named again gets the list of its first place
    std::vector<int64_t> keys;                         // each owner asked for once
    keys.reserve(place.size());
    for (size_t i = 0; i < place.size(); ++i) {
        // Owners with keys 9, 4, 9 sort to (4, place 1), (9, place 0), (9, place 2). The second 9
        // is noted as a repeat of place 0, and the keys to ask for are 4 and 9. Copying the first
        // place into the repeat lets a third 9 lead to place 0 as well.
        if (i && place[i].first == place[i - 1].first) {
            repeated.emplace_back(place[i].second, place[i - 1].second);
            place[i].second = place[i - 1].second;
        } else {
            keys.push_back(place[i].first);
        }
    }
    auto placeOf = [&](int64_t key) -> const size_t* {
        // Searching for the key with place 0 lands on the first pair of that key, as no pair of it
        // can sort lower.
        auto it = std::lower_bound(place.begin(), place.end(), std::pair<int64_t, size_t>(key, 0));
        return it != place.end() && it->first == key ? &it->second : nullptr;
    };
    std::vector<std::vector<ObjectID>> out(owners.size());
    // The rows come owner by owner: one set of the current owner's members, for a pair stored twice by an older
    // file, which is one member.
    std::unordered_set<int64_t> seen;
    // Points into the sorted list, which no longer changes, so comparing pointers is enough to see
    // that the rows have moved on to another owner.
    const size_t* current = nullptr;
    const EntityDescription* fallback = entityNamed(ownRelationship->destination->name());
    const EntityDescription* lastEntity = nullptr;
    std::string lastName;
    // 1200 owners are asked for in batches of 500, 500 and 200. The text depends on the size of
    // the batch alone, so full batches share one cached statement.
    for (size_t start = 0; start < keys.size(); start += kBatch) {
        const size_t count = std::min(kBatch, keys.size() - start);
        std::string marks;
        for (size_t i = 0; i < count; ++i) marks += i ? ", ?" + std::to_string(kinds.size() + i + 1) : "?" + std::to_string(kinds.size() + 1);
        Statement query(statement(head + marks + tail, error));
        if (!query) return std::nullopt;
        for (size_t i = 0; i < kinds.size(); ++i)
            sqlite3_bind_text(query.get(), static_cast<int>(i + 1), kinds[i].c_str(), -1, SQLITE_TRANSIENT);
        for (size_t i = 0; i < count; ++i)
            sqlite3_bind_int64(query.get(), static_cast<int>(kinds.size() + i + 1), keys[start + i]);
        int rc;
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
            const size_t* found = placeOf(sqlite3_column_int64(query.get(), 0));
            if (!found) continue;
            if (found != current) {
                seen.clear();
                current = found;
            }
            const int64_t member = sqlite3_column_int64(query.get(), 1);
            if (!seen.insert(member).second) continue;
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 2));
            const EntityDescription* entity = nullptr;
            // Neighbouring rows are often of the same entity, so the last name found is kept and
            // the model is asked again only when the name changes.
            if (name && lastEntity && lastName == name) {
                entity = lastEntity;
            } else if (name && (entity = entityNamed(name))) {
                lastEntity = entity;
                lastName = name;
            }
            out[*found].push_back(idFor(entity ? entity : fallback, member));
        }
        if (rc != SQLITE_DONE) {
            if (error) *error = sqliteError(PersistentStoreOpenFailed, "cannot read a relationship");
            return std::nullopt;
        }
    }
    // Done after the last batch, when the lists being copied are complete.
    for (const auto& [again, first] : repeated) out[again] = out[first];
    return out;
}

// Answers whether each candidate is a member, and how many members there are if asked, without
// loading the list. Cases that can have no stored members come back as no hits, not as an error.
std::optional<StoredMembership> SQLiteStore::relatedMembership(const ObjectID& id,
                                                              const RelationshipDescription& relationship,
                                                              const std::vector<ObjectID>& candidates, bool withCount,
                                                              foundation::Error* error) {
    StoredMembership out;
    out.contains.assign(candidates.size(), false);
    if (!id || id.isTemporaryID() || relationship.transient) return out;
    const auto* own = entityNamed(id.entity()->name());
    const auto* ownRelationship = own ? own->relationshipNamed(relationship.name) : nullptr;
    if (!ownRelationship || !ownRelationship->toMany) return out;
    const auto* destination = ownRelationship->destination;
    // The same members a load reads: the members' column where the other side is a to-one, else the link table.
    std::string countSQL, memberSQL, kinds;
    std::vector<std::string> kindNames;
    if (const auto* inverse = ownRelationship->inverse; inverse && isStoredToOne(inverse)) {
        for (const auto* kind : destination->selfAndDescendants()) {
            kindNames.push_back(kind->name());
            // ?1 is the owner and ?2 the member, so the entity names begin at ?3.
            kinds += ", ?" + std::to_string(kindNames.size() + 2);
        }
        const std::string table = sqlName(layoutFor(destination).table->name);
        const std::string where = " WHERE " + sqlName("R_" + inverse->name) + " = ?1 AND Z_ENT IN (" + kinds.substr(2) + ")";
        countSQL = "SELECT COUNT(*) FROM " + table + where;
        memberSQL = "SELECT 1 FROM " + table + where + " AND Z_PK = ?2";
    } else {
        const std::string table = sqlName(linkFor(ownRelationship).name);
        // Distinct members are counted, so a pair stored twice counts once, as it does when the
        // list is loaded.
        countSQL = "SELECT COUNT(DISTINCT Z_MEMBER) FROM " + table + " WHERE Z_OWNER = ?1";
        memberSQL = "SELECT 1 FROM " + table + " WHERE Z_OWNER = ?1 AND Z_MEMBER = ?2 LIMIT 1";
    }
    // Runs either query. A step that finds no row answers 0, which for the membership query means
    // not a member; the count gives its number in the same column.
    auto ask = [&](const std::string& sql, int64_t member, int64_t* answer) {
        Statement query(statement(sql, error));
        if (!query) return false;
        sqlite3_bind_int64(query.get(), 1, id.primaryKey());
        sqlite3_bind_int64(query.get(), 2, member);
        for (size_t i = 0; i < kindNames.size(); ++i)
            sqlite3_bind_text(query.get(), static_cast<int>(i + 3), kindNames[i].c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(query.get());
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            if (error) *error = sqliteError(PersistentStoreOpenFailed, "cannot read a relationship");
            return false;
        }
        *answer = rc == SQLITE_ROW ? sqlite3_column_int64(query.get(), 0) : 0;
        return true;
    };
    if (withCount) {
        int64_t count = 0;
        // The 0 stands in the member's place; the counting SQL has no use for it.
        if (!ask(countSQL, 0, &count)) return std::nullopt;
        out.count = static_cast<size_t>(count);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ObjectID& candidate = candidates[i];
        if (!candidate || candidate.isTemporaryID()) continue;
        const auto* kind = entityNamed(candidate.entity()->name());
        // Keys are unique only within a hierarchy. Without this test a candidate of another kind
        // with an equal key could be taken for a member.
        if (!kind || !kind->isKindOfEntity(destination)) continue;
        int64_t found = 0;
        if (!ask(memberSQL, candidate.primaryKey(), &found)) return std::nullopt;
        out.contains[i] = found != 0;
    }
    return out;
}

// Fetching ----------------------------------------------------------------------------------------------------

namespace {

// Turns as much of a predicate as SQL can do exactly into a WHERE clause with bound values. Every form it
// emits is two-valued (never NULL), so NOT keeps the evaluation's meaning.
class SQLTranslator {
public:
    // An inexact part may still carry SQL: it then lets through at least the rows that match, and
    // the caller evaluates the predicate on those.
    struct Part {
        std::string sql;  // empty: no restriction
        bool exact = true;
    };

    // `column` names the column of an attribute or to-one of an entity; `table` the table of an entity. The
    // fetched table is B; to-ones followed by a key path join their table as J1, J2...
    SQLTranslator(const EntityDescription* entity, const std::shared_ptr<const std::string>& store,
                  std::function<std::string(const EntityDescription*, const std::string&)> column,
                  std::function<std::string(const EntityDescription*)> table, bool followsToOnes)
        : entity_(entity),
          store_(store),
          column_(std::move(column)),
          table_(std::move(table)),
          followsToOnes_(followsToOnes) {}

    // Values stand in the order of their question marks in the SQL. Whoever drops a piece of SQL
    // must cut this list back to its length before that piece, or each later value would shift
    // onto the wrong mark.
    std::vector<foundation::Value> binds;
    std::string joins;

    // The column of a key path's value, an attribute of B or one to-one hop and an attribute of its target
    // (joined as a predicate would), and the attribute; nothing for any other path.
    std::optional<std::pair<std::string, const AttributeDescription*>> valueColumn(const std::string& keyPath) {
        const EntityDescription* owner = entity_;
        std::string alias = "B", key = keyPath;
        // Each to-one on the way is a join of its own; a missing target leaves the value null.
        for (auto dot = key.find('.'); dot != std::string::npos; dot = key.find('.')) {
            const auto* relationship = owner->relationshipNamed(key.substr(0, dot));
            // A to-many on the way ends the attempt, since a single column could not hold its
            // several values.
            if (!relationship || !isStoredToOne(relationship)) return std::nullopt;
            alias = joinFor(relationship, owner, alias);
            owner = relationship->destination;
            key = key.substr(dot + 1);
        }
        const auto* attribute = owner->attributeNamed(key);
        // Transformable values are refused because the column holds encoded bytes, which this
        // route has no step to decode.
        if (!attribute || !isStoredAttribute(attribute) || attribute->type == AttributeType::Transformable)
            return std::nullopt;
        return std::pair{alias + "." + column_(owner, key), attribute};
    }

    Part translate(const PredicateNode& node) {
        using Kind = PredicateNode::Kind;
        switch (node.kind) {
            case Kind::True: return {"1", true};
            case Kind::False: return {"0", true};
            // Leaving a part out of an AND only lets more rows through. With one exact part and
            // one that SQL cannot do, the SQL is the exact part alone and the result is marked
            // inexact.
            case Kind::And: {
                Part out;
                for (const auto& child : node.children) {
                    Part part = translate(*child);
                    out.exact = out.exact && part.exact;
                    if (part.sql.empty()) continue;
                    out.sql += out.sql.empty() ? "(" + part.sql + ")" : " AND (" + part.sql + ")";
                }
                return out;
            }
            // An OR cannot drop a part: rows matching just that part would be lost. One part that
            // is not exact therefore sends the whole OR to memory, and the values its other parts
            // bound are taken back.
            case Kind::Or: {
                Part out;
                size_t mark = binds.size();
                for (const auto& child : node.children) {
                    Part part = translate(*child);
                    if (!part.exact || part.sql.empty()) {
                        binds.resize(mark);
                        return {"", false};
                    }
                    out.sql += out.sql.empty() ? "(" + part.sql + ")" : " OR (" + part.sql + ")";
                }
                return out;
            }
            // Negating SQL that lets too many rows through would shut out rows that match, so only
            // an exact part is negated.
            case Kind::Not: {
                size_t mark = binds.size();
                Part part = translate(*node.children.front());
                if (!part.exact || part.sql.empty()) {
                    binds.resize(mark);
                    return {"", false};
                }
                return {"NOT (" + part.sql + ")", true};
            }
            case Kind::Comparison: {
                // A comparison left to memory leaves no values behind.
                size_t mark = binds.size();
                Part part = comparison(node);
                if (!part.exact || part.sql.empty()) binds.resize(mark);
                return part;
            }
        }
        return {"", false};
    }

private:
    static constexpr Part inexact() { return {"", false}; }

    // Nothing returned means the argument names no object, and the comparison is left to memory. A
    // key of 0 means an object that cannot be in this table: allocated keys start at 1, so
    // equality finds no row and inequality excludes none.
    std::optional<int64_t> keyOf(const PredicateArgument& argument, const EntityDescription* root) const {
        const ObjectID* id = nullptr;
        if (argument.kind() == PredicateArgument::Kind::ObjectID) id = &argument.objectID();
        else if (argument.kind() == PredicateArgument::Kind::Object && argument.object())
            id = &argument.object()->objectID();
        if (!id || !*id) return std::nullopt;
        // Temporary IDs and IDs of other stores or hierarchies name no row here.
        if (id->isTemporaryID() || id->storeIdentifier() != *store_ ||
            id->entity()->rootEntity()->name() != root->name())
            return int64_t(0);
        return id->primaryKey();
    }

    // "key = obj", "key IN objs" on a column holding primary keys (Z_PK for SELF, a to-one column).
    Part keyComparison(const std::string& column, const PredicateNode& node, const EntityDescription* root) {
        using Op = PredicateNode::Operator;
        const auto& constant = node.rhs->constant;
        bool isNil = constant.kind() == PredicateArgument::Kind::Value && constant.value().isNull();
        if (node.op == Op::Equal || node.op == Op::NotEqual) {
            bool equal = node.op == Op::Equal;
            // nil counts as a value here, so it is compared with IS, which gives 0 or 1 where =
            // would give NULL.
            if (isNil) return {column + (equal ? " IS NULL" : " IS NOT NULL"), true};
            auto key = keyOf(constant, root);
            if (!key) return inexact();
            binds.emplace_back(*key);
            // The extra null tests keep the result at 0 or 1. A row whose to-one is unset does
            // differ from the given object, so it passes the inequality.
            return {equal ? "(" + column + " = ? AND " + column + " IS NOT NULL)"
                          : "(" + column + " IS NULL OR " + column + " != ?)",
                    true};
        }
        if (node.op == Op::In) {
            std::vector<PredicateArgument> items;
            // An empty plain array is accepted as an empty list of objects; any other plain value
            // is left to memory.
            if (constant.kind() == PredicateArgument::Kind::List) items = constant.items();
            else if (const auto* array = constant.value().asArray(); array && array->empty()) items = {};
            else return inexact();
            std::vector<foundation::Value> keys;
            keys.reserve(items.size());
            for (const auto& item : items) {
                auto key = keyOf(item, root);
                if (!key) return inexact();
                keys.emplace_back(*key);
            }
            // Nothing is a member of an empty list, so the answer is false without looking at the
            // column.
            if (keys.empty()) return {"0", true};
            binds.emplace_back(jsonNumberList(keys));
            // The keys go in as one JSON text behind a single mark, so the length of the list does
            // not count against SQLite's limit on bound values.
            return {"(" + column + " IN (SELECT value FROM json_each(?)) AND " + column + " IS NOT NULL)", true};
        }
        return inexact();
    }

    std::string joinFor(const RelationshipDescription* relationship) { return joinFor(relationship, entity_, "B"); }
    std::string joinFor(const RelationshipDescription* relationship, const EntityDescription* from, const std::string& fromAlias) {
        // The same relationship followed from the same alias reuses its join, so two conditions on
        // one target look at the same joined row, and a key path read as a value shares it too.
        auto it = aliases_.find({fromAlias, relationship});
        if (it != aliases_.end()) return it->second;
        std::string alias = "J" + std::to_string(aliases_.size() + 1);
        // Matching on the target's primary key finds at most one row, and a left join keeps rows
        // without a target, so a join neither multiplies nor drops rows. That also makes it
        // harmless when the comparison it was made for ends up in memory.
        joins += " LEFT JOIN " + table_(relationship->destination) + " AS " + alias + " ON " + alias + ".Z_PK = " +
                 fromAlias + "." + column_(from, relationship->name);
        aliases_[{fromAlias, relationship}] = alias;
        return alias;
    }

    Part comparison(const PredicateNode& node) {
        using EKind = PredicateExpression::Kind;
        // SQL takes a plain comparison with a constant on the right and either the object itself
        // or a key path on the left. ANY, ALL and NONE, subqueries, counts and variables are left
        // to memory.
        if (node.modifier != PredicateNode::Modifier::Direct || !node.lhs || !node.rhs) return inexact();
        if (node.rhs->kind != EKind::Constant) return inexact();
        if (node.lhs->kind == EKind::Self) return keyComparison("B.Z_PK", node, entity_->rootEntity());
        if (node.lhs->kind != EKind::KeyPath) return inexact();
        const auto& path = node.lhs->path;
        if (path.size() == 1) return comparisonOn(entity_, path[0], "B", node);
        // Two steps, such as a to-one and its attribute, are the longest path tried, and only when
        // the fetch allows joins.
        if (path.size() != 2 || !followsToOnes_) return inexact();
        // One to-one hop: through a missing target the comparison is false, whatever it asks.
        const auto* relationship = entity_->relationshipNamed(path[0]);
        if (!relationship || !isStoredToOne(relationship)) return inexact();
        const std::string alias = joinFor(relationship);
        Part part = comparisonOn(relationship->destination, path[1], alias, node);
        if (!part.exact || part.sql.empty()) return inexact();
        // The test on the joined key stands outside the inner condition, because a condition such
        // as "is null" would otherwise be true for a missing target.
        return {"(" + alias + ".Z_PK IS NOT NULL AND (" + part.sql + "))", true};
    }

    Part comparisonOn(const EntityDescription* entity, const std::string& key, const std::string& alias,
                      const PredicateNode& node) {
        using Op = PredicateNode::Operator;
        // A to-one is compared by the key in its column, so its target's table is not needed.
        if (const auto* relationship = entity->relationshipNamed(key)) {
            if (!isStoredToOne(relationship)) return inexact();
            return keyComparison(alias + "." + column_(entity, key), node, relationship->destination->rootEntity());
        }
        const auto* attribute = entity->attributeNamed(key);
        if (!attribute || attribute->transient) return inexact();
        const std::string column = alias + "." + column_(entity, key);
        const auto& constant = node.rhs->constant;
        if (constant.kind() == PredicateArgument::Kind::List || constant.value().isArray()) {
            // Other operators against a list have no SQL form here.
            if (node.op != Op::In) return inexact();
            std::vector<foundation::Value> items;
            if (constant.kind() == PredicateArgument::Kind::List) {
                for (const auto& item : constant.items()) {
                    // An object among the items cannot be compared with an attribute's column, so
                    // the whole list goes to memory.
                    if (item.kind() != PredicateArgument::Kind::Value) return inexact();
                    items.push_back(item.value());
                }
            } else {
                items = *constant.value().asArray();
            }
            return inList(attribute, column, items, node.options);
        }
        if (constant.kind() != PredicateArgument::Kind::Value) return inexact();
        const foundation::Value& value = constant.value();
        if (value.isNull()) {
            if (node.op == Op::Equal) return {column + " IS NULL", true};
            if (node.op == Op::NotEqual) return {column + " IS NOT NULL", true};
            return {"0", true};  // ordering and string operators are false against nil
        }
        if (attribute->type == AttributeType::String) {
            // A text attribute against a number or another type is left to memory, so SQLite's
            // ordering between types never decides.
            if (!value.isString()) return inexact();
            if (node.op == Op::In) {
                // "key IN 'text'": the text contains the key.
                return inexact();
            }
            // Bound once, because either form built below has a single mark for it.
            binds.emplace_back(value);
            std::string call = "mood_compare(" + std::to_string(static_cast<int>(node.op)) + ", " +
                               std::to_string(static_cast<int>(node.options)) + ", " + column + ", ?)";
            // Written as a null test or a negated equality, so that rows without a text count as
            // different from the given one.
            if (node.op == Op::NotEqual)
                return {"(" + column + " IS NULL OR NOT mood_compare(" + std::to_string(int(Op::Equal)) + ", " +
                            std::to_string(static_cast<int>(node.options)) + ", " + column + ", ?))",
                        true};
            return {"(" + column + " IS NOT NULL AND " + call + ")", true};
        }
        // Only types whose stored form orders as the values do are compared in SQL.
        if (!scalarFits(attribute, value)) return inexact();
        const char* sqlOp = nullptr;
        switch (node.op) {
            case Op::Equal: sqlOp = "="; break;
            case Op::Less: sqlOp = "<"; break;
            case Op::LessOrEqual: sqlOp = "<="; break;
            case Op::Greater: sqlOp = ">"; break;
            case Op::GreaterOrEqual: sqlOp = ">="; break;
            case Op::NotEqual:
                binds.push_back(scalar(value));
                return {"(" + column + " IS NULL OR " + column + " != ?)", true};
            // With a single value on the right, IN asks for equality with that value.
            case Op::In:
                binds.push_back(scalar(value));
                return {"(" + column + " = ? AND " + column + " IS NOT NULL)", true};
            default: return {"0", true};  // string operators on a number are false
        }
        binds.push_back(scalar(value));
        return {"(" + column + " " + sqlOp + " ? AND " + column + " IS NOT NULL)", true};
    }

    // Null items are set aside and become a test of their own, since neither mood_compare nor IN
    // would match a null row. A list of 3 and nil gives: in [3] and not null, or null.
    Part inList(const AttributeDescription* attribute, const std::string& column,
                const std::vector<foundation::Value>& items, foundation::CompareOptions options) {
        if (items.empty()) return {"0", true};
        const bool isString = attribute->type == AttributeType::String;
        std::vector<const std::string*> strings;
        std::vector<foundation::Value> numbers;
        bool hasNil = false;
        for (const auto& item : items) {
            if (item.isNull()) {
                hasNil = true;
                continue;
            }
            if (isString) {
                if (!item.isString()) return inexact();
                strings.push_back(item.asString());
                continue;
            }
            if (!scalarFits(attribute, item)) return inexact();
            foundation::Value number = scalar(item);
            if (number.isDouble() && !std::isfinite(*number.doubleValue())) return inexact();  // not JSON
            numbers.push_back(std::move(number));
        }
        // The list goes in as one bound value, whatever its length.
        std::string sql;
        if (!strings.empty()) {
            // Packed into one blob, which mood_compare unpacks on the first row and keeps as a set
            // for the rest of the scan.
            binds.emplace_back(packStrings(strings));
            sql = "(" + column + " IS NOT NULL AND mood_compare(" + std::to_string(int(PredicateNode::Operator::In)) +
                  ", " + std::to_string(static_cast<int>(options)) + ", " + column + ", ?))";
        } else if (!numbers.empty()) {
            binds.emplace_back(jsonNumberList(numbers));
            sql = "(" + column + " IN (SELECT value FROM json_each(?)) AND " + column + " IS NOT NULL)";
        }
        // With nothing but nil in the list there is no other SQL to join, and the null test stands
        // alone.
        if (hasNil) sql = sql.empty() ? column + " IS NULL" : "(" + sql + " OR " + column + " IS NULL)";
        return {sql, true};
    }

    // Numbers and booleans may stand for one another because both are stored as numbers. Dates
    // match only dates, though they too are stored as doubles.
    static bool scalarFits(const AttributeDescription* attribute, const foundation::Value& value) {
        switch (attribute->type) {
            case AttributeType::Integer16:
            case AttributeType::Integer32:
            case AttributeType::Integer64:
            case AttributeType::Double:
            case AttributeType::Boolean: return value.isNumber() || value.isBool();
            case AttributeType::Date: return value.isDate();
            default: return false;
        }
    }
    // Brings a constant into its stored form: true becomes 1, a date its seconds. Numbers pass
    // unchanged. It must agree with what bindValue writes for rows.
    static foundation::Value scalar(const foundation::Value& value) {
        if (value.isBool()) return int64_t(*value.boolValue() ? 1 : 0);
        if (value.isDate()) return value.dateValue()->timeIntervalSinceReferenceDate();
        return value;
    }

    const EntityDescription* entity_;
    std::shared_ptr<const std::string> store_;
    std::function<std::string(const EntityDescription*, const std::string&)> column_;
    std::function<std::string(const EntityDescription*)> table_;
    std::map<std::pair<std::string, const RelationshipDescription*>, std::string> aliases_;  // by the alias joined from
    bool followsToOnes_;
};

}  // namespace

// The fetched table's restriction (its entities and the predicate's part done in SQL), its joins, and the
// columns of the key paths asked for.
struct SQLiteStore::FetchClause {
    const EntityDescription* entity = nullptr;
    const Table* table = nullptr;
    const EntityLayout* layout = nullptr;
    // Pieces of SQL without their keyword: the condition lacks WHERE, so that callers can tell an
    // empty one and leave the keyword out.
    std::string where, joins;
    // The entity names first, then the predicate's values, as their marks stand in the condition.
    // A caller whose SQL has marks before the condition must put its own values in front.
    std::vector<foundation::Value> binds;
    bool exact = true;
    std::vector<std::pair<std::string, AttributeType>> values;
    bool valuesRead = true;  // every key path has its column
};

std::optional<SQLiteStore::FetchClause> SQLiteStore::fetchClause(const StoreFetch& fetch,
                                                                 const std::vector<std::string>& keyPaths,
                                                                 foundation::Error* error) {
    FetchClause clause;
    const EntityDescription* entity = clause.entity = entityNamed(fetch.entity->name());
    if (!entity) {
        if (error) *error = dataError(InvalidFetchRequest, "the store has no entity " + fetch.entity->name());
        return std::nullopt;
    }
    const EntityLayout& layout = *(clause.layout = &layoutFor(entity));
    const Table& table = *(clause.table = layout.table);
    std::string& where = clause.where;
    std::vector<foundation::Value>& binds = clause.binds;
    // A fetch of the root with its sub-entities wants the whole table, so it needs no test on the
    // entity.
    if (entity != table.root || !fetch.includesSubentities) {
        std::vector<const EntityDescription*> entities =
            fetch.includesSubentities ? entity->selfAndDescendants() : std::vector<const EntityDescription*>{entity};
        std::string marks;
        for (const auto* e : entities) {
            // Abstract sub-entities are left out of the list, but the fetched entity stays even
            // when abstract, so the brackets are not empty.
            if (e->isAbstract() && e != entity) continue;
            binds.emplace_back(e->name());
            marks += marks.empty() ? "?" : ", ?";
        }
        where = "B.Z_ENT IN (" + marks + ")";
    }
    SQLTranslator translator(
        entity, identifier_,
        [&](const EntityDescription* owner, const std::string& key) {
            // A property's index counts the attributes first and the relationships after them;
            // with 3 attributes, index 4 is the second relationship. The translator asks only
            // about stored properties, so the column found is not -1.
            const EntityLayout& ownerLayout = layoutFor(owner);
            int index = owner->propertyIndex(key);
            int attributes = static_cast<int>(owner->attributes().size());
            int column = index < attributes ? ownerLayout.attributeColumn[static_cast<size_t>(index)]
                                            : ownerLayout.toOneColumn[static_cast<size_t>(index - attributes)];
            return sqlName(ownerLayout.table->columns[static_cast<size_t>(column)]);
        },
        [&](const EntityDescription* owner) { return sqlName(layoutFor(owner).table->name); },
        fetch.followsToOnes);
    if (fetch.predicate) {
        auto part = translator.translate(fetch.predicate->root());
        clause.exact = part.exact;
        if (!part.sql.empty()) {
            where += where.empty() ? "(" + part.sql + ")" : " AND (" + part.sql + ")";
            // Moved over only when the condition is used; a predicate left wholly to memory has no
            // marks for them.
            for (auto& bind : translator.binds) binds.push_back(std::move(bind));
        }
    }
    for (const auto& keyPath : keyPaths) {
        // Asked of the same translator after the predicate, so that a path both of them follow
        // shares one join.
        auto column = translator.valueColumn(keyPath);
        if (!column) {
            clause.valuesRead = false;
            break;
        }
        clause.values.emplace_back(column->first, column->second->type);
    }
    // Copied last, as both the predicate and the key paths can add joins.
    clause.joins = translator.joins;
    return clause;
}

// A statement of one fetch, made for it alone and bound; null with the error set when either fails.
sqlite3_stmt* SQLiteStore::prepareFetch(const std::string& sql, const std::vector<foundation::Value>& binds,
                                        foundation::Error* error) {
    // Not put in the cache: the caller owns the result and wraps it in a Statement that finalises
    // it.
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        if (error) *error = sqliteError(InvalidFetchRequest, "cannot prepare a fetch");
        return nullptr;
    }
    int index = 1;
    for (const auto& bind : binds) {
        // Texts and data are bound without a copy, so the list of values must stay alive and
        // unchanged until the statement is finished. Marks beyond the list, such as those for a
        // window, are left for the caller to bind.
        if (!bindValue(prepared, index++, bind, nullptr, error)) {
            sqlite3_finalize(prepared);
            return nullptr;
        }
    }
    return prepared;
}

// The fetch's order in SQL (empty when it asks for none); none when SQL cannot give the order objects are
// sorted in (texts compare by the locale there, key paths leave the entity).
std::optional<std::string> SQLiteStore::orderClause(const StoreFetch& fetch, const FetchClause& clause) {
    // An empty text means no order was asked for, which counts as sorted; nothing returned means
    // the caller has to sort.
    if (!fetch.sortDescriptors || fetch.sortDescriptors->empty()) return std::string();
    const EntityDescription* entity = clause.entity;
    std::string order;
    for (const auto& sort : *fetch.sortDescriptors) {
        const auto* attribute = sort.keyPath.find('.') == std::string::npos ? entity->attributeNamed(sort.keyPath) : nullptr;
        if (!attribute || attribute->transient || attribute->type == AttributeType::String ||
            attribute->type == AttributeType::Binary || attribute->type == AttributeType::Transformable)
            return std::nullopt;
        int column = clause.layout->attributeColumn[static_cast<size_t>(entity->propertyIndex(attribute->name))];
        order += (order.empty() ? " ORDER BY B." : ", B.") + sqlName(clause.table->columns[static_cast<size_t>(column)]) +
                 (sort.ascending ? " ASC" : " DESC");
    }
    // The key breaks ties, so rows with equal values come in the same order each time and a window
    // over them does not shift between fetches.
    return order + ", B.Z_PK";
}

// The result tells the caller what remains to be done: filter when not exact, sort when not
// sorted, cut to the limit when not windowed. Rows are handed over one at a time as they are read.
std::optional<StoreFetchResult> SQLiteStore::fetchRows(const StoreFetch& fetch,
                                                       const std::function<void(RowSnapshot&)>& onRow,
                                                       foundation::Error* error) {
    auto clause = fetchClause(fetch, {}, error);
    if (!clause) return std::nullopt;
    const Table& table = *clause->table;
    const std::string& where = clause->where;
    const std::string& joins = clause->joins;
    const std::vector<foundation::Value>& binds = clause->binds;
    StoreFetchResult result;
    result.exact = clause->exact;
    const std::optional<std::string> sqlOrder = orderClause(fetch, *clause);
    result.sorted = sqlOrder.has_value();
    std::string order = sqlOrder.value_or("");
    if (fetch.countOnly && !result.exact) return result;  // the caller counts what it judges itself
    const bool counting = fetch.countOnly;
    if (counting) {
        // Order makes no difference to a count, so it is dropped, and a sort that SQL cannot do no
        // longer prevents the window.
        order.clear();
        result.sorted = true;
    }
    std::string window;
    // Cutting is right only once filter and order are complete. With an inexact filter the first
    // 10 rows might include some that memory rejects, and matches further on would be missed.
    if (result.exact && result.sorted && (fetch.limit > 0 || fetch.offset > 0)) {
        window = " LIMIT ? OFFSET ?";
        result.windowed = true;
    }
    std::string sql = "SELECT " + (counting ? std::string("B.Z_PK") : table.aliasedSelectList) + " FROM " +
                      sqlName(table.name) + " AS B" + joins + (where.empty() ? "" : " WHERE " + where) + order + window;
    // The window stays inside the counted query, so the count respects it: 10 matches with offset
    // 8 and limit 5 give 2.
    if (counting) sql = "SELECT COUNT(*) FROM (" + sql + ")";
    Statement query(prepareFetch(sql, binds, error), true);
    if (!query) return std::nullopt;
    int index = static_cast<int>(binds.size()) + 1;
    if (result.windowed) {
        // SQLite has no OFFSET without LIMIT, and reads a negative limit as none, which serves a
        // fetch with just an offset.
        sqlite3_bind_int64(query.get(), index++, fetch.limit > 0 ? static_cast<int64_t>(fetch.limit) : -1);
        sqlite3_bind_int64(query.get(), index++, static_cast<int64_t>(fetch.offset));
    }
    int rc;
    // One row is reused for the whole fetch, which lets readRow derive each ID from the one
    // before. The callback must take what it needs before it returns.
    RowSnapshot row;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        if (counting) {
            result.count = static_cast<size_t>(sqlite3_column_int64(query.get(), 0));
            continue;
        }
        if (!readRow(query.get(), table, row, error)) return std::nullopt;
        onRow(row);
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(InvalidFetchRequest, "the fetch failed");
        return std::nullopt;
    }
    return result;
}

// Gives the values of key paths without building objects. Where SQL cannot give exactly the right
// rows, values and order, it returns the untouched result before any row is passed on, so the
// caller can fall back; the flags are set only at the very end.
std::optional<StoreFetchResult> SQLiteStore::fetchValues(
    const StoreFetch& fetch, const std::vector<std::string>& keyPaths,
    const std::function<bool(const std::vector<foundation::Value>&)>& onRow, foundation::Error* error) {
    StoreFetchResult result;
    if (fetch.countOnly || fetch.limit > 0 || fetch.offset > 0 || keyPaths.empty()) return result;
    const EntityDescription* entity = entityNamed(fetch.entity->name());
    if (!entity) {
        if (error) *error = dataError(InvalidFetchRequest, "the store has no entity " + fetch.entity->name());
        return std::nullopt;
    }
    // A path through a to-many ("tags.name") is read by a query of its own into a list per owner; the others
    // are columns of the one row query.
    struct Members {
        size_t slot;
        const RelationshipDescription* relationship;
        const AttributeDescription* attribute;
        std::unordered_map<int64_t, foundation::Array> byOwner;
    };
    std::vector<Members> toManys;
    std::vector<std::string> plainPaths;
    // For each asked path, its position among the plain columns, or -1 when it goes through a
    // to-many.
    std::vector<int> plainSlot(keyPaths.size(), -1);
    for (size_t i = 0; i < keyPaths.size(); ++i) {
        const auto dot = keyPaths[i].find('.');
        const auto* relationship = dot == std::string::npos ? nullptr : entity->relationshipNamed(keyPaths[i].substr(0, dot));
        if (relationship && relationship->toMany) {
            // What follows the first dot must be an attribute of the destination itself; a longer
            // path finds none and the method gives up.
            const auto* attribute = relationship->destination->attributeNamed(keyPaths[i].substr(dot + 1));
            if (!isStoredToMany(relationship) || !attribute || !isStoredAttribute(attribute) ||
                attribute->type == AttributeType::Transformable)
                return result;
            toManys.push_back({i, relationship, attribute, {}});
            continue;
        }
        plainSlot[i] = static_cast<int>(plainPaths.size());
        plainPaths.push_back(keyPaths[i]);
    }
    auto clause = fetchClause(fetch, plainPaths, error);
    if (!clause) return std::nullopt;
    // There are no objects here to judge the predicate on afterwards, so an inexact one cannot be
    // served.
    if (!clause->exact || !clause->valuesRead) return result;
    const std::optional<std::string> order = orderClause(fetch, *clause);
    if (!order) return result;
    // Used twice: for the rows themselves and, inside each to-many's query, to choose the owners.
    // Both thus cover the same set.
    const std::string from = " FROM " + sqlName(clause->table->name) + " AS B" + clause->joins +
                             (clause->where.empty() ? "" : " WHERE " + clause->where);

    for (auto& members : toManys) {
        // The members of the rows the fetch matches, each owner's together (ordered ones in their order).
        const auto* destination = members.relationship->destination;
        const EntityLayout& memberLayout = layoutFor(destination);
        const int column = memberLayout.attributeColumn[static_cast<size_t>(destination->propertyIndex(members.attribute->name))];
        const std::string value = "d." + sqlName(memberLayout.table->columns[static_cast<size_t>(column)]);
        const std::string owners = "(SELECT B.Z_PK" + from + ")";
        const LinkTable& link = linkFor(members.relationship);
        std::vector<foundation::Value> binds;
        std::string sql;
        if (const auto* inverse = members.relationship->inverse; inverse && isStoredToOne(inverse)) {
            // The members' column says who belongs; the link table only keeps the order.
            const std::string owner = "d." + sqlName("R_" + inverse->name);
            std::string marks;
            for (const auto* kind : destination->selfAndDescendants()) {
                binds.emplace_back(kind->name());
                marks += marks.empty() ? "?" : ", ?";
            }
            sql = "SELECT " + owner + ", d.Z_PK, " + value + " FROM " + sqlName(memberLayout.table->name) + " AS d";
            if (members.relationship->ordered)
                sql += " LEFT JOIN " + sqlName(link.name) + " AS l ON l.Z_OWNER = " + owner + " AND l.Z_MEMBER = d.Z_PK";
            sql += " WHERE d.Z_ENT IN (" + marks + ") AND " + owner + " IN " + owners + " ORDER BY " + owner +
                   (members.relationship->ordered ? ", l.Z_POS IS NULL, l.Z_POS, d.Z_PK" : ", d.Z_PK");
        } else {
            sql = "SELECT l.Z_OWNER, l.Z_MEMBER, " + value + " FROM " + sqlName(link.name) + " AS l JOIN " +
                  sqlName(memberLayout.table->name) + " AS d ON d.Z_PK = l.Z_MEMBER WHERE l.Z_OWNER IN " + owners +
                  " ORDER BY l.Z_OWNER, l.Z_POS, l.rowid";
        }
        // The entity names stand before the owners' subquery in the SQL, so the clause's values go
        // after them.
        binds.insert(binds.end(), clause->binds.begin(), clause->binds.end());
        Statement query(prepareFetch(sql, binds, error), true);
        if (!query) return std::nullopt;
        int rc;
        int64_t lastOwner = 0;
        std::unordered_set<int64_t> seen;  // a pair stored twice by an older file is one member
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
            const int64_t owner = sqlite3_column_int64(query.get(), 0);
            // The rows are ordered by owner, so one set of seen members is enough and is emptied
            // when the owner changes.
            if (owner != lastOwner) {
                seen.clear();
                lastOwner = owner;
            }
            if (!seen.insert(sqlite3_column_int64(query.get(), 1)).second) continue;
            members.byOwner[owner].push_back(columnValue(query.get(), 2, members.attribute->type));
        }
        if (rc != SQLITE_DONE) {
            if (error) *error = sqliteError(InvalidFetchRequest, "the fetch failed");
            return std::nullopt;
        }
    }

    std::string select;
    for (const auto& [column, type] : clause->values) select += (select.empty() ? "" : ", ") + column;
    // The key is selected only to find an owner's list. It comes after the plain columns, which is
    // why its position equals their number.
    if (!toManys.empty()) select += (select.empty() ? "" : ", ") + std::string("B.Z_PK");
    Statement query(prepareFetch("SELECT " + select + from + *order, clause->binds, error), true);
    if (!query) return std::nullopt;
    const int keyColumn = static_cast<int>(clause->values.size());
    std::vector<foundation::Value> row(keyPaths.size());
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        for (size_t i = 0; i < row.size(); ++i)
            if (plainSlot[i] >= 0)
                row[i] = columnValue(query.get(), plainSlot[i], clause->values[static_cast<size_t>(plainSlot[i])].second);
        if (!toManys.empty()) {
            const int64_t key = sqlite3_column_int64(query.get(), keyColumn);
            for (auto& members : toManys) {
                auto found = members.byOwner.find(key);
                // Moving is fine because a row's key turns up once in this query: the joins add no
                // rows. An owner without members gets an empty array rather than null.
                row[members.slot] = found == members.byOwner.end() ? foundation::Array() : std::move(found->second);
            }
        }
        // The callback asks to stop by returning false. The code is set to done so that stopping
        // early does not look like a failure below.
        if (!onRow(row)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(InvalidFetchRequest, "the fetch failed");
        return std::nullopt;
    }
    result.exact = result.sorted = true;
    return result;
}

// Writing -----------------------------------------------------------------------------------------------------

std::optional<std::vector<int64_t>> SQLiteStore::allocatePrimaryKeys(const EntityDescription* entity, size_t count,
                                                                     foundation::Error* error) {
    // The single case of the method below; the list of results has exactly one entry for the one
    // request.
    auto keys = allocatePrimaryKeysOfEach({{entity, count}}, error);
    if (!keys) return std::nullopt;
    return std::move(keys->front());
}

// One transaction for every hierarchy of a save: each commit of its own waits for the disk.
std::optional<std::vector<std::vector<int64_t>>> SQLiteStore::allocatePrimaryKeysOfEach(
    const std::vector<KeyRequest>& requests, foundation::Error* error) {
    std::vector<std::vector<int64_t>> out(requests.size());
    bool any = false;
    for (const auto& request : requests) any = any || request.second > 0;
    if (!any) return out;
    // Runs and commits a transaction of its own, so it cannot be called inside a save, where BEGIN
    // would fail. Keys handed out stay used even if the save that wanted them fails, which leaves
    // gaps but no repeats.
    if (!readyForWrites(error) || !execute("BEGIN IMMEDIATE", error)) return std::nullopt;
    auto failed = [&] {
        execute("ROLLBACK", nullptr);
        return std::nullopt;
    };
    for (size_t n = 0; n < requests.size(); ++n) {
        const auto& [entity, count] = requests[n];
        if (count == 0) continue;
        // Entities of one hierarchy share a table and therefore a counter. If two requests have
        // the same root, the second reads what the first has just written.
        const std::string root = entity->rootEntity()->name();
        int64_t last = 0;
        {
            // Closed in its own scope, so the read is over before the counter is replaced.
            Statement query(statement("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENTITY = ?", error));
            if (!query) return failed();
            sqlite3_bind_text(query.get(), 1, root.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(query.get()) == SQLITE_ROW) last = sqlite3_column_int64(query.get(), 0);
        }
        {
            Statement update(statement("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) VALUES (?, ?)", error));
            if (!update) return failed();
            sqlite3_bind_text(update.get(), 1, root.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(update.get(), 2, last + static_cast<int64_t>(count));
            if (sqlite3_step(update.get()) != SQLITE_DONE) {
                if (error) *error = sqliteError(PersistentStoreSaveFailed, "cannot allocate primary keys");
                return failed();
            }
        }
        out[n].reserve(count);
        // With 41 as the last key and 3 asked for, the counter becomes 44 and the keys are 42, 43
        // and 44.
        for (size_t i = 1; i <= count; ++i) out[n].push_back(last + static_cast<int64_t>(i));
    }
    if (!execute("COMMIT", error)) return failed();
    return out;
}

namespace {
// More new members than this at once: the list is written whole (each would be looked for among the stored).
constexpr std::size_t kMostAppended = 64;
}  // namespace

// Makes the stored links of one owner equal to the given list. Then, for a many-to-many, it brings
// the other side's link table into line. It must run inside a save's transaction, since a failure
// halfway leaves rows for the rollback to undo.
bool SQLiteStore::writeToMany(const ObjectID& owner, const RelationshipDescription& relationship,
                              const std::vector<ObjectID>& members, bool clearFirst, foundation::Error* error) {
    // Membership of an unordered to-many with a to-one inverse lives in the members' column alone.
    if (isKeptInMembersRows(relationship)) return true;
    const LinkTable& link = linkFor(&relationship);
    auto step = [&](sqlite3_stmt* s) {
        if (sqlite3_step(s) == SQLITE_DONE) return true;
        if (error) *error = sqliteError(PersistentStoreSaveFailed, "cannot write a relationship");
        return false;
    };
    // Looked at before the first write: a temporary ID has no key that could be stored.
    for (const auto& member : members) {
        if (member.isTemporaryID()) {
            if (error) *error = dataError(PersistentStoreSaveFailed, "a related object has no permanent ID");
            return false;
        }
    }
    // Set only for a many-to-many, where the other side has link rows of its own to keep in step.
    const RelationshipDescription* inverse =
        relationship.inverse && isStoredToMany(relationship.inverse) ? relationship.inverse : nullptr;
    Statement insert(statement("INSERT INTO " + sqlName(link.name) + " VALUES (?, ?, ?, ?)", error));
    if (!insert) return false;
    auto insertRow = [&](const ObjectID& member, int64_t position) {
        sqlite3_reset(insert.get());
        sqlite3_bind_int64(insert.get(), 1, owner.primaryKey());
        sqlite3_bind_int64(insert.get(), 2, member.primaryKey());
        sqlite3_bind_text(insert.get(), 3, member.entity()->name().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert.get(), 4, position);
        return step(insert.get());
    };
    // The members that leave and those that come, for keeping the other side of a many-to-many in step.
    std::vector<int64_t> removed;
    std::vector<const ObjectID*> added;
    bool written = false;
    // A new owner has no rows of its own yet, except where the other side of a many-to-many, saved earlier in
    // the same save, linked it already: the owner's list replaces them, so each pair is written once.
    if (clearFirst || inverse) {
        std::vector<int64_t> stored;  // in their order
        int64_t nextPosition = 0;
        Statement query(statement("SELECT Z_MEMBER, Z_POS FROM " + sqlName(link.name) + " WHERE Z_OWNER = ? ORDER BY Z_POS", error));
        if (!query) return false;
        sqlite3_bind_int64(query.get(), 1, owner.primaryKey());
        while (sqlite3_step(query.get()) == SQLITE_ROW) {
            stored.push_back(sqlite3_column_int64(query.get(), 0));
            // One past the highest position in use, so appended members follow the stored ones
            // even when earlier removals left gaps.
            nextPosition = std::max<int64_t>(nextPosition, sqlite3_column_int64(query.get(), 1) + 1);
        }
        auto isStored = [&](int64_t key) { return std::find(stored.begin(), stored.end(), key) != stored.end(); };
        std::unordered_set<int64_t> memberKeys;
        auto isMember = [&](int64_t key) {
            // Filled at the first question, so a list that is unchanged or merely grows does not
            // pay for the set.
            if (memberKeys.empty())
                for (const auto& member : members) memberKeys.insert(member.primaryKey());
            return memberKeys.count(key) > 0;
        };
        // When the new list is the stored one less some members and with new ones after it (a tag that gains an
        // entry), only the difference is written, and the order read back is the same: a tag's thousands of
        // rows are not written again for one more.
        std::size_t next = 0;
        std::vector<int64_t> skipped;
        // With 5, 6, 7, 8 stored and 5, 7, 8, 9 wanted, the walk matches 5, skips 6 and matches 7
        // and 8. It ends with 6 to remove and the new members starting at 9.
        for (int64_t key : stored) {
            if (next < members.size() && members[next].primaryKey() == key) ++next;
            else skipped.push_back(key);
        }
        bool appendsOnly = !relationship.ordered && members.size() - next <= kMostAppended;
        // A skipped member that still stands in the new list has moved rather than left, so
        // removing it would be wrong and the list is written whole.
        for (std::size_t k = 0; appendsOnly && k < skipped.size(); ++k) appendsOnly = !isMember(skipped[k]);
        // Each new member must be neither stored already nor named earlier among the new ones, so
        // that no pair is inserted twice.
        for (std::size_t i = next; appendsOnly && i < members.size(); ++i) {
            const int64_t key = members[i].primaryKey();
            appendsOnly = !isStored(key) && std::none_of(members.begin() + static_cast<std::ptrdiff_t>(next),
                                                         members.begin() + static_cast<std::ptrdiff_t>(i),
                                                         [&](const ObjectID& m) { return m.primaryKey() == key; });
        }
        if (appendsOnly) {
            Statement unlinkOwn(statement("DELETE FROM " + sqlName(link.name) + " WHERE Z_OWNER = ? AND Z_MEMBER = ?", error));
            if (!unlinkOwn) return false;
            for (int64_t gone : skipped) {
                sqlite3_reset(unlinkOwn.get());
                sqlite3_bind_int64(unlinkOwn.get(), 1, owner.primaryKey());
                sqlite3_bind_int64(unlinkOwn.get(), 2, gone);
                if (!step(unlinkOwn.get())) return false;
            }
            for (std::size_t i = next; i < members.size(); ++i) {
                if (!insertRow(members[i], nextPosition++)) return false;
                added.push_back(&members[i]);
            }
            removed = std::move(skipped);
            written = true;
        } else {
            // Everything of this owner goes and the list is written anew below. What left and what
            // came is worked out from the stored keys only when there is another side to tell.
            Statement clear(statement("DELETE FROM " + sqlName(link.name) + " WHERE Z_OWNER = ?", error));
            if (!clear) return false;
            sqlite3_bind_int64(clear.get(), 1, owner.primaryKey());
            if (!step(clear.get())) return false;
            if (inverse) {
                const std::unordered_set<int64_t> storedKeys(stored.begin(), stored.end());
                for (int64_t key : stored)
                    if (!isMember(key)) removed.push_back(key);
                for (const auto& member : members)
                    if (!storedKeys.count(member.primaryKey())) added.push_back(&member);
            }
        }
    }
    if (!written) {
        // Positions count from 0 in the order of the list.
        int64_t position = 0;
        for (const auto& member : members)
            if (!insertRow(member, position++)) return false;
    }
    if (!inverse) return true;
    // A write from a stale view (property-object-trump) must not leave the two sides disagreeing.
    const LinkTable& back = linkFor(inverse);
    // On the other side the roles are swapped: the member that left is the owner of the row, and
    // this owner is its member.
    for (int64_t gone : removed) {
        Statement unlink(statement("DELETE FROM " + sqlName(back.name) + " WHERE Z_OWNER = ? AND Z_MEMBER = ?", error));
        if (!unlink) return false;
        sqlite3_bind_int64(unlink.get(), 1, gone);
        sqlite3_bind_int64(unlink.get(), 2, owner.primaryKey());
        if (!step(unlink.get())) return false;
    }
    if (added.empty()) return true;
    const std::string backTable = sqlName(back.name);
    // appendLink leaves a pair that exists alone, so a link the other side has already written in
    // this save does no harm.
    for (const ObjectID* member : added)
        if (!appendLink(backTable, member->primaryKey(), owner.primaryKey(), owner.entity()->name(), error)) return false;
    return true;
}

bool SQLiteStore::appendLink(const std::string& table, int64_t owner, int64_t member, const std::string& memberEntity,
                             foundation::Error* error) {
    // Looked for first, then a plain insert: one "INSERT ... SELECT ... WHERE NOT EXISTS" reading its own table
    // makes SQLite stage the row in a temporary table, which cost twice the insert itself.
    {
        Statement there(statement("SELECT 1 FROM " + table + " WHERE Z_OWNER = ?1 AND Z_MEMBER = ?2", error));
        if (!there) return false;
        sqlite3_bind_int64(there.get(), 1, owner);
        sqlite3_bind_int64(there.get(), 2, member);
        const int rc = sqlite3_step(there.get());
        // The pair keeps its present position, which makes calling this twice the same as calling
        // it once.
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) {
            if (error) *error = sqliteError(PersistentStoreSaveFailed, "cannot read a relationship");
            return false;
        }
    }
    // The position is one past the owner's highest. An owner without links has no maximum, and
    // COALESCE then gives 0.
    Statement append(statement("INSERT INTO " + table + " VALUES (?1, ?2, ?3, (SELECT COALESCE(MAX(Z_POS) + 1, 0) FROM " +
                                   table + " WHERE Z_OWNER = ?1))",
                               error));
    if (!append) return false;
    sqlite3_bind_int64(append.get(), 1, owner);
    sqlite3_bind_int64(append.get(), 2, member);
    sqlite3_bind_text(append.get(), 3, memberEntity.c_str(), static_cast<int>(memberEntity.size()), SQLITE_STATIC);
    if (sqlite3_step(append.get()) == SQLITE_DONE) return true;
    if (error) *error = sqliteError(PersistentStoreSaveFailed, "cannot write a relationship");
    return false;
}

// Writes just the members that left and joined, without reading or rewriting the owner's list.
// Removals run before additions, so a member in both ends up linked, at the end.
bool SQLiteStore::writeToManyDifference(const ObjectID& owner, const RelationshipDescription& relationship,
                                        const StoreChange::ToManyDifference& difference, foundation::Error* error) {
    if (isKeptInMembersRows(relationship)) return true;
    for (const auto& member : difference.added) {
        if (member.isTemporaryID()) {
            if (error) *error = dataError(PersistentStoreSaveFailed, "a related object has no permanent ID");
            return false;
        }
    }
    const std::string table = sqlName(linkFor(&relationship).name);
    const RelationshipDescription* inverse =
        relationship.inverse && isStoredToMany(relationship.inverse) ? relationship.inverse : nullptr;
    // Empty without a many-to-many inverse; the uses below are guarded by the same condition.
    const std::string back = inverse ? sqlName(linkFor(inverse).name) : std::string();
    auto run = [&](const std::string& sql, int64_t first, int64_t second, const std::string* entity) {
        Statement s(statement(sql, error));
        if (!s) return false;
        sqlite3_bind_int64(s.get(), 1, first);
        sqlite3_bind_int64(s.get(), 2, second);
        if (entity) sqlite3_bind_text(s.get(), 3, entity->c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s.get()) == SQLITE_DONE) return true;
        if (error) *error = sqliteError(PersistentStoreSaveFailed, "cannot write a relationship");
        return false;
    };
    auto unlinkSQL = [](const std::string& link) {
        return "DELETE FROM " + link + " WHERE Z_OWNER = ?1 AND Z_MEMBER = ?2";
    };
    auto isAdded = [&](const ObjectID& member) {
        return std::find(difference.added.begin(), difference.added.end(), member) != difference.added.end();
    };
    for (const auto& member : difference.removed) {
        // A member without a permanent ID has no stored row to remove.
        if (member.isTemporaryID()) continue;
        if (!run(unlinkSQL(table), owner.primaryKey(), member.primaryKey(), nullptr)) return false;
        // A member that leaves and comes back keeps the row on its own side.
        if (inverse && !isAdded(member) && !run(unlinkSQL(back), member.primaryKey(), owner.primaryKey(), nullptr))
            return false;
    }
    // An added member goes to the end even where the other side, written earlier in this save, linked it
    // already: the order read back is the order in memory.
    for (const auto& member : difference.added) {
        // At the end of the owner's rows, unless the pair is there: one row looked up, the others left alone.
        if (!run(unlinkSQL(table), owner.primaryKey(), member.primaryKey(), nullptr) ||
            !appendLink(table, owner.primaryKey(), member.primaryKey(), member.entity()->name(), error))
            return false;
        // The other side is only appended to, not unlinked first, so this owner keeps its place in
        // the member's own list.
        if (inverse && !appendLink(back, member.primaryKey(), owner.primaryKey(), owner.entity()->name(), error))
            return false;
    }
    return true;
}

bool SQLiteStore::applyChange(StoreChange& change, MergePolicy policy, foundation::Error* error) {
    if (writeChange(change, policy, error)) return true;
    // A check put off from an earlier change that fails was the save's first failure.
    if (putOffChecks_.empty()) return false;
    // Set aside because the check below may write its own error into the same place. If an earlier
    // row turns out to be gone or changed, that error is reported; otherwise the one of this
    // change is put back.
    foundation::Error later = error ? *error : foundation::Error();
    if (!checkPutOffVersions(error)) return false;
    if (error) *error = std::move(later);
    return false;
}

// Settles the rows whose version writeChange left unchecked. With nothing put off it returns at
// once and leaves the versions already gathered in place, so commitSave may follow checkSave
// without losing them.
bool SQLiteStore::checkPutOffVersions(foundation::Error* error) {
    if (putOffChecks_.empty()) return true;
    // The list is emptied before the work starts, so a failure here is not checked and reported a
    // second time.
    auto checks = std::move(putOffChecks_);
    putOffChecks_.clear();
    putOffVersions_.clear();
    putOffVersions_.reserve(checks.size());
    // Per table, every key in one read.
    std::unordered_map<const Table*, std::unordered_map<int64_t, int64_t>> stored;
    // The keys of each table as one JSON array, such as [4,9], bound as a single value however
    // many rows wait.
    std::unordered_map<const Table*, std::string> keys;
    for (const auto& check : checks) {
        std::string& list = keys[check.table];
        list += list.empty() ? "[" : ",";
        list += std::to_string(check.id.primaryKey());
    }
    for (auto& [table, list] : keys) {
        list += "]";
        Statement query(statement("SELECT Z_PK, Z_OPT FROM " + sqlName(table->name) +
                                      " WHERE Z_PK IN (SELECT value FROM json_each(?1))",
                                  error));
        if (!query) return false;
        sqlite3_bind_text(query.get(), 1, list.data(), static_cast<int>(list.size()), SQLITE_STATIC);
        auto& versions = stored[table];
        int rc;
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW)
            versions.emplace(sqlite3_column_int64(query.get(), 0), sqlite3_column_int64(query.get(), 1));
        if (rc != SQLITE_DONE) {
            if (error) *error = sqliteError(PersistentStoreSaveFailed, "cannot read a row version");
            return false;
        }
    }
    for (const auto& check : checks) {
        const auto& versions = stored[check.table];
        auto it = versions.find(check.id.primaryKey());
        // No version came back for the key, so the row does not exist. That fails the save under
        // any merge policy.
        if (it == versions.end()) {
            if (error) *error = rowGoneError(check.id);
            return false;
        }
        // Under a policy that does not check versions it is enough that the row exists; the
        // version found is still passed on.
        if (check.checksVersion && it->second != check.expectedVersion) {
            if (error) *error = rowChangedError(check.id, it->second, check.expectedVersion);
            return false;
        }
        // One version for each check, in the order the changes were put off, which is how the
        // caller can match them.
        putOffVersions_.push_back(it->second);
    }
    return true;
}

// Hands the versions over once and leaves the list empty. Call it after the checks have run; a
// rollback or a new save discards what was not taken.
std::vector<int64_t> SQLiteStore::takePutOffVersions() {
    auto versions = std::move(putOffVersions_);
    putOffVersions_.clear();
    return versions;
}

// Writes one insert, update or delete with its relationships and sets the new version in the
// change. It relies on the transaction of beginSave and leaves partial work behind on failure, so
// the caller must roll back.
bool SQLiteStore::writeChange(StoreChange& change, MergePolicy policy, foundation::Error* error) {
    const ObjectID& id = change.row.id;
    if (id.isTemporaryID()) {
        if (error) *error = dataError(PersistentStoreSaveFailed, "an object to save has no permanent ID");
        return false;
    }
    // An entity of the store's own model has a layout; one of another copy of the model is found by name.
    const EntityDescription* entity = layouts_.count(id.entity()) ? id.entity() : entityNamed(id.entity()->name());
    const EntityLayout& layout = layoutFor(entity);
    const Table& table = *layout.table;
    const auto& attributes = entity->attributes();
    const auto& relationships = entity->relationships();
    auto fail = [&](const std::string& what) {
        if (error) *error = sqliteError(PersistentStoreSaveFailed, what);
        return false;
    };
    // Moves the index on by one, or by two where the target's entity has a column as well, even
    // when the target is empty. The SQL for inserts and updates names the columns by the same
    // rule, so marks and values stay aligned.
    auto bindToOne = [&](sqlite3_stmt* s, int& index, size_t r) {
        const ObjectID& target = change.row.toOne[r];
        if (target && target.isTemporaryID()) {
            if (error) *error = dataError(PersistentStoreSaveFailed, "a related object has no permanent ID");
            return false;
        }
        if (target) sqlite3_bind_int64(s, index++, target.primaryKey());
        else sqlite3_bind_null(s, index++);
        if (layout.toOneEntityColumn[r] >= 0) {
            if (target) sqlite3_bind_text(s, index++, target.entity()->name().c_str(), -1, SQLITE_STATIC);
            else sqlite3_bind_null(s, index++);
        }
        return true;
    };

    if (change.kind == StoreChange::Kind::Insert) {
        // The pointer kept in the layout saves looking the long SQL text up in the cache for each
        // row.
        if (!layout.insert) layout.insert = statement(layout.insertSQL, error);
        Statement insert(layout.insert);
        if (!insert) return false;
        // New rows start at version 1, and each update writes the next number.
        change.newVersion = 1;
        int index = 1;
        sqlite3_bind_int64(insert.get(), index++, id.primaryKey());
        sqlite3_bind_text(insert.get(), index++, entity->name().c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert.get(), index++, change.newVersion);
        // Follows the order of columns in insertSQL, leaving out the same attributes without a
        // column.
        for (size_t a = 0; a < attributes.size(); ++a) {
            if (layout.attributeColumn[a] < 0) continue;
            if (!bindValue(insert.get(), index++, change.row.attributes[a], attributes[a], error)) return false;
        }
        for (size_t r = 0; r < relationships.size(); ++r)
            if (layout.toOneColumn[r] >= 0 && !bindToOne(insert.get(), index, r)) return false;
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return fail("cannot insert a row");
        // Passes false for clearing first, as a new row normally has no links yet; writeToMany
        // still looks when the relationship is a many-to-many.
        for (const auto& [r, members] : change.toMany)
            if (!writeToMany(id, *relationships[static_cast<size_t>(r)], members, false, error)) return false;
        return true;
    }

    // The row as stored, read only where a write needs it: a row without changes of its own, and a write that
    // found no row at the version its values were read at (gone, or changed since).
    enum class Stored { Gone, Read, Failed };
    int64_t current = 0;
    // Puts the stored version into current and tells a missing row from a failed read. Only the
    // failed read sets an error here, since what a missing row means differs between update and
    // delete.
    auto readVersion = [&]() {
        if (!table.versionQuery)
            table.versionQuery = statement("SELECT Z_OPT FROM " + sqlName(table.name) + " WHERE Z_PK = ?", error);
        Statement query(table.versionQuery);
        if (!query) return Stored::Failed;
        sqlite3_bind_int64(query.get(), 1, id.primaryKey());
        int rc = sqlite3_step(query.get());
        if (rc == SQLITE_DONE) return Stored::Gone;
        if (rc != SQLITE_ROW) {
            fail("cannot read a row version");
            return Stored::Failed;
        }
        current = sqlite3_column_int64(query.get(), 0);
        return Stored::Read;
    };
    auto gone = [&] {
        if (error) *error = rowGoneError(id);
        return false;
    };
    auto conflict = [&] {
        if (error) *error = rowChangedError(id, current, change.expectedVersion);
        return false;
    };
    // Only the Error policy treats a row changed by someone else as a conflict. With the others an
    // update writes over the newer row and a delete removes it at whatever version it has.
    const bool checksVersion = policy == MergePolicy::Error;

    switch (change.kind) {
        case StoreChange::Kind::Insert: break;  // written above
        case StoreChange::Kind::Update: {
            const size_t attributeCount = attributes.size();
            // Members that left or joined a to-many whose other side is a to-one are written in their own rows:
            // when nothing else changed, this row stays as it is, version and all (its version is still checked,
            // so a row gone or changed meanwhile fails the save). A consolidation's deleted changes leave
            // thousands of such owners.
            bool rowChanges = false;
            // The flags hold the attributes first and the relationships after them, hence the
            // offset in the next loop. Changes to transient properties do not count as writing the
            // row.
            for (size_t a = 0; a < attributeCount && !rowChanges; ++a)
                rowChanges = layout.attributeColumn[a] >= 0 && change.changed[a];
            for (size_t r = 0; r < relationships.size() && !rowChanges; ++r)
                rowChanges = layout.toOneColumn[r] >= 0 && change.changed[attributeCount + r];
            auto inMembersAlone = [&](int r) { return isKeptInMembersRows(*relationships[static_cast<size_t>(r)]); };
            for (const auto& [r, members] : change.toMany) rowChanges = rowChanges || !inMembersAlone(r);
            for (const auto& difference : change.toManyDifferences)
                rowChanges = rowChanges || !inMembersAlone(static_cast<int>(difference.relationship));
            if (!rowChanges) {
                // The row is read at the save's end together with all such rows (a baseline's save links
                // thousands of identifiers so); its version is known from then.
                putOffChecks_.push_back({&table, id, change.expectedVersion, checksVersion});
                // Provisional: the put-off check may find another version where the policy allows
                // one, and the flag marks that the real number comes from takePutOffVersions.
                change.newVersion = change.expectedVersion;
                change.versionPutOff = true;
                return true;
            }
            // The version is checked by the write itself: it finds the row only at the version read.
            sqlite3_stmt*& cached = layout.updates[change.changed];
            // One statement per combination of changed flags. Objects that changed the same
            // properties share it, and columns that did not change are not written.
            if (!cached) {
                std::string sql = "UPDATE " + sqlName(table.name) + " SET Z_OPT = ?";
                for (size_t a = 0; a < attributeCount; ++a)
                    if (layout.attributeColumn[a] >= 0 && change.changed[a])
                        sql += ", " + sqlName(table.columns[static_cast<size_t>(layout.attributeColumn[a])]) + " = ?";
                for (size_t r = 0; r < relationships.size(); ++r) {
                    if (layout.toOneColumn[r] < 0 || !change.changed[attributeCount + r]) continue;
                    sql += ", " + sqlName(table.columns[static_cast<size_t>(layout.toOneColumn[r])]) + " = ?";
                    if (layout.toOneEntityColumn[r] >= 0)
                        sql += ", " + sqlName(table.columns[static_cast<size_t>(layout.toOneEntityColumn[r])]) + " = ?";
                }
                // Matching the version in the WHERE makes test and write one step: a row that was
                // changed or deleted is simply not found, and the count of changed rows shows it.
                sql += " WHERE Z_PK = ? AND Z_OPT = ?";
                cached = statement(sql, error);
                if (!cached) {
                    // The lookup above created an empty entry, which is removed so that no null
                    // statement stays in the map.
                    layout.updates.erase(change.changed);
                    return false;
                }
            }
            Statement update(cached);
            // A row gone or changed meanwhile fails the save before a value that cannot be written does.
            auto bindFailed = [&] {
                // Saved because reading the version may set an error of its own. It is put back
                // when the row turns out to be present and, where versions count, unchanged.
                foundation::Error bindError = error ? *error : foundation::Error();
                switch (readVersion()) {
                    case Stored::Failed: return false;
                    case Stored::Gone: return gone();
                    case Stored::Read: break;
                }
                if (checksVersion && current != change.expectedVersion) return conflict();
                if (error) *error = std::move(bindError);
                return false;
            };
            int index = 1;
            sqlite3_bind_int64(update.get(), index++, change.expectedVersion + 1);
            for (size_t a = 0; a < attributeCount; ++a)
                if (layout.attributeColumn[a] >= 0 && change.changed[a] &&
                    !bindValue(update.get(), index++, change.row.attributes[a], attributes[a], error))
                    return bindFailed();
            for (size_t r = 0; r < relationships.size(); ++r)
                if (layout.toOneColumn[r] >= 0 && change.changed[attributeCount + r] && !bindToOne(update.get(), index, r))
                    return bindFailed();
            sqlite3_bind_int64(update.get(), index++, id.primaryKey());
            // Remembered because a second attempt binds this mark again with the version actually
            // stored.
            const int versionIndex = index;
            sqlite3_bind_int64(update.get(), versionIndex, change.expectedVersion);
            if (sqlite3_step(update.get()) != SQLITE_DONE) return fail("cannot update a row");
            change.newVersion = change.expectedVersion + 1;
            // No row matched both key and version, so the stored version is read to learn whether
            // the row is gone or changed.
            if (sqlite3_changes(db_) == 0) {
                sqlite3_reset(update.get());  // the values stay bound
                switch (readVersion()) {
                    case Stored::Failed: return false;
                    case Stored::Gone: return gone();
                    case Stored::Read: break;
                }
                // The row is there at the expected version and yet was not updated. That is no
                // conflict, so it is reported as a plain failure.
                if (current == change.expectedVersion) return fail("cannot update a row");
                if (checksVersion) return conflict();
                // The saving context's values win over whatever changed the row since.
                sqlite3_bind_int64(update.get(), 1, current + 1);
                // With 4 expected and 6 stored, the second attempt looks for version 6 and writes
                // 7. The save holds the write lock, so no other connection can change the row
                // between the read and this write.
                sqlite3_bind_int64(update.get(), versionIndex, current);
                if (sqlite3_step(update.get()) != SQLITE_DONE || sqlite3_changes(db_) != 1)
                    return fail("cannot update a row");
                change.newVersion = current + 1;
            }
            // Passes true, as an existing owner may have links stored already that must be
            // compared or replaced.
            for (const auto& [r, members] : change.toMany)
                if (!writeToMany(id, *relationships[static_cast<size_t>(r)], members, true, error)) return false;
            for (const auto& difference : change.toManyDifferences)
                if (!writeToManyDifference(id, *relationships[static_cast<size_t>(difference.relationship)], difference,
                                           error))
                    return false;
            return true;
        }
        case StoreChange::Kind::Delete: {
            // Two texts exist per table, with and without the version test, each kept for the next
            // delete under the same kind of policy.
            sqlite3_stmt*& cached = checksVersion ? table.deleteAtVersion : table.deleteAny;
            if (!cached)
                cached = statement("DELETE FROM " + sqlName(table.name) + " WHERE Z_PK = ?" +
                                       (checksVersion ? " AND Z_OPT = ?" : ""),
                                   error);
            Statement remove(cached);
            if (!remove) return false;
            sqlite3_bind_int64(remove.get(), 1, id.primaryKey());
            if (checksVersion) sqlite3_bind_int64(remove.get(), 2, change.expectedVersion);
            if (sqlite3_step(remove.get()) != SQLITE_DONE) return fail("cannot delete a row");
            if (sqlite3_changes(db_) == 0) {
                // Deleting a row that another save deleted already asks for nothing more.
                if (!checksVersion) return true;
                switch (readVersion()) {
                    case Stored::Failed: return false;
                    // Already deleted by someone else: the wish is fulfilled, so this is success
                    // even where versions are checked.
                    case Stored::Gone: return true;
                    case Stored::Read: break;
                }
                // The row is still there at the very version asked for, so the delete itself
                // failed to act and there is no conflict to report.
                if (current == change.expectedVersion) return fail("cannot delete a row");
                return conflict();
            }
            // Its memberships go with it, on both sides. A to-many kept in its members' rows writes and reads
            // no link rows, so its table has none of this row to delete.
            for (const auto& [relationship, link] : links_) {
                if (isKeptInMembersRows(*relationship)) continue;
                for (const char* side : {"Z_OWNER", "Z_MEMBER"}) {
                    // The third letter tells the columns apart, O for Z_OWNER and M for Z_MEMBER,
                    // and picks the hierarchy whose keys the column holds.
                    const EntityDescription* root = side[2] == 'O' ? link->ownerRoot : link->memberRoot;
                    // Without this test a row with key 5 would also take away the links of key 5
                    // in an unrelated hierarchy. Where owner and member share a root, both columns
                    // are cleared.
                    if (root != table.root) continue;
                    Statement unlink(statement("DELETE FROM " + sqlName(link->name) + " WHERE " + side + " = ?", error));
                    if (!unlink) return false;
                    sqlite3_bind_int64(unlink.get(), 1, id.primaryKey());
                    if (sqlite3_step(unlink.get()) != SQLITE_DONE) return fail("cannot delete a relationship");
                }
            }
            return true;
        }
    }
    return false;
}

bool SQLiteStore::beginSave(foundation::Error* error) {
    // Drops whatever an earlier save left, so that its rows are not checked in this one.
    putOffChecks_.clear();
    putOffVersions_.clear();
    // The preparation comes first because it sets the journal mode and may repair links in a
    // transaction of its own, neither of which works inside this one. BEGIN IMMEDIATE takes the
    // write lock now rather than at the first write.
    return readyForWrites(error) && execute("BEGIN IMMEDIATE", error);
}

// Lets a caller learn of conflicts among the put-off rows while the transaction is still open.
// Further changes may follow, and commitSave checks those put off since.
bool SQLiteStore::checkSave(foundation::Error* error) { return checkPutOffVersions(error); }

// The put-off checks must pass before COMMIT, as a conflict found later could not be undone. Any
// failure, of a check or of the commit itself, rolls the save back here.
bool SQLiteStore::commitSave(foundation::Error* error) {
    if (checkPutOffVersions(error) && execute("COMMIT", error)) return true;
    rollbackSave();
    return false;
}

// Also drops the put-off checks and versions, which describe rows of the abandoned save. The
// result of ROLLBACK is ignored, so calling it without an open transaction does nothing.
void SQLiteStore::rollbackSave() {
    putOffChecks_.clear();
    putOffVersions_.clear();
    execute("ROLLBACK", nullptr);
}

}  // namespace data
