/*
 * Keeps a whole object store in memory and writes it as one file at each save: a header, the rows
 * of every table and a SHA-256 digest of all that precedes it. Opening checks the entire file and
 * rebuilds the tables, and fetches are then answered from memory. In a save, beginSave copies the
 * tables, applyChange edits them and both sides of their relationships, and commitSave compares
 * the save count on disk with its own before renaming a new file into place. rollbackSave puts the
 * copy back. Values carry no names in the file, so reading and writing must follow the same order.
 */
#include "platform/data/BinaryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/data/ValueTransformer.h"
#include "platform/foundation/Crypto.h"

namespace data {

namespace {

constexpr char kMagic[8] = {'M', 'O', 'O', 'D', 'B', 'I', 'N', 'S'};
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kDigestSize = 32;
constexpr int64_t kMaximumKey = int64_t(1) << 53;  // keeps key counters far from overflowing
constexpr uint64_t kMaximumFileSize = uint64_t(1) << 31;  // larger files are refused rather than read whole

// Saves of binary stores in this process are checked against the file and renamed into place one at a time.
std::mutex gCommitMutex;

// These numbers are in the files, so an existing one cannot change its meaning; a new tag goes at
// the end. False and true have tags of their own and need no bytes after them.
enum ValueTag : uint8_t { TagNull = 0, TagFalse, TagTrue, TagInteger, TagDouble, TagString, TagDate, TagData };

foundation::Error fileError(long long code, const std::string& what, const std::string& path) {
    foundation::Error error = dataError(code, what);
    error.userInfo["path"] = path;
    return error;
}

class Writer {
public:
    void raw(const void* bytes, size_t size) { out_.append(static_cast<const char*>(bytes), size); }
    void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
    // Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00. Reader puts
    // the bytes together the same way.
    void u32(uint32_t v) {
        char b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
        out_.append(b, sizeof b);
    }
    void u64(uint64_t v) {
        char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
        out_.append(b, sizeof b);
    }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    // The bit pattern is stored, not a decimal text, so a double comes back exactly as it was.
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    // The length goes first and nothing marks the end, so a string may hold zero bytes.
    void text(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
    void bytes(const std::vector<uint8_t>& b) {
        u32(static_cast<uint32_t>(b.size()));
        raw(b.data(), b.size());
    }
    std::string& buffer() { return out_; }

private:
    std::string out_;
};

// Every read checks what is left; after the first failure every read gives zero and ok() stays false.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    bool ok() const { return ok_; }
    size_t left() const { return left_; }
    // With left_ at zero as well, a later read that asks for even one byte is refused, so a caller
    // may read on and check ok() once at the end.
    void fail() {
        ok_ = false;
        left_ = 0;
    }
    // Takes all the bytes or none. On failure the target is not written to, which is why the
    // callers that go on to use it start it at zero.
    bool raw(void* into, size_t size) {
        if (!ok_ || size > left_) {
            fail();
            return false;
        }
        std::memcpy(into, p_, size);
        p_ += size;
        left_ -= size;
        return true;
    }
    uint8_t u8() {
        uint8_t v = 0;
        raw(&v, 1);
        return v;
    }
    uint32_t u32() {
        uint8_t b[4] = {};
        if (!raw(b, 4)) return 0;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint64_t u64() {
        uint8_t b[8] = {};
        if (!raw(b, 8)) return 0;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
        return v;
    }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64() { return std::bit_cast<double>(u64()); }
    std::string text() {
        uint32_t size = u32();
        // The length is compared with what is left before anything is allocated, so a damaged
        // length of four billion costs nothing. After a failed u32 the size is 0 and the result is
        // empty.
        if (size > left_) {
            fail();
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p_), size);
        p_ += size;
        left_ -= size;
        return s;
    }
    std::vector<uint8_t> bytes() {
        uint32_t size = u32();
        if (size > left_) {
            fail();
            return {};
        }
        std::vector<uint8_t> b(p_, p_ + size);
        p_ += size;
        left_ -= size;
        return b;
    }
    // A count of items that each take at least `minimumSize` bytes: more than the rest can hold is damage.
    uint64_t count(size_t minimumSize, bool wide = false) {
        // With 100 bytes left and items of at least 20, a count of 6 is refused and 5 passes.
        // Callers loop and resize by the result, so it has to be bounded before they use it.
        // `wide` is for counts written as 64 bits, such as the rows of a table.
        uint64_t n = wide ? u64() : u32();
        if (ok_ && minimumSize > 0 && n > left_ / minimumSize) fail();
        return ok_ ? n : 0;
    }

private:
    const uint8_t* p_;
    size_t left_;
    bool ok_ = true;
};

struct Header {
    uint64_t generation = 0;
    StoreMetadata metadata;
};

// Reads the fields in the order writeHeader puts them. The store type is not in the file and is
// filled in here. A header with an empty identifier counts as damaged.
bool readHeader(Reader& in, Header& header) {
    char magic[sizeof kMagic] = {};
    if (!in.raw(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
    if (in.u32() != kFormatVersion) return false;
    header.generation = in.u64();
    header.metadata.storeType = kBinaryStoreType;
    header.metadata.identifier = in.text();
    header.metadata.modelVersionIdentifier = in.text();
    // Each entry takes at least 8 bytes: the two 4-byte lengths of its name and its hash.
    uint64_t hashes = in.count(8);
    for (uint64_t i = 0; i < hashes && in.ok(); ++i) {
        std::string name = in.text();
        header.metadata.entityVersionHashes[name] = in.bytes();
    }
    return in.ok() && !header.metadata.identifier.empty();
}

// The magic, the version and the save count come first because they have fixed places: bytes 0, 8
// and 12. generationOnDisk relies on that to read the count from the first 20 bytes; a field put
// before them would break it.
void writeHeader(Writer& out, uint64_t generation, const StoreMetadata& metadata) {
    out.raw(kMagic, sizeof kMagic);
    out.u32(kFormatVersion);
    out.u64(generation);
    out.text(metadata.identifier);
    out.text(metadata.modelVersionIdentifier);
    out.u32(static_cast<uint32_t>(metadata.entityVersionHashes.size()));
    for (const auto& [name, hash] : metadata.entityVersionHashes) {
        out.text(name);
        out.bytes(hash);
    }
}

enum class ReadResult { Read, Missing, Failed };

// The whole file, its digest checked; `Missing` for no file or an empty one.
ReadResult readFile(const std::string& path, std::vector<uint8_t>& contents, foundation::Error* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist is Missing. The difference matters to open(), which
        // writes a new store for Missing: a file that is there but may not be read must come out
        // as Failed, or it would be taken for a new store.
        if (errno == ENOENT) return ReadResult::Missing;
        if (error) *error = fileError(PersistentStoreOpenFailed, "cannot open " + path + ": " + std::strerror(errno), path);
        return ReadResult::Failed;
    }
    struct stat info {};
    // Directories, devices and oversized files are turned away before the buffer is sized from
    // st_size.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaximumFileSize) {
        ::close(fd);
        if (error) *error = fileError(PersistentStoreInvalidType, path + " is not a store file", path);
        return ReadResult::Failed;
    }
    contents.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // A read may give fewer bytes than asked for or be interrupted by a signal, so each round
    // carries on from `done`.
    while (done < contents.size()) {
        ssize_t n = ::read(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    contents.resize(done);
    if (contents.empty()) return ReadResult::Missing;
    // At least 40 bytes, 8 of magic and 32 of digest. Without this check the subtraction below
    // would wrap around for a shorter file.
    if (contents.size() < sizeof kMagic + kDigestSize || std::memcmp(contents.data(), kMagic, sizeof kMagic) != 0) {
        if (error) *error = fileError(PersistentStoreInvalidType, path + " is not a binary store", path);
        return ReadResult::Failed;
    }
    // The digest is the last 32 bytes and covers everything before them, the header included: in a
    // file of 1,000 bytes it is taken over the first 968.
    auto digest = sha256(contents.data(), contents.size() - kDigestSize);
    if (digest.size() != kDigestSize ||
        std::memcmp(digest.data(), contents.data() + contents.size() - kDigestSize, kDigestSize) != 0) {
        if (error) *error = fileError(PersistentStoreInvalidType, "the binary store " + path + " is damaged", path);
        return ReadResult::Failed;
    }
    // The digest is cut off so that the contents end where the rows end; open() treats anything
    // left over as damage.
    contents.resize(contents.size() - kDigestSize);
    return ReadResult::Read;
}

// The save count in the file's header; 0 when there is no file. Nothing when it cannot be read.
std::optional<uint64_t> generationOnDisk(const std::string& path) {
    // Reads just the fixed start of the file and does not check the digest, since commitSave calls
    // it while it holds the lock.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::optional<uint64_t>(0) : std::nullopt;
    uint8_t head[sizeof kMagic + 4 + 8] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // An empty file counts as no file, as it does in readFile.
    if (n == 0) return 0;
    if (n != static_cast<ssize_t>(sizeof head)) return std::nullopt;
    Reader in(head, sizeof head);
    char magic[sizeof kMagic];
    in.raw(magic, sizeof magic);
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0 || in.u32() != kFormatVersion) return std::nullopt;
    return in.u64();
}

bool writeFully(int fd, const char* data, size_t size) {
    // write may take only part of the data, so the rest is offered again until none is left. On
    // failure errno still tells the cause, which replaceFile puts into its message.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A rename is an entry in the directory, so it lasts through a power loss only once the directory
// itself is flushed.
bool syncDirectory(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// These three decide what is in the file at all. Reading and writing both go through them; if one
// side skipped a property the other does not, every value after it would be read from the wrong
// place.
bool isStored(const AttributeDescription* attribute) { return !attribute->transient; }
bool isStoredToOne(const RelationshipDescription* relationship) {
    return !relationship->transient && !relationship->toMany;
}
bool isStoredToMany(const RelationshipDescription* relationship) {
    return !relationship->transient && relationship->toMany;
}

// Null has one form for all attribute types. A transformable value is encoded before its tag is
// written, so a refused value leaves nothing in `out`. For the others the tag follows the type of
// the value itself and not the one the attribute declares.
bool writeValue(Writer& out, const foundation::Value& value, const AttributeDescription& attribute,
                foundation::Error* error) {
    using Type = foundation::Value::Type;
    if (value.isNull()) {
        out.u8(TagNull);
        return true;
    }
    if (attribute.type == AttributeType::Transformable) {
        auto bytes = encodeTransformable(attribute.valueTransformerName, value, error);
        if (!bytes) return false;
        out.u8(TagData);
        out.bytes(*bytes);
        return true;
    }
    switch (value.type()) {
        case Type::Bool: out.u8(*value.boolValue() ? TagTrue : TagFalse); return true;
        case Type::Integer: out.u8(TagInteger); out.i64(*value.integerValue()); return true;
        case Type::Double: out.u8(TagDouble); out.f64(*value.doubleValue()); return true;
        case Type::String: out.u8(TagString); out.text(*value.asString()); return true;
        case Type::Date: out.u8(TagDate); out.f64(value.dateValue()->timeIntervalSinceReferenceDate()); return true;
        case Type::Data: out.u8(TagData); out.bytes(*value.asData()); return true;
        default:
            if (error)
                *error = dataError(PersistentStoreSaveFailed, "a value of type " +
                                                                  std::string(foundation::valueTypeName(value.type())) +
                                                                  " cannot be stored in " + attribute.name);
            return false;
    }
}

// An empty result means damage or a failed decoding; a stored null is a Value like the others. A
// number cut off by the end of the data comes back as zero with in.ok() false, so the caller has
// to look at that too, as open() does in its loops and at its end.
std::optional<foundation::Value> readValue(Reader& in, const AttributeDescription& attribute, foundation::Error* error) {
    const uint8_t tag = in.u8();
    // A transformable value is only ever written as its encoded bytes; anything else in its place is damage.
    if (attribute.type == AttributeType::Transformable && tag != TagNull && tag != TagData) {
        in.fail();
        return std::nullopt;
    }
    switch (tag) {
        case TagNull: return foundation::Value();
        case TagFalse: return foundation::Value(false);
        case TagTrue: return foundation::Value(true);
        case TagInteger: return foundation::Value(in.i64());
        case TagDouble: return foundation::Value(in.f64());
        case TagString: return foundation::Value(in.text());
        case TagDate: return foundation::Value(foundation::Date::fromReferenceInterval(in.f64()));
        case TagData: {
            auto bytes = in.bytes();
            // Checked first, so that the decoder is not handed the empty bytes of a failed read.
            if (!in.ok()) return std::nullopt;
            if (attribute.type != AttributeType::Transformable) return foundation::Value(std::move(bytes));
            return decodeTransformable(attribute.valueTransformerName, bytes, error);
        }
        default: in.fail(); return std::nullopt;
    }
}

}  // namespace

// Reading ------------------------------------------------------------------------------------------------------

bool BinaryStore::hasSignature(const std::string& path) {
    // Looks at the first 8 bytes alone, so it tells what kind of file this is and not whether it
    // is whole. A missing, unreadable or shorter file gives false.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[sizeof kMagic] = {};
    ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

std::optional<StoreMetadata> BinaryStore::readMetadata(const std::string& path, foundation::Error* error) {
    std::vector<uint8_t> contents;
    // The whole file is read and its digest checked although only the header is wanted. Unlike
    // open(), this treats a missing store as an error and creates nothing.
    switch (readFile(path, contents, error)) {
        case ReadResult::Failed: return std::nullopt;
        case ReadResult::Missing:
            if (error) *error = fileError(PersistentStoreOpenFailed, "there is no store at " + path, path);
            return std::nullopt;
        case ReadResult::Read: break;
    }
    Reader in(contents.data(), contents.size());
    Header header;
    if (!readHeader(in, header)) {
        if (error) *error = fileError(PersistentStoreInvalidType, "the binary store " + path + " is damaged", path);
        return std::nullopt;
    }
    return header.metadata;
}

// Gives a store whose tables match the file, or null with the reason in `error`. A missing or
// empty file becomes a new store. While the rows are read, the first thing that does not fit ends
// the whole opening: a store is never returned with part of its rows.
std::shared_ptr<BinaryStore> BinaryStore::open(const std::string& path, std::shared_ptr<const Model> model,
                                               const StoreOptions& options, foundation::Error* error) {
    std::shared_ptr<BinaryStore> store(new BinaryStore());
    store->path_ = path;
    store->model_ = std::move(model);
    store->flushes_ = options.flushesWrites;
    std::vector<uint8_t> contents;
    switch (readFile(path, contents, error)) {
        case ReadResult::Failed: return nullptr;
        case ReadResult::Missing:
            // Written at once, so that every coordinator that adds the file later sees the same store.
            store->identifier_ = std::make_shared<const std::string>(options.identifierForNewStore.empty() ? foundation::uuidString()
                                                                                              : options.identifierForNewStore);
            // A save without changes, which writes the header and no tables. A missing file has
            // save count 0, so if another coordinator made the store after the read above, this
            // ends in a conflict and does not replace that one.
            if (!store->beginSave(error) || !store->commitSave(error)) return nullptr;
            return store;
        case ReadResult::Read: break;
    }
    auto damaged = [&](const std::string& what) -> std::shared_ptr<BinaryStore> {
        if (error) *error = fileError(PersistentStoreInvalidType, "the binary store " + path + " is damaged: " + what, path);
        return nullptr;
    };
    Reader in(contents.data(), contents.size());
    Header header;
    if (!readHeader(in, header)) return damaged("bad header");
    // Comes before the rows because they hold values by position. With another model's attributes
    // the same bytes would be taken for other properties.
    if (!store->model_->isStructurallyEqual(header.metadata.entityVersionHashes)) {
        if (error)
            *error = fileError(PersistentStoreIncompatibleModel,
                               "the store was made with another model (" + header.metadata.modelVersionIdentifier + ")",
                               path);
        return nullptr;
    }
    store->identifier_ = std::make_shared<const std::string>(header.metadata.identifier);
    store->generation_ = header.generation;

    // A reference is one byte, 0 for none, else followed by the entity name and the key. Whether
    // the target's row exists is not checked here; it may stand later in the file.
    auto readReference = [&](ObjectID& into) {
        if (in.u8() == 0) return in.ok();
        std::string name = in.text();
        int64_t key = in.i64();
        const auto* entity = store->model_->entityNamed(name);
        if (!in.ok() || !entity || key <= 0) return false;
        into = store->idFor(entity, key);
        return true;
    };
    // A lower bound that is enough to stop an absurd count: a table without rows already takes 20
    // bytes, 4 for the length of its name, 8 for the key counter and 8 for the row count.
    uint64_t tables = in.count(16);
    for (uint64_t t = 0; t < tables && in.ok(); ++t) {
        std::string rootName = in.text();
        const auto* root = store->model_->entityNamed(rootName);
        // Entities share the table of their root, so a table named after a subentity is refused,
        // and so is a second table of the same name.
        if (!root || root->rootEntity() != root || store->tables_.count(rootName)) return damaged("unknown table");
        Table& table = store->tables_[rootName];
        table.lastKey = in.i64();
        if (table.lastKey < 0 || table.lastKey > kMaximumKey) return damaged("bad key counter");
        // 20 is what a row takes before its properties: 4 for the length of the entity name, 8 for
        // the key and 8 for the version.
        uint64_t rows = in.count(20, true);
        for (uint64_t r = 0; r < rows && in.ok(); ++r) {
            std::string name = in.text();
            int64_t key = in.i64();
            const auto* entity = store->model_->entityNamed(name);
            // No key may lie above the counter, since new keys are counted up from it. With a
            // counter of 7 and a row of key 9, the second key given out would be 9 again.
            if (!in.ok() || !entity || entity->rootEntity() != root || entity->isAbstract() || key <= 0 ||
                key > table.lastKey || table.rows.count(key))
                return damaged("bad row");
            Row& row = table.rows[key];
            row.entity = entity;
            row.version = in.i64();
            const auto& attributes = entity->attributes();
            // Each attribute gets a place, transient ones too. Those stay null and take no bytes
            // in the file, so that positions agree with entity->attributes() everywhere else.
            row.attributes.assign(attributes.size(), foundation::Value());
            for (size_t a = 0; a < attributes.size(); ++a) {
                if (!isStored(attributes[a])) continue;
                foundation::Error why;
                auto value = readValue(in, *attributes[a], &why);
                if (!value) return damaged("bad value of " + attributes[a]->name + " " + why.description);
                row.attributes[a] = std::move(*value);
            }
            const auto& relationships = entity->relationships();
            // Both lists have a place for each relationship, to-one or to-many, so one index
            // serves both; the place that does not apply stays empty.
            row.toOne.assign(relationships.size(), ObjectID());
            row.toMany.assign(relationships.size(), {});
            for (size_t i = 0; i < relationships.size(); ++i) {
                if (isStoredToOne(relationships[i])) {
                    if (!readReference(row.toOne[i])) return damaged("bad reference");
                } else if (isStoredToMany(relationships[i])) {
                    // A reference takes at least its first byte, so the count cannot exceed the
                    // bytes left, and the resize below is bounded by the size of the file.
                    uint64_t members = in.count(1);
                    row.toMany[i].resize(members);
                    for (auto& member : row.toMany[i])
                        if (!readReference(member)) return damaged("bad reference");
                }
            }
        }
    }
    // The rows have to use up the contents exactly. Bytes left over mean that the file and the
    // model disagree on the layout, even if each value could be read.
    if (!in.ok() || in.left() != 0) return damaged(in.ok() ? "trailing bytes" : "truncated");
    return store;
}

// Rows ---------------------------------------------------------------------------------------------------------

const EntityDescription* BinaryStore::ownEntity(const EntityDescription* entity) const {
    // Callers may hold descriptions from another Model object. They are matched by name, because
    // the rows point to this model's descriptions and fetchRows compares those pointers.
    return entity ? model_->entityNamed(entity->name()) : nullptr;
}

BinaryStore::Table* BinaryStore::tableFor(const EntityDescription* entity) {
    const auto* own = ownEntity(entity);
    if (!own) return nullptr;
    // Makes the table if it is not there yet. A pointer from here is null only for an entity that
    // the model lacks.
    return &tables_[own->rootEntity()->name()];
}

// The to-many lists are left out, so that fetching a row does not copy thousands of members;
// relatedObjectIDs gives them one relationship at a time.
RowSnapshot BinaryStore::snapshotOf(int64_t key, const Row& row) const {
    RowSnapshot snapshot;
    snapshot.id = idFor(row.entity, key);
    snapshot.attributes = row.attributes;
    snapshot.toOne = row.toOne;
    snapshot.version = row.version;
    return snapshot;
}

std::optional<RowSnapshot> BinaryStore::snapshot(const ObjectID& id, foundation::Error*) {
    // Temporary IDs have no row here. That and a missing row give an empty result without setting
    // an error.
    if (!id || id.isTemporaryID()) return std::nullopt;
    Table* table = tableFor(id.entity());
    if (!table) return std::nullopt;
    auto it = table->rows.find(id.primaryKey());
    if (it == table->rows.end()) return std::nullopt;
    return snapshotOf(it->first, it->second);
}

std::optional<std::vector<ObjectID>> BinaryStore::relatedObjectIDs(const ObjectID& id,
                                                                   const RelationshipDescription& relationship,
                                                                   foundation::Error*) {
    std::vector<ObjectID> members;
    // Anything that cannot be found gives an empty list, so a caller cannot tell a missing row
    // from a row without members.
    if (!id || id.isTemporaryID() || relationship.transient) return members;
    Table* table = tableFor(id.entity());
    if (!table) return members;
    auto it = table->rows.find(id.primaryKey());
    if (it == table->rows.end()) return members;
    int index = it->second.entity->propertyIndex(relationship.name);
    // Property indexes count the attributes first: with 5 attributes, property 7 is relationship
    // 2. For an unknown name the index is negative and the subtraction wraps around, which is why
    // the next line tests the index before `r` is used.
    size_t r = static_cast<size_t>(index) - it->second.entity->attributes().size();
    if (index < 0 || r >= it->second.toMany.size()) return members;
    return it->second.toMany[r];
}

std::optional<StoreFetchResult> BinaryStore::fetchRows(const StoreFetch& fetch,
                                                       const std::function<void(RowSnapshot&)>& onRow,
                                                       foundation::Error*) {
    // Rows reach the caller through onRow alone; the result goes back as it was made. Of the
    // fetch, only the entity and includesSubentities are looked at.
    StoreFetchResult result;
    const auto* entity = ownEntity(fetch.entity);
    if (!entity) return result;
    // The table holds the rows of the root and all its subentities, so they are picked out by
    // their entity.
    std::set<const EntityDescription*> kinds;
    if (fetch.includesSubentities)
        for (const auto* kind : entity->selfAndDescendants()) kinds.insert(kind);
    else
        kinds.insert(entity);
    auto table = tables_.find(entity->rootEntity()->name());
    if (table == tables_.end()) return result;
    for (const auto& [key, row] : table->second.rows) {
        if (!kinds.count(row.entity)) continue;
        // A copy, so onRow may change it or take it over without touching the store.
        RowSnapshot snapshot = snapshotOf(key, row);
        onRow(snapshot);
    }
    return result;
}

// Writing ------------------------------------------------------------------------------------------------------

std::optional<std::vector<int64_t>> BinaryStore::allocatePrimaryKeys(const EntityDescription* entity, size_t count,
                                                                     foundation::Error* error) {
    Table* table = tableFor(entity);
    if (!table) {
        if (error) *error = dataError(PersistentStoreSaveFailed, "the store has no entity " + entity->name());
        return std::nullopt;
    }
    std::vector<int64_t> keys(count);
    // From a counter of 7, three keys are 8, 9 and 10. The counter is saved with the table, so the
    // key of a deleted row does not come back. Keys given out after beginSave are taken back by a
    // rollback, since the counter is part of the copied table.
    for (auto& key : keys) key = ++table->lastKey;
    return keys;
}

// Copies every table, so the cost grows with the store and not with the number of changes.
// applyChange then edits tables_ directly.
bool BinaryStore::beginSave(foundation::Error*) {
    memberIndex_.clear();
    beforeSave_ = tables_;
    return true;
}

void BinaryStore::rollbackSave() {
    // The index is keyed by the addresses of lists in the tables that are replaced on the next
    // line, so it cannot outlive them. Without a copy the tables stay as they are, which makes a
    // second rollback harmless.
    memberIndex_.clear();
    if (beforeSave_) tables_ = std::move(*beforeSave_);
    beforeSave_.reset();
}

bool BinaryStore::addMember(std::vector<ObjectID>& members, const ObjectID& member) {
    // Short lists are searched directly, where a set would cost more than it saves. False means
    // that the member was there already.
    if (members.size() <= kLinearSearchLimit) {
        if (std::find(members.begin(), members.end(), member) != members.end()) return false;
        members.push_back(member);
        return true;
    }
    // Past the limit a set stands in for the list. It is filled on the first add, so adding
    // thousands of members to one list does not search it thousands of times.
    auto [index, made] = memberIndex_.try_emplace(&members);
    if (made) index->second.insert(members.begin(), members.end());
    if (!index->second.insert(member).second) return false;
    members.push_back(member);
    return true;
}

void BinaryStore::removeMember(std::vector<ObjectID>& members, const ObjectID& member) {
    if (auto index = memberIndex_.find(&members); index != memberIndex_.end()) {
        if (!index->second.erase(member)) return;
    }
    std::erase(members, member);
}

// Keeps the other side of a relationship in step with what one side now says.
void BinaryStore::relink(const ObjectID& owner, const RelationshipDescription& relationship,
                         const std::vector<ObjectID>& before, const std::vector<ObjectID>& after) {
    // Works on the difference only: from {A, B} to {B, C} the owner is taken out of A and put into
    // C, and B is not touched. A relationship without a stored inverse has no other side to keep.
    // The versions of the rows changed here stay the same, so this alone causes no conflict for
    // them later.
    const RelationshipDescription* inverse = relationship.inverse;
    if (!inverse || inverse->transient) return;
    // Null for a target that has no row in this store; both loops below pass over such a target.
    auto rowOf = [&](const ObjectID& id) -> Row* {
        Table* table = tableFor(id.entity());
        if (!table) return nullptr;
        auto it = table->rows.find(id.primaryKey());
        return it == table->rows.end() ? nullptr : &it->second;
    };
    // The place of the inverse is worked out per row, because members can be of different
    // subentities with different numbers of attributes.
    auto slot = [&](Row& row) {
        return static_cast<size_t>(row.entity->propertyIndex(inverse->name)) - row.entity->attributes().size();
    };
    // Long lists (an event's thousands of changes) are searched through a set, else each member added would
    // search the whole list again.
    auto setOf = [](const std::vector<ObjectID>& list) {
        std::unordered_set<ObjectID, ObjectIDHash> set;
        if (list.size() > kLinearSearchLimit) set.insert(list.begin(), list.end());
        return set;
    };
    const auto beforeSet = setOf(before), afterSet = setOf(after);
    auto contains = [](const std::vector<ObjectID>& list, const std::unordered_set<ObjectID, ObjectIDHash>& set,
                       const ObjectID& id) {
        if (list.size() > kLinearSearchLimit) return set.count(id) > 0;
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    for (const auto& gone : before) {
        if (contains(after, afterSet, gone)) continue;
        Row* row = rowOf(gone);
        if (!row) continue;
        size_t r = slot(*row);
        // A to-one side is cleared only if it still names this owner. It may already point to
        // another one that has claimed it, and that link must stay.
        if (inverse->toMany) removeMember(row->toMany[r], owner);
        else if (row->toOne[r] == owner) row->toOne[r] = ObjectID();
    }
    for (const auto& added : after) {
        if (contains(before, beforeSet, added)) continue;
        Row* row = rowOf(added);
        if (!row) continue;
        size_t r = slot(*row);
        if (inverse->toMany) {
            addMember(row->toMany[r], owner);
        } else if (row->toOne[r] != owner) {
            // The member leaves the owner it had, on that owner's side too.
            if (const ObjectID previous = row->toOne[r]) {
                // Say D1 lists E and D2 now claims it. E still points to D1, so E is taken off
                // D1's list before it is pointed to D2; otherwise both would list it.
                if (Row* old = rowOf(previous)) {
                    int index = old->entity->propertyIndex(relationship.name);
                    if (index >= 0) {
                        size_t o = static_cast<size_t>(index) - old->entity->attributes().size();
                        if (relationship.toMany) removeMember(old->toMany[o], added);
                        else if (old->toOne[o] == added) old->toOne[o] = ObjectID();
                    }
                }
            }
            row->toOne[r] = owner;
        }
    }
}

void BinaryStore::unlinkEverywhere(const ObjectID& gone) {
    // The lists below are changed directly, which would leave the sets in the index with members
    // that are gone.
    memberIndex_.clear();
    // Goes through every row of every table, so each delete costs a pass over the store. In return
    // it also finds references from relationships without an inverse, which relink could not
    // follow.
    for (auto& [name, table] : tables_)
        for (auto& [key, row] : table.rows) {
            for (auto& target : row.toOne)
                if (target == gone) target = ObjectID();
            for (auto& members : row.toMany) std::erase(members, gone);
        }
}

// Applies one insert, update or delete to the tables in memory; the file changes only in
// commitSave. A refused change returns false but does not undo the changes applied before it in
// the same save: that takes rollbackSave. On success, newVersion tells the caller the version of
// an inserted or updated row.
bool BinaryStore::applyChange(StoreChange& change, MergePolicy policy, foundation::Error* error) {
    const ObjectID& id = change.row.id;
    const EntityDescription* entity = ownEntity(id.entity());
    // Temporary IDs must have been exchanged for permanent ones first, with keys from
    // allocatePrimaryKeys, since the key is the row's place in its table.
    if (id.isTemporaryID() || !entity) {
        if (error) *error = dataError(PersistentStoreSaveFailed, "an object to save has no permanent ID in this store");
        return false;
    }
    Table& table = tables_[entity->rootEntity()->name()];
    const auto& attributes = entity->attributes();
    const auto& relationships = entity->relationships();
    const size_t attributeCount = attributes.size();
    auto existing = table.rows.find(id.primaryKey());

    if (change.kind == StoreChange::Kind::Delete) {
        // Deleting a row that is already gone counts as done, whatever version was expected.
        if (existing == table.rows.end()) return true;
        // Versions matter only under MergePolicy::Error. With the other policies the delete goes
        // ahead even if the row has changed since.
        if (existing->second.version != change.expectedVersion && policy == MergePolicy::Error) {
            if (error) {
                *error = dataError(MergeConflict, "the row of " + id.URIRepresentation() + " changed since it was read");
                error->userInfo["objectID"] = id.URIRepresentation();
            }
            return false;
        }
        // Before the erase, because the index may hold addresses of lists within this very row.
        memberIndex_.clear();
        table.rows.erase(existing);
        unlinkEverywhere(id);
        return true;
    }

    // Values are checked before anything changes, so that a refused value leaves the row as it was.
    for (size_t a = 0; a < attributeCount; ++a) {
        // An insert writes all attributes, an update only the marked ones. A `changed` shorter
        // than the attributes counts as unmarked for the rest.
        bool written = change.kind == StoreChange::Kind::Insert || (a < change.changed.size() && change.changed[a]);
        if (!written || !isStored(attributes[a])) continue;
        // Written into a buffer that is thrown away. It is the same function the commit uses, so a
        // value that cannot be stored is refused here, at its own change, and does not fail the
        // whole file later.
        Writer probe;
        if (!writeValue(probe, change.row.attributes[a], *attributes[a], error)) return false;
    }
    // The file holds references as entity name and key, which a temporary ID does not have for
    // good. Members that are only removed are not checked, as they are not written.
    auto checkPermanent = [&](const ObjectID& target) {
        if (target && target.isTemporaryID()) {
            if (error) *error = dataError(PersistentStoreSaveFailed, "a related object has no permanent ID");
            return false;
        }
        return true;
    };
    for (const auto& target : change.row.toOne)
        if (!checkPermanent(target)) return false;
    for (const auto& [r, members] : change.toMany)
        for (const auto& member : members)
            if (!checkPermanent(member)) return false;
    for (const auto& difference : change.toManyDifferences)
        for (const auto& member : difference.added)
            if (!checkPermanent(member)) return false;

    Row* row = nullptr;
    if (change.kind == StoreChange::Kind::Insert) {
        // An insert never replaces a row, whatever the merge policy.
        if (existing != table.rows.end()) {
            if (error) *error = dataError(PersistentStoreSaveFailed, "the row of " + id.URIRepresentation() + " exists");
            return false;
        }
        row = &table.rows[id.primaryKey()];
        row->entity = entity;
        row->attributes.assign(attributeCount, foundation::Value());
        row->toOne.assign(relationships.size(), ObjectID());
        row->toMany.assign(relationships.size(), {});
        change.newVersion = 1;
        // The key need not come from allocatePrimaryKeys. Raising the counter keeps it at or above
        // each key in the table, which open() insists on, and keeps the key from being given out
        // again.
        table.lastKey = std::max(table.lastKey, id.primaryKey());
    } else {
        // An update of a deleted row is a conflict under every policy: there is no row left to
        // merge into.
        if (existing == table.rows.end()) {
            if (error) {
                *error = dataError(MergeConflict, "the row of " + id.URIRepresentation() + " is gone");
                error->userInfo["objectID"] = id.URIRepresentation();
            }
            return false;
        }
        row = &existing->second;
        // If the object was read at version 3 and the row is now at 4, someone saved in between.
        // Under MergePolicy::Error that is refused with both versions in userInfo; otherwise the
        // marked properties are written over the row and it becomes version 5.
        if (row->version != change.expectedVersion && policy == MergePolicy::Error) {
            if (error) {
                *error = dataError(MergeConflict, "the row of " + id.URIRepresentation() + " changed since it was read");
                error->userInfo["objectID"] = id.URIRepresentation();
                error->userInfo["storedVersion"] = std::to_string(row->version);
                error->userInfo["readVersion"] = std::to_string(change.expectedVersion);
            }
            return false;
        }
        change.newVersion = row->version + 1;
    }
    row->version = change.newVersion;
    const bool all = change.kind == StoreChange::Kind::Insert;
    // The marks cover attributes first and then relationships: with 5 attributes, mark 7 belongs
    // to relationship 2.
    auto written = [&](size_t property) { return all || (property < change.changed.size() && change.changed[property]); };
    for (size_t a = 0; a < attributeCount; ++a)
        if (isStored(attributes[a]) && written(a)) row->attributes[a] = change.row.attributes[a];
    for (size_t r = 0; r < relationships.size(); ++r) {
        if (!isStoredToOne(relationships[r]) || !written(attributeCount + r)) continue;
        ObjectID before = row->toOne[r];
        ObjectID after = r < change.row.toOne.size() ? change.row.toOne[r] : ObjectID();
        // This side is set here and the other side by relink, which never writes to the owner's
        // own relationship unless the owner is also one of the rows it reaches.
        row->toOne[r] = after;
        // A to-one value is passed as a list of none or one, so that relink handles both kinds
        // alike. From A to none, `was` is {A} and `now` is empty, and A loses its link.
        std::vector<ObjectID> was, now;
        if (before) was.push_back(before);
        if (after) now.push_back(after);
        relink(id, *relationships[r], was, now);
        // Looked up again, since relink works on the same tables. at() states that the row must
        // still be there.
        row = &table.rows.at(id.primaryKey());
    }
    for (const auto& [index, members] : change.toMany) {
        size_t r = static_cast<size_t>(index);
        if (r >= relationships.size() || !isStoredToMany(relationships[r])) continue;
        // A copy, because the list is replaced before relink compares the old members with the
        // new.
        std::vector<ObjectID> before = row->toMany[r];
        // The set describes the list about to be replaced. Kept, it would make addMember refuse
        // members that are no longer in the list.
        memberIndex_.erase(&row->toMany[r]);
        row->toMany[r] = members;
        relink(id, *relationships[r], before, members);
        row = &table.rows.at(id.primaryKey());
    }
    for (const auto& difference : change.toManyDifferences) {
        size_t r = static_cast<size_t>(difference.relationship);
        if (r >= relationships.size() || !isStoredToMany(relationships[r])) continue;
        auto listed = [](const std::vector<ObjectID>& list, const ObjectID& member) {
            return std::find(list.begin(), list.end(), member) != list.end();
        };
        // Starts from the list as it stands in the store and not as the caller read it, so members
        // that the difference does not mention are kept. From {A, B, C}, removing B and adding A
        // and D gives {C, A, D}: A moves to the end and is not listed twice. A member both removed
        // and added stays.
        std::vector<ObjectID> before = row->toMany[r], after;
        // The added ones at the end, where a loaded set has them.
        for (const auto& member : before)
            if (!listed(difference.removed, member) && !listed(difference.added, member)) after.push_back(member);
        for (const auto& member : difference.added)
            if (!listed(after, member)) after.push_back(member);
        memberIndex_.erase(&row->toMany[r]);
        row->toMany[r] = after;
        relink(id, *relationships[r], before, after);
        row = &table.rows.at(id.primaryKey());
    }
    return true;
}

namespace {

// Every row of every table as a save lays them out, after the header; the digest of it all is added last.
bool serializeTables(Writer& out, const std::map<std::string, BinaryStore::Table>& tables, foundation::Error* error) {
    // The counterpart of the loops in open(): a field added here has to be read there at the same
    // place. On failure `out` is left half filled and must be thrown away.
    out.u32(static_cast<uint32_t>(tables.size()));
    for (const auto& [rootName, table] : tables) {
        out.text(rootName);
        out.i64(table.lastKey);
        out.u64(table.rows.size());
        for (const auto& [key, row] : table.rows) {
            // Each row names its own entity, since a table also holds subentities, and open()
            // needs the entity to know which properties follow.
            out.text(row.entity->name());
            out.i64(key);
            out.i64(row.version);
            const auto& attributes = row.entity->attributes();
            for (size_t a = 0; a < attributes.size(); ++a) {
                if (!isStored(attributes[a])) continue;
                if (!writeValue(out, row.attributes[a], *attributes[a], error)) return false;
            }
            auto reference = [&](const ObjectID& target) {
                out.u8(target ? 1 : 0);
                if (!target) return;
                out.text(target.entity()->name());
                out.i64(target.primaryKey());
            };
            const auto& relationships = row.entity->relationships();
            for (size_t r = 0; r < relationships.size(); ++r) {
                if (isStoredToOne(relationships[r])) {
                    reference(row.toOne[r]);
                } else if (isStoredToMany(relationships[r])) {
                    out.u32(static_cast<uint32_t>(row.toMany[r].size()));
                    for (const auto& member : row.toMany[r]) reference(member);
                }
            }
        }
    }
    // Taken over the whole buffer, so the header has to be in it already, and nothing may be
    // appended after the digest.
    auto digest = sha256(out.buffer().data(), out.buffer().size());
    out.raw(digest.data(), digest.size());
    return true;
}

// The bytes to a temporary file beside `path`, renamed over it once whole (flushed first when asked).
bool replaceFile(const std::string& path, const std::string& bytes, bool flushes, const std::function<void()>& beforeRename,
                 foundation::Error* error) {
    const std::filesystem::path target(path);
    // The temporary file goes into the same directory because a rename cannot cross file systems.
    // For a bare name such as "store" the pattern is "./.store.XXXXXX".
    std::string directory = target.parent_path().empty() ? "." : target.parent_path().string();
    std::string temporary = directory + "/." + target.filename().string() + ".XXXXXX";
    // mkstemp puts the chosen name into the string, which the rename and the unlink then use. It
    // creates the file readable and writable for its owner alone, and the store keeps that after
    // the rename.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        if (error) *error = fileError(PersistentStoreSaveFailed, "cannot write beside " + path + ": " + std::strerror(errno), path);
        return false;
    }
    // Flushed before the rename. The other way round, a power loss could leave the store's name on
    // a file whose bytes never reached the disk.
    bool written = writeFully(fd, bytes.data(), bytes.size()) && (!flushes || ::fsync(fd) == 0);
    // close stands first so that it runs even after a failed write. It can also report an error of
    // its own, and then the file is not used.
    written = ::close(fd) == 0 && written;
    if (written && beforeRename) beforeRename();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The text is taken before unlink, which may set errno to something else.
        std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        if (error) *error = fileError(PersistentStoreSaveFailed, "cannot write " + path + ": " + why, path);
        return false;
    }
    // The result is not passed on: the new file is already in place, and a failure reported now
    // would make commitSave roll the memory back behind the file.
    if (flushes) syncDirectory(directory);
    return true;
}

}  // namespace

bool BinaryStore::commitSave(foundation::Error* error) {
    // Every failure goes through here, so that after a refused commit the tables are again those
    // of beginSave and a new save can start from them.
    auto failed = [&](const foundation::Error& why) {
        if (error) *error = why;
        rollbackSave();
        return false;
    };
    Writer out;
    // Kept in a local until the file is in place. After a failed save generation_ still names the
    // count that the tables in memory belong to.
    const uint64_t generation = generation_ + 1;
    writeHeader(out, generation, metadata());
    foundation::Error why;
    // Done before the lock is taken, so that other stores wait only for the comparison and the
    // writing of the file.
    if (!serializeTables(out, tables_, &why)) return failed(why);

    // The lock has to cover both the comparison and the rename. Otherwise two stores could both
    // find count 5 and both write 6, and the second would wipe out the first one's changes.
    std::lock_guard lock(gCommitMutex);
    auto onDisk = generationOnDisk(path_);
    // If this store read count 5 and the file now says 6, another coordinator has saved since. The
    // file is always written whole, so going on would drop that save.
    if (onDisk && *onDisk != generation_) {
        foundation::Error conflict = fileError(MergeConflict, "the binary store " + path_ +
                                                                  " was saved by another coordinator since it was read",
                                               path_);
        return failed(conflict);
    }
    if (!replaceFile(path_, out.buffer(), flushes_, beforeRename_, &why)) return failed(why);
    generation_ = generation;
    // Drops the copy, so a rollbackSave after this point no longer undoes the save.
    beforeSave_.reset();
    memberIndex_.clear();
    return true;
}

std::optional<std::string> BinaryStore::contentsOfNewFile(const Model& model, const std::map<std::string, Table>& tables,
                                                         const std::string& identifier, foundation::Error* error) {
    auto refused = [&](const std::string& what) -> std::optional<std::string> {
        if (error) *error = dataError(PersistentStoreSaveFailed, "cannot write a store of " + what);
        return std::nullopt;
    };
    // What a reader takes for damage, or follows nowhere, is never written.
    auto holds = [&](const ObjectID& target) {
        // An empty reference is fine. Any other must use this model's own description and lead to
        // a row in `tables` of exactly that entity; a row of a parent or subentity under the same
        // key does not count.
        if (!target) return true;
        if (model.entityNamed(target.entity()->name()) != target.entity()) return false;
        auto table = tables.find(target.entity()->rootEntity()->name());
        if (table == tables.end()) return false;
        auto row = table->second.rows.find(target.primaryKey());
        return row != table->second.rows.end() && row->second.entity == target.entity();
    };
    for (const auto& [rootName, table] : tables) {
        const auto* root = model.entityNamed(rootName);
        if (!root || root->rootEntity() != root) return refused("a table " + rootName + " the model lacks");
        // The same limits that open() sets, so that a file written here can be opened again.
        if (table.lastKey > kMaximumKey) return refused("a key counter beyond the largest key");
        for (const auto& [key, row] : table.rows) {
            if (!row.entity || model.entityNamed(row.entity->name()) != row.entity || row.entity->rootEntity() != root ||
                row.entity->isAbstract() || key <= 0 || key > table.lastKey)
                return refused("a row out of its table");
            const size_t relationships = row.entity->relationships().size();
            // serializeTables goes through the entity's properties and takes the values by
            // position, so a shorter list would be read past its end.
            if (row.attributes.size() != row.entity->attributes().size() || row.toOne.size() != relationships ||
                row.toMany.size() != relationships)
                return refused("a row of " + row.entity->name() + " without all its properties");
            for (const auto& target : row.toOne)
                if (!holds(target)) return refused("a reference to a row it does not hold");
            for (const auto& members : row.toMany)
                for (const auto& target : members)
                    if (!holds(target)) return refused("a reference to a row it does not hold");
        }
    }
    StoreMetadata metadata;
    metadata.storeType = kBinaryStoreType;
    // The same rule as for a new store in open(): an empty identifier gets a fresh UUID, since
    // readHeader refuses a file without one.
    metadata.identifier = identifier.empty() ? foundation::uuidString() : identifier;
    metadata.modelVersionIdentifier = model.versionIdentifier();
    metadata.entityVersionHashes = model.entityVersionHashes();
    Writer out;
    // The save count a new store's first save leaves (the empty file written when it was added counts one).
    writeHeader(out, 2, metadata);
    if (!serializeTables(out, tables, error)) return std::nullopt;
    // buffer() gives a reference, so without the move the whole file's bytes would be copied.
    return std::move(out.buffer());
}

bool BinaryStore::writeContents(const std::string& path, const std::string& contents, bool flushes, foundation::Error* error) {
    // The lock that commitSave takes, so that the file is not replaced between another store's
    // comparison and its rename. The save count is not compared here: whatever is at `path` is
    // replaced.
    std::lock_guard lock(gCommitMutex);
    return replaceFile(path, contents, flushes, {}, error);
}

bool BinaryStore::writeNewFile(const std::string& path, const Model& model, const std::map<std::string, Table>& tables,
                               const StoreOptions& options, foundation::Error* error) {
    // The contents are complete before the path is touched. If the tables are refused, the &&
    // stops there and a file already at `path` stays as it is.
    auto contents = contentsOfNewFile(model, tables, options.identifierForNewStore, error);
    return contents && writeContents(path, *contents, options.flushesWrites, error);
}

}  // namespace data
