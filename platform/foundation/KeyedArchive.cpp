/*
 * Writes a graph of objects as a binary property list and reads it back, using a flat table whose
 * entries point to one another by index. When writing, reference reserves an entry and lets the
 * object fill it through a KeyedEncoder, which may recurse; finish then turns the complete table
 * into bytes. When reading, openRoot checks the frame and decodeEntry runs the decoding function
 * of the entry's class, which may recurse through a KeyedDecoder. Both sides keep the first
 * failure in failure_, and the caller then gets nothing. Decoded objects stay in the unarchiver,
 * so they must be copied out while it lives.
 */
#include "platform/foundation/KeyedArchive.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/PropertyList.h"

namespace foundation {

namespace {

constexpr const char* kNullEntry = "$null";
constexpr const char* kClassKey = "$class";
// The same text serves twice: as the class of a stored value's entry and as the key its value sits
// under.
constexpr const char* kValueClass = "$value";
constexpr const char* kValueKey = "$value";
constexpr const char* kArrayClass = "$array";
constexpr const char* kItemsKey = "$items";

// The index a UID dictionary names, or nullopt for any other value.
std::optional<int64_t> uidIndex(const Value& value) {
    const Dictionary* dictionary = value.asDictionary();
    if (!dictionary || dictionary->size() != 1) return std::nullopt;
    const Value* index = dictionary->find(kPropertyListUIDKey);
    if (!index || !index->isInteger()) return std::nullopt;
    return index->integerValue();
}

// A stored plain value may not hold references: they would read back as objects of the table.
bool holdsReference(const Value& value) {
    if (uidIndex(value)) return true;
    if (const Array* items = value.asArray()) {
        for (const Value& item : *items)
            if (holdsReference(item)) return true;
    } else if (const Dictionary* dictionary = value.asDictionary()) {
        for (const auto& [key, item] : *dictionary)
            if (holdsReference(item)) return true;
    }
    return false;
}

Error archiveError(const std::string& reason) {
    return Error(kFoundationErrorDomain, KeyedArchiveCorrupt, "Keyed archive: " + reason);
}

}  // namespace

// ---- writing ----

KeyedArchiver::KeyedArchiver() {
    objects_.reserve(64);
    objects_.emplace_back();
}

// The root takes entry 1, as the first object added after the nil entry. If it could not be
// written, top is 0, but finish looks at failure_ before it uses top.
std::optional<Bytes> KeyedArchiver::archivedData(const KeyedArchivable& root, Error* error) {
    KeyedArchiver archiver;
    const int64_t top = archiver.reference(&root);
    return archiver.finish(top, error);
}

std::optional<Bytes> KeyedArchiver::archivedDataWithRootValue(const Value& value, Error* error) {
    KeyedArchiver archiver;
    // A null value adds no entry and top names the nil entry. Such an archive can be written, but
    // openRoot refuses a nil root when it is read.
    const int64_t top = value.isNull() ? 0 : archiver.valueEntry(value);
    return archiver.finish(top, error);
}

std::optional<Bytes> KeyedArchiver::archivedDataWithRootObjects(const std::vector<const KeyedArchivable*>& objects,
                                                                Error* error) {
    KeyedArchiver archiver;
    // The items are encoded before the array's own entry is added, so the root is the last entry
    // here. Two objects that refer to nothing else take 1 and 2, and the array takes 3.
    const int64_t top = archiver.arrayEntry(objects);
    return archiver.finish(top, error);
}

// The archive written straight from the table, node by node in the order the whole dictionary
// {"$archiver", "$version", "$top": {"root"}, "$objects"} would be written as a Value.
std::optional<Bytes> KeyedArchiver::finish(int64_t top, Error* error) {
    std::optional<Bytes> data;
    // Once encoding has failed, the builder is not started: the table may hold entries that are
    // incomplete or point to 0 in place of a refused object.
    if (!failure_) {
        Error writeError;
        BinaryPropertyListBuilder builder(&writeError);
        bool ok = true;
        // The dictionary is opened with its final size and filled by position afterwards, so the
        // count here must match the keyThen calls below, which use positions 0 to 3.
        const uint64_t archive = builder.dictionary(4);
        // Each key before its value, and the value whole before the next key.
        auto keyThen = [&](size_t position, std::string_view key, auto makeValue) {
            // After one step fails, the remaining ones do nothing, so the first error is the one
            // left in writeError.
            if (!ok) return;
            auto keyIndex = builder.key(key);
            if (!keyIndex) {
                ok = false;
                return;
            }
            std::optional<uint64_t> value = makeValue();
            if (!value) {
                ok = false;
                return;
            }
            builder.setEntry(archive, position, *keyIndex, *value);
        };
        keyThen(0, "$archiver", [&] { return builder.string(kKeyedArchiverName); });
        keyThen(1, "$version", [&]() -> std::optional<uint64_t> { return builder.integer(kKeyedArchiveVersion); });
        keyThen(2, "$top", [&]() -> std::optional<uint64_t> {
            const uint64_t holder = builder.dictionary(1);
            auto root = builder.key("root");
            if (!root) return std::nullopt;
            builder.setEntry(holder, 0, *root, builder.uid(static_cast<uint64_t>(top)));
            return holder;
        });
        keyThen(3, "$objects", [&]() -> std::optional<uint64_t> {
            // The caches can be sized only now, when encoding is over and keys_ and classNames_ no
            // longer grow. Their nodes belong to this builder, so they start out empty.
            keyNodes_.assign(keys_.size(), kNoNode);
            classNameNodes_.assign(classNames_.size(), kNoNode);
            std::fill(std::begin(fixedNodes_), std::end(fixedNodes_), kNoNode);
            const uint64_t table = builder.array(objects_.size());
            // The table is written in index order and item i is objects_[i]. The UIDs handed out
            // while encoding are these positions, so leaving out or moving an entry would make
            // references point to the wrong object.
            for (size_t i = 0; i < objects_.size(); ++i) {
                uint64_t index = 0;
                if (!writeEntry(builder, objects_[i], &index)) return std::nullopt;
                builder.setItem(table, i, index);
            }
            return table;
        });
        if (ok) data = builder.finish();
        // A failure of the builder is turned into failure_ here, so it reaches the caller through
        // the same path as a failure while encoding.
        if (!data) fail(writeError.description);
    }
    if (failure_) {
        if (error) *error = archiveError(*failure_);
        return std::nullopt;
    }
    return data;
}

namespace {
// The node a text was added as the first time (`none` until then); later uses take it again.
template <class Add>
std::optional<uint64_t> cachedNode(uint64_t& node, uint64_t none, Add add) {
    if (node != none) return node;
    std::optional<uint64_t> added = add();
    if (added) node = *added;
    return added;
}
}  // namespace

std::optional<uint64_t> KeyedArchiver::fixedNode(BinaryPropertyListBuilder& builder, Fixed which) {
    // ValueKey and ValueClass hold the same text but have a slot each, because one is added with
    // key() and the other with string().
    return cachedNode(fixedNodes_[which], kNoNode, [&]() -> std::optional<uint64_t> {
        switch (which) {
            case NullString: return builder.string(kNullEntry);
            case ClassKey: return builder.key(kClassKey);
            case ValueKey: return builder.key(kValueKey);
            case ItemsKey: return builder.key(kItemsKey);
            case ValueClass: return builder.string(kValueClass);
            case ArrayClass: return builder.string(kArrayClass);
            case FixedCount: break;
        }
        return std::nullopt;
    });
}

std::optional<uint64_t> KeyedArchiver::keyNode(BinaryPropertyListBuilder& builder, uint32_t key) {
    return cachedNode(keyNodes_[key], kNoNode, [&] { return builder.key(keys_[key]); });
}

std::optional<uint64_t> KeyedArchiver::classNameNode(BinaryPropertyListBuilder& builder, uint32_t className) {
    return cachedNode(classNameNodes_[className], kNoNode, [&] { return builder.string(classNames_[className]); });
}

// Adds one table entry with what it holds and puts its node in *index. On false, *index is not set
// and the whole archive is given up.
bool KeyedArchiver::writeEntry(BinaryPropertyListBuilder& builder, const Entry& entry, uint64_t* index) {
    // The nil entry is a bare string, not a dictionary; openRoot checks for exactly that text at
    // position 0.
    if (entry.kind == Entry::Kind::Null) {
        auto null = fixedNode(builder, NullString);
        if (!null) return false;
        *index = *null;
        return true;
    }
    // An entry sits at depth 2 of the archive, its fields at 3.
    constexpr int kFieldDepth = 3;
    // One place goes to the class and the rest to the fields; a stored value or an array has just
    // one field. An object with three fields gets a dictionary of 4, its fields at positions 1 to
    // 3.
    const size_t count = entry.kind == Entry::Kind::Object ? 1 + entry.fields.size() : 2;
    const uint64_t at = builder.dictionary(count);
    auto classKey = fixedNode(builder, ClassKey);
    if (!classKey) return false;
    auto classValue = entry.kind == Entry::Kind::Object ? classNameNode(builder, entry.className)
                      : entry.kind == Entry::Kind::Stored ? fixedNode(builder, ValueClass)
                                                          : fixedNode(builder, ArrayClass);
    if (!classValue) return false;
    builder.setEntry(at, 0, *classKey, *classValue);
    switch (entry.kind) {
        case Entry::Kind::Object:
            for (size_t i = 0; i < entry.fields.size(); ++i) {
                const Field& field = entry.fields[i];
                auto key = keyNode(builder, field.key);
                if (!key) return false;
                // The sign chooses the form: -1 writes the plain value inline, while 0 and above
                // write a UID. A nil object has reference 0, so it is written as a UID to the nil
                // entry and its key is kept.
                std::optional<uint64_t> value = field.reference >= 0
                                                    ? std::optional<uint64_t>(builder.uid(static_cast<uint64_t>(field.reference)))
                                                    : builder.value(field.plain, kFieldDepth);
                if (!value) return false;
                builder.setEntry(at, 1 + i, *key, *value);
            }
            break;
        case Entry::Kind::Stored: {
            auto key = fixedNode(builder, ValueKey);
            if (!key) return false;
            auto value = builder.value(entry.stored, kFieldDepth);
            if (!value) return false;
            builder.setEntry(at, 1, *key, *value);
            break;
        }
        case Entry::Kind::Items: {
            auto key = fixedNode(builder, ItemsKey);
            if (!key) return false;
            const uint64_t items = builder.array(entry.items.size());
            // Items are always UIDs, never inline values, which is what decodeItems expects when
            // it reads them back.
            for (size_t i = 0; i < entry.items.size(); ++i) builder.setItem(items, i, builder.uid(static_cast<uint64_t>(entry.items[i])));
            builder.setEntry(at, 1, *key, items);
            break;
        }
        case Entry::Kind::Null: break;
    }
    *index = at;
    return true;
}

// Only the first reason is kept. Encoding goes on after a failure, and what is reported later may
// merely follow from it.
void KeyedArchiver::fail(std::string reason) {
    if (!failure_) failure_ = std::move(reason);
}

namespace {
// Up to and including 32 objects the list is scanned; from the 33rd on the map is used. reference
// fills the map by the same limit, so both must use this constant.
constexpr size_t kKnownSearchedInOrder = 32;
}  // namespace

// Objects are told apart by address, not by content: two equal objects get two entries. They must
// stay alive until encoding ends, or a new object at a reused address would be taken for the old
// one. The answer for an unknown object is -1, because 0 means nil.
int64_t KeyedArchiver::knownEntry(const KeyedArchivable* object) const {
    if (known_.size() <= kKnownSearchedInOrder) {
        for (const auto& [known, index] : known_)
            if (known == object) return index;
        return -1;
    }
    auto found = knownIndex_.find(object);
    return found == knownIndex_.end() ? -1 : found->second;
}

// Gives the index of the object's entry, encoding the object on first sight and reusing the entry
// afterwards. After a failure it returns 0, which lets the caller go on with a valid index while
// failure_ decides the outcome.
int64_t KeyedArchiver::reference(const KeyedArchivable* object) {
    if (!object) return 0;
    if (const int64_t known = knownEntry(object); known >= 0) {
        // The flag is still set while the object's own encodeWithCoder is running, so meeting it
        // here means a cycle. If A holds B and B holds A, the second visit to A stops here; two
        // holders of a finished B simply share it.
        if (objects_[static_cast<size_t>(known)].encoding) {
            fail("object of class " + object->archiveClassName() + " refers back to itself");
            return 0;
        }
        return known;
    }
    std::string className = object->archiveClassName();
    // Names beginning with "$" are kept for the built-in classes; an object named "$array" would
    // be read as a list of references.
    if (className.empty() || className[0] == '$') {
        fail("class name \"" + className + "\" is reserved");
        return 0;
    }
    // The entry is reserved before the fields are written, so the root comes first and references point back.
    auto index = static_cast<int64_t>(objects_.size());
    Entry entry;
    entry.kind = Entry::Kind::Object;
    auto named = std::find(classNames_.begin(), classNames_.end(), className);
    // For a new name the search ends at end(), so this difference is the current size, which is
    // the very place push_back gives it on the next line.
    entry.className = static_cast<uint32_t>(named - classNames_.begin());
    if (named == classNames_.end()) classNames_.push_back(std::move(className));
    entry.encoding = true;
    // A change value writes up to seven fields.
    entry.fields.reserve(8);
    objects_.push_back(std::move(entry));
    // The object must be known before it is encoded. Otherwise a reference back to it would look
    // like a new object, and the recursion would not end.
    known_.emplace_back(object, index);
    if (known_.size() > kKnownSearchedInOrder) {
        // The map stays empty until the limit is passed. The 33rd object copies the whole list,
        // itself included, and later ones are added singly; skipping either step would make
        // knownEntry miss objects.
        if (knownIndex_.empty()) knownIndex_.insert(known_.begin(), known_.end());
        else knownIndex_.emplace(object, index);
    }
    // The encoder gets an index and not a reference to the entry, because nested objects add to
    // objects_ and may move its storage. For the same reason the entry is indexed again after the
    // call.
    KeyedEncoder encoder(*this, static_cast<size_t>(index));
    object->encodeWithCoder(encoder);
    objects_[static_cast<size_t>(index)].encoding = false;
    return index;
}

// Each call adds a new entry, even for an equal value; only objects are shared.
int64_t KeyedArchiver::valueEntry(Value value) {
    if (holdsReference(value)) {
        fail("a stored value holds a dictionary that reads as a reference");
        return 0;
    }
    Entry entry;
    entry.kind = Entry::Kind::Stored;
    entry.stored = std::move(value);
    objects_.push_back(std::move(entry));
    return static_cast<int64_t>(objects_.size()) - 1;
}

// An empty list is valid and gives an entry without items, which reads back as an empty array and
// not as an absent field. The array itself is not recorded in known_, so writing the same list
// twice makes two array entries that share their objects.
int64_t KeyedArchiver::arrayEntry(const std::vector<const KeyedArchivable*>& objects) {
    std::vector<int64_t> items;
    items.reserve(objects.size());
    for (const KeyedArchivable* object : objects) {
        if (!object) {
            fail("an array of objects holds nil");
            return 0;
        }
        items.push_back(reference(object));
    }
    Entry entry;
    entry.kind = Entry::Kind::Items;
    entry.items = std::move(items);
    objects_.push_back(std::move(entry));
    return static_cast<int64_t>(objects_.size()) - 1;
}

// Stores one field of an object's entry; reference is -1 when plain holds the value. Key texts are
// kept once in keys_ and fields carry their position there, so comparing keys within an entry is
// comparing numbers.
void KeyedArchiver::setField(size_t entry, std::string_view key, int64_t reference, Value plain) {
    auto named = std::find(keys_.begin(), keys_.end(), key);
    const auto keyIndex = static_cast<uint32_t>(named - keys_.begin());
    if (named == keys_.end()) keys_.emplace_back(key);
    // The table may grow while a field is encoded, so the entry is looked up afresh. A key written again keeps
    // its place.
    auto& fields = objects_[entry].fields;
    for (auto& field : fields)
        if (field.key == keyIndex) {
            field.reference = reference;
            field.plain = std::move(plain);
            return;
        }
    fields.push_back(Field{keyIndex, reference, std::move(plain)});
}

// A key such as "$class" would clash with the one writeEntry puts into each object's dictionary.
// An empty key is refused as well.
bool KeyedEncoder::checkKey(std::string_view key) {
    if (!key.empty() && key[0] != '$') return true;
    fail("key \"" + std::string(key) + "\" is reserved");
    return false;
}

void KeyedEncoder::encodeBool(std::string_view key, bool value) {
    if (checkKey(key)) archiver_.setField(entry_, key, -1, Value(value));
}

void KeyedEncoder::encodeInteger(std::string_view key, int64_t value) {
    if (checkKey(key)) archiver_.setField(entry_, key, -1, Value(value));
}

void KeyedEncoder::encodeDouble(std::string_view key, double value) {
    if (!checkKey(key)) return;
    // NaN and the infinities fail the whole archive instead of being dropped; decodeDouble refuses
    // them in the same way.
    if (!std::isfinite(value)) return fail("field \"" + std::string(key) + "\" is not a finite number");
    archiver_.setField(entry_, key, -1, Value(value));
}

void KeyedEncoder::encodeValue(std::string_view key, const Value& value) { encodeValue(key, Value(value)); }

void KeyedEncoder::encodeValue(std::string_view key, Value&& value) {
    // Null leaves no trace, so the key reads as absent. If the key was written before, its earlier
    // value stays.
    if (!checkKey(key) || value.isNull()) return;
    const int64_t reference = archiver_.valueEntry(std::move(value));
    archiver_.setField(entry_, key, reference, Value());
}

// Unlike a null value, a null object does write the key, with a reference to entry 0. The nested
// object is encoded completely before this field is added to its holder.
void KeyedEncoder::encodeObject(std::string_view key, const KeyedArchivable* object) {
    if (!checkKey(key)) return;
    const int64_t reference = archiver_.reference(object);
    archiver_.setField(entry_, key, reference, Value());
}

void KeyedEncoder::encodeObjects(std::string_view key, const std::vector<const KeyedArchivable*>& objects) {
    if (!checkKey(key)) return;
    const int64_t reference = archiver_.arrayEntry(objects);
    archiver_.setField(entry_, key, reference, Value());
}

void KeyedEncoder::fail(std::string reason) { archiver_.fail(std::move(reason)); }

// ---- reading ----

void KeyedUnarchiver::fail(std::string reason) {
    if (!failure_) failure_ = std::move(reason);
}

// Reads the bytes and checks the frame before any object is decoded. A null result always comes
// with a failure, so callers need no message of their own for it.
const Dictionary* KeyedUnarchiver::openRoot(const Bytes& data, int64_t* index, bool* isNil) {
    *isNil = false;
    PropertyListFormat format{};
    Error readError;
    std::optional<Value> plist = propertyListFromData(data, &readError, &format);
    if (!plist) {
        fail(readError.description);
        return nullptr;
    }
    // The tree is moved into the member first, because objects_ and the entries handed out below
    // are pointers into it.
    plist_ = std::move(*plist);
    const Value& archive = plist_;
    // The same content in another property-list format is refused, as is a different version
    // number.
    if (format != PropertyListFormat::Binary || !archive.isDictionary() ||
        archive["$archiver"] != Value(kKeyedArchiverName) || archive["$version"] != Value(kKeyedArchiveVersion)) {
        fail("not an archive of this program");
        return nullptr;
    }
    objects_ = archive["$objects"].asArray();
    const Dictionary* top = archive["$top"].asDictionary();
    if (!objects_ || objects_->empty() || (*objects_)[0] != Value(kNullEntry) || !top) {
        fail("object table or top is missing");
        return nullptr;
    }
    // Both tables get their final size here and are not resized while decoding. That keeps the
    // addresses decodeEntry returns valid while further objects are decoded.
    decoded_.assign(objects_->size(), std::any());
    decoding_.assign(objects_->size(), false);
    const Dictionary* rootEntry = entry(top->get("root"), isNil, index);
    // entry treats nil as a normal answer and records nothing, so the failure for a nil root has
    // to be made here.
    if (*isNil) fail("the root is nil");
    return rootEntry;
}

// The result points into decoded_ and lasts only as long as this unarchiver; unarchivedObject
// copies the object out before it ends.
const std::any* KeyedUnarchiver::decodeRoot(const Bytes& data, std::type_index type, Error* error) {
    int64_t index = 0;
    bool isNil = false;
    const Dictionary* rootEntry = openRoot(data, &index, &isNil);
    const std::any* result = rootEntry ? decodeEntry(index, *rootEntry, type) : nullptr;
    if (failure_) {
        if (error) *error = archiveError(*failure_);
        return nullptr;
    }
    return result;
}

std::optional<Value> KeyedUnarchiver::unarchivedValue(const Bytes& data, Error* error) {
    // No class is needed, since a plain value is read without decodeEntry. The set is held by
    // reference, so it is declared before the unarchiver and outlives it.
    KeyedClassSet none;
    KeyedUnarchiver unarchiver(none);
    int64_t index = 0;
    bool isNil = false;
    const Dictionary* rootEntry = unarchiver.openRoot(data, &index, &isNil);
    const Value* value = rootEntry ? rootEntry->find(kValueKey) : nullptr;
    // The class text can be dereferenced because entry accepts only dictionaries whose "$class" is
    // a string. A value holding a reference is refused, matching the rule in valueEntry.
    if (rootEntry && (*rootEntry->get(kClassKey).asString() != kValueClass || !value || holdsReference(*value)))
        unarchiver.fail("the root is not a plain value");
    if (unarchiver.failure_) {
        if (error) *error = archiveError(*unarchiver.failure_);
        return std::nullopt;
    }
    return *value;
}

std::optional<std::vector<const std::any*>> KeyedUnarchiver::decodeRootArray(const Bytes& data, std::type_index type,
                                                                             Error* error) {
    int64_t index = 0;
    bool isNil = false;
    const Dictionary* rootEntry = openRoot(data, &index, &isNil);
    std::optional<std::vector<const std::any*>> items;
    if (rootEntry) items = decodeItems(*rootEntry, type);
    if (failure_ || !items) {
        if (!failure_) fail("the root is not an array of objects");
        if (error) *error = archiveError(*failure_);
        return std::nullopt;
    }
    return items;
}

// Decodes the items in order and stops at the first that fails, so there is no partial list. An
// object listed twice gives the same pointer twice.
std::optional<std::vector<const std::any*>> KeyedUnarchiver::decodeItems(const Dictionary& arrayEntry,
                                                                         std::type_index type) {
    const Array* items = arrayEntry.get(kItemsKey).asArray();
    if (*arrayEntry.get(kClassKey).asString() != kArrayClass || !items) {
        fail("an array of objects was expected");
        return std::nullopt;
    }
    std::vector<const std::any*> result;
    result.reserve(items->size());
    bool isNil = false;
    int64_t index = 0;
    for (const Value& item : *items) {
        const Dictionary* itemEntry = entry(item, &isNil, &index);
        if (isNil) fail("an array of objects holds nil");
        if (!itemEntry) return std::nullopt;
        const std::any* object = decodeEntry(index, *itemEntry, type);
        if (!object) return std::nullopt;
        result.push_back(object);
    }
    return result;
}

const Dictionary* KeyedUnarchiver::entry(const Value& reference, bool* isNil, int64_t* index) {
    std::optional<int64_t> position = uidIndex(reference);
    *isNil = false;
    if (!position) {
        fail("a reference was expected");
        return nullptr;
    }
    // The negative case is tested before the cast, which would turn -1 into a huge number. With
    // five entries, 0 to 4 are accepted.
    if (*position < 0 || static_cast<uint64_t>(*position) >= objects_->size()) {
        fail("reference " + std::to_string(*position) + " is outside the object table");
        return nullptr;
    }
    *index = *position;
    // Nil returns null without a failure; *isNil is how a caller tells it from a bad reference.
    if (*position == 0) {
        *isNil = true;
        return nullptr;
    }
    const Dictionary* result = (*objects_)[static_cast<size_t>(*position)].asDictionary();
    if (!result || !(*result).get(kClassKey).isString()) {
        fail("entry " + std::to_string(*position) + " is not an object");
        return nullptr;
    }
    return result;
}

// Returns the object of an entry, decoding it on first use. The class and type checks come before
// the lookup of a finished object, so a shared object is checked for each field that refers to it.
const std::any* KeyedUnarchiver::decodeEntry(int64_t index, const Dictionary& fields, std::type_index type) {
    const std::string& className = *fields.get(kClassKey).asString();
    auto known = classes_.classes_.find(className);
    if (known == classes_.classes_.end()) {
        fail("class \"" + className + "\" is not allowed here");
        return nullptr;
    }
    // The types must be identical; a class registered as a derived type is not accepted where its
    // base is asked for. This is what lets the callers use any_cast<T> on the result without a
    // check.
    if (known->second.type != type) {
        fail("an object of class \"" + className + "\" stands where another type is expected");
        return nullptr;
    }
    const auto at = static_cast<size_t>(index);
    if (decoded_[at].has_value()) return &decoded_[at];
    // Set while the entry's own decoding function runs. If entry 1 refers to 2 and 2 back to 1,
    // the second request for 1 ends here instead of recursing for ever.
    if (decoding_[at]) {
        fail("object " + std::to_string(index) + " refers back to itself");
        return nullptr;
    }
    // Counts the objects being decoded at this moment, not those decoded in all: 256 may be open
    // inside one another and the 257th is refused. Finished objects returned earlier cost no
    // depth.
    if (depth_ >= kKeyedArchiveMaxDepth) {
        fail("objects nested too deeply");
        return nullptr;
    }
    decoding_[at] = true;
    ++depth_;
    KeyedDecoder decoder(*this, fields, className);
    std::any result = known->second.decode(decoder);
    --depth_;
    decoding_[at] = false;
    // Checked before the result, because after a failure the getters return fallbacks and the
    // function may have built an object from them. Such an object is dropped and not stored.
    if (failure_) return nullptr;
    // An empty any means the decoding function returned nullopt without giving a reason. Refusing
    // it here keeps the rule that has_value() in decoded_ marks a finished object.
    if (!result.has_value()) {
        fail("class \"" + className + "\" refused its object");
        return nullptr;
    }
    decoded_[at] = std::move(result);
    return &decoded_[at];
}

const Value* KeyedDecoder::field(std::string_view key) const {
    // Reserved keys read as absent, so a decoding function cannot reach "$class" as if it were a
    // field.
    if (key.empty() || key[0] == '$') return nullptr;
    return fields_.find(key);
}

// Also true for a field that holds nil, since its reference to entry 0 is stored under the key.
bool KeyedDecoder::containsValueForKey(std::string_view key) const { return field(key) != nullptr; }

void KeyedDecoder::fail(std::string reason) { unarchiver_.fail(std::move(reason)); }

bool KeyedDecoder::failed() const { return unarchiver_.failure_.has_value(); }

const Value* KeyedDecoder::scalarField(std::string_view key, bool (Value::*isKind)() const, const char* kind) {
    const Value* value = field(key);
    // An absent field is no failure. Once the archive has failed, present fields read as absent
    // too, so decoding functions can run to their end without testing each read.
    if (!value || failed()) return nullptr;
    if ((value->*isKind)()) return value;
    fail("field \"" + std::string(key) + "\" of " + className_ + " is not " + kind);
    return nullptr;
}

bool KeyedDecoder::decodeBool(std::string_view key, bool fallback) {
    const Value* value = scalarField(key, &Value::isBool, "a boolean");
    return value ? *value->boolValue() : fallback;
}

int64_t KeyedDecoder::decodeInteger(std::string_view key, int64_t fallback) {
    const Value* value = scalarField(key, &Value::isInteger, "an integer");
    return value ? *value->integerValue() : fallback;
}

double KeyedDecoder::decodeDouble(std::string_view key, double fallback) {
    const Value* value = scalarField(key, &Value::isNumber, "a number");
    if (!value) return fallback;
    const double number = *value->doubleValue();
    // The writer refuses these, so what is read here can always be written back.
    if (!std::isfinite(number)) {
        fail("field \"" + std::string(key) + "\" of " + className_ + " is not a finite number");
        return fallback;
    }
    return number;
}

// Absent and nil both give null with no failure, and isNil is not passed on; a caller that must
// tell them apart can ask containsValueForKey.
const Dictionary* KeyedDecoder::referencedEntry(std::string_view key, int64_t* index) {
    const Value* reference = field(key);
    if (!reference || failed()) return nullptr;
    bool isNil = false;
    return unarchiver_.entry(*reference, &isNil, index);
}

std::optional<Value> KeyedDecoder::decodeValue(std::string_view key) {
    int64_t index = 0;
    const Dictionary* entry = referencedEntry(key, &index);
    if (!entry) return std::nullopt;
    const Value* value = entry->find(kValueKey);
    // A reference to an object or an array is a failure here, not an absent value. What is
    // returned is a copy, independent of the archive.
    if (*entry->get(kClassKey).asString() != kValueClass || !value || holdsReference(*value)) {
        fail("field \"" + std::string(key) + "\" of " + className_ + " is not a plain value");
        return std::nullopt;
    }
    return *value;
}

const std::any* KeyedDecoder::decodeObjectAny(std::string_view key, std::type_index type) {
    int64_t index = 0;
    const Dictionary* entry = referencedEntry(key, &index);
    if (!entry) return nullptr;
    return unarchiver_.decodeEntry(index, *entry, type);
}

std::optional<std::vector<const std::any*>> KeyedDecoder::decodeObjectsAny(std::string_view key,
                                                                           std::type_index type) {
    int64_t index = 0;
    const Dictionary* entry = referencedEntry(key, &index);
    if (!entry) return std::nullopt;
    // decodeItems makes the same test, but checking first lets the message name the field and the
    // class. An empty array passes and gives an empty list, while an absent or nil field gives
    // nullopt.
    if (*entry->get(kClassKey).asString() != kArrayClass || !entry->get(kItemsKey).asArray()) {
        fail("field \"" + std::string(key) + "\" of " + className_ + " is not an array of objects");
        return std::nullopt;
    }
    return unarchiver_.decodeItems(*entry, type);
}

}  // namespace foundation
