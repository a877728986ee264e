#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListBinaryWriter.h"
#include "platform/foundation/Value.h"

namespace foundation {

// A keyed archive is a binary property list:
//   {"$archiver": "MoodKeyedArchive", "$version": 1, "$top": {"root": UID}, "$objects": [...]}
// Entry 0 of the object table is the string "$null" (a nil reference); every other entry is a dictionary
// with "$class" and the object's fields. A field holds a boolean, an integer or a real inline, or a UID
// referring to another entry. Two built-in classes carry what is not an object of a class: "$value" (one
// property-list value under "$value") and "$array" (references under "$items").
inline constexpr const char* kKeyedArchiverName = "MoodKeyedArchive";
inline constexpr int64_t kKeyedArchiveVersion = 1;
// Objects nested deeper than this (through references) are refused, so a hostile chain cannot exhaust the stack.
inline constexpr int kKeyedArchiveMaxDepth = 256;

class KeyedEncoder;

// An object that can write itself into a keyed archive under a class name.
class KeyedArchivable {
public:
    virtual ~KeyedArchivable() = default;
    virtual std::string archiveClassName() const = 0;
    virtual void encodeWithCoder(KeyedEncoder& coder) const = 0;
};

// Handed to an object's encodeWithCoder. Keys must not start with "$". A key written twice keeps the last value.
class KeyedEncoder {
public:
    void encodeBool(std::string_view key, bool value);
    void encodeInteger(std::string_view key, int64_t value);
    void encodeDouble(std::string_view key, double value);
    // A property-list value (string, number, data, date, array, dictionary); null writes nothing.
    void encodeValue(std::string_view key, const Value& value);
    void encodeValue(std::string_view key, Value&& value);
    // Another object (null: nil). An object reached twice is stored once and decodes as one shared object;
    // an object that refers back to one still being encoded fails the archive.
    void encodeObject(std::string_view key, const KeyedArchivable* object);
    void encodeObject(std::string_view key, const std::shared_ptr<const KeyedArchivable>& object) {
        encodeObject(key, object.get());
    }
    void encodeObjects(std::string_view key, const std::vector<const KeyedArchivable*>& objects);

    // Makes the whole archive fail (for an object that finds itself unfit to be written).
    void fail(std::string reason);

private:
    friend class KeyedArchiver;
    explicit KeyedEncoder(class KeyedArchiver& archiver, size_t entry) : archiver_(archiver), entry_(entry) {}
    bool checkKey(std::string_view key);
    KeyedArchiver& archiver_;
    size_t entry_;
};

// Writes an object graph into a keyed archive.
class KeyedArchiver {
public:
    // The archive of root, or nullopt with a KeyedArchiveCorrupt error (kFoundationErrorDomain) when an
    // object could not be written.
    static std::optional<Bytes> archivedData(const KeyedArchivable& root, Error* error = nullptr);
    // An archive whose root is one property-list value ("$value"); a null value makes the root nil.
    static std::optional<Bytes> archivedDataWithRootValue(const Value& value, Error* error = nullptr);
    // An archive whose root is an array of objects ("$array").
    static std::optional<Bytes> archivedDataWithRootObjects(const std::vector<const KeyedArchivable*>& objects,
                                                            Error* error = nullptr);

private:
    friend class KeyedEncoder;
    // The object table as it is written, without a Value tree of it: "$null", an object (its class and its
    // fields, each a plain value or a reference), one stored value, or an array of references.
    struct Field {
        uint32_t key = 0;        // in keys_
        int64_t reference = -1;  // an entry, or -1 for the plain value
        Value plain;
    };
    struct Entry {
        enum class Kind : uint8_t { Null, Object, Stored, Items } kind = Kind::Null;
        bool encoding = false;  // an object whose fields are being written
        uint32_t className = 0;  // in classNames_
        std::vector<Field> fields;
        Value stored;
        std::vector<int64_t> items;
    };

    KeyedArchiver();
    std::optional<Bytes> finish(int64_t top, Error* error);
    bool writeEntry(BinaryPropertyListBuilder& builder, const Entry& entry, uint64_t* index);
    // A key or class name's node in the builder: added at its first use, as the builder would share it anyway.
    std::optional<uint64_t> keyNode(BinaryPropertyListBuilder& builder, uint32_t key);
    std::optional<uint64_t> classNameNode(BinaryPropertyListBuilder& builder, uint32_t className);
    int64_t reference(const KeyedArchivable* object);
    int64_t valueEntry(Value value);
    int64_t arrayEntry(const std::vector<const KeyedArchivable*>& objects);
    void setField(size_t entry, std::string_view key, int64_t reference, Value plain);
    void fail(std::string reason);

    std::vector<Entry> objects_;
    std::vector<std::string> classNames_;
    std::vector<std::string> keys_;
    // While the table is written: the builder's node of each key and class name (kNoNode until used), and of
    // the few fixed texts every entry names.
    static constexpr uint64_t kNoNode = UINT64_MAX;
    std::vector<uint64_t> keyNodes_;
    std::vector<uint64_t> classNameNodes_;
    enum Fixed : uint8_t { NullString, ClassKey, ValueKey, ItemsKey, ValueClass, ArrayClass, FixedCount };
    uint64_t fixedNodes_[FixedCount];
    std::optional<uint64_t> fixedNode(BinaryPropertyListBuilder& builder, Fixed which);
    // Each object written, with its entry: searched in order while few (an archive of one change's values
    // holds about ten), through the map beside once many.
    std::vector<std::pair<const KeyedArchivable*, int64_t>> known_;
    std::unordered_map<const KeyedArchivable*, int64_t> knownIndex_;
    int64_t knownEntry(const KeyedArchivable* object) const;
    std::optional<std::string> failure_;
};

class KeyedDecoder;

// The closed set of classes an unarchiver may build: each class name with the C++ type it decodes to and its
// decoding function. An archive naming any other class fails.
class KeyedClassSet {
public:
    template <class T>
    using Decode = std::function<std::optional<T>(KeyedDecoder&)>;

    template <class T>
    KeyedClassSet& add(std::string className, Decode<T> decode) {
        classes_.insert_or_assign(std::move(className),
                                  Entry{std::type_index(typeid(T)), [decode](KeyedDecoder& decoder) {
                                            std::optional<T> result = decode(decoder);
                                            return result ? std::any(std::move(*result)) : std::any();
                                        }});
        return *this;
    }

private:
    friend class KeyedDecoder;
    friend class KeyedUnarchiver;
    struct Entry {
        std::type_index type;
        std::function<std::any(KeyedDecoder&)> decode;
    };
    std::map<std::string, Entry, std::less<>> classes_;
};

// Handed to a class's decoding function. Every read checks the stored kind: a field of the wrong kind, a
// reference that leads nowhere, a class outside the set or of the wrong type, or a cycle fails the whole
// archive (the getters then give their fallbacks, and the unarchiver gives nothing).
class KeyedDecoder {
public:
    const std::string& className() const { return className_; }
    bool containsValueForKey(std::string_view key) const;

    // Absent keys give the fallback.
    bool decodeBool(std::string_view key, bool fallback = false);
    int64_t decodeInteger(std::string_view key, int64_t fallback = 0);
    // Integers are accepted as reals.
    double decodeDouble(std::string_view key, double fallback = 0);
    // Absent or nil: nullopt.
    std::optional<Value> decodeValue(std::string_view key);
    template <class T>
    std::optional<T> decodeObject(std::string_view key) {
        const std::any* object = decodeObjectAny(key, typeid(T));
        if (!object || !object->has_value()) return std::nullopt;
        return std::any_cast<T>(*object);
    }
    // Absent: nullopt; nil items are refused.
    template <class T>
    std::optional<std::vector<T>> decodeObjects(std::string_view key) {
        std::optional<std::vector<const std::any*>> items = decodeObjectsAny(key, typeid(T));
        if (!items) return std::nullopt;
        std::vector<T> result;
        result.reserve(items->size());
        for (const std::any* item : *items) result.push_back(std::any_cast<T>(*item));
        return result;
    }

    // Makes the archive fail (for a class that finds a value it cannot accept).
    void fail(std::string reason);
    bool failed() const;

private:
    friend class KeyedUnarchiver;
    KeyedDecoder(class KeyedUnarchiver& unarchiver, const Dictionary& fields, std::string className)
        : unarchiver_(unarchiver), fields_(fields), className_(std::move(className)) {}
    const Value* field(std::string_view key) const;
    // The field when it is of the kind; absent: null; another kind: null and the archive fails.
    // The entry a reference field names; null when absent or nil (no failure) or when it leads nowhere.
    const Dictionary* referencedEntry(std::string_view key, int64_t* index);
    const Value* scalarField(std::string_view key, bool (Value::*isKind)() const, const char* kind);
    const std::any* decodeObjectAny(std::string_view key, std::type_index type);
    std::optional<std::vector<const std::any*>> decodeObjectsAny(std::string_view key, std::type_index type);

    KeyedUnarchiver& unarchiver_;
    const Dictionary& fields_;
    std::string className_;
};

// Reads a keyed archive back into objects of the given classes.
class KeyedUnarchiver {
public:
    // The root object as a T, or nullopt with a KeyedArchiveCorrupt error when the data is no archive of
    // ours, names a class outside the set, holds a root of another type or is damaged in any way.
    template <class T>
    static std::optional<T> unarchivedObject(const Bytes& data, const KeyedClassSet& classes,
                                             Error* error = nullptr) {
        KeyedUnarchiver unarchiver(classes);
        const std::any* root = unarchiver.decodeRoot(data, typeid(T), error);
        if (!root || !root->has_value()) return std::nullopt;
        return std::any_cast<T>(*root);
    }

    // The root "$value" of an archive; nullopt with a KeyedArchiveCorrupt error for anything else.
    static std::optional<Value> unarchivedValue(const Bytes& data, Error* error = nullptr);
    // The root "$array" of an archive, each item a T of the set; nil items are refused.
    template <class T>
    static std::optional<std::vector<T>> unarchivedObjects(const Bytes& data, const KeyedClassSet& classes,
                                                           Error* error = nullptr) {
        KeyedUnarchiver unarchiver(classes);
        std::optional<std::vector<const std::any*>> items = unarchiver.decodeRootArray(data, typeid(T), error);
        if (!items) return std::nullopt;
        std::vector<T> result;
        result.reserve(items->size());
        for (const std::any* item : *items) result.push_back(std::any_cast<T>(*item));
        return result;
    }

private:
    friend class KeyedDecoder;
    explicit KeyedUnarchiver(const KeyedClassSet& classes) : classes_(classes) {}
    // Reads the archive's frame: the root's entry and index, or null (and a failure; *isNil for a nil root).
    const Dictionary* openRoot(const Bytes& data, int64_t* index, bool* isNil);
    std::optional<std::vector<const std::any*>> decodeItems(const Dictionary& entry, std::type_index type);
    std::optional<std::vector<const std::any*>> decodeRootArray(const Bytes& data, std::type_index type,
                                                                Error* error);
    const std::any* decodeRoot(const Bytes& data, std::type_index type, Error* error);
    // The entry a reference field names; nullptr (and a failure) when it is no reference or out of range;
    // *isNil set for the nil entry.
    const Dictionary* entry(const Value& reference, bool* isNil, int64_t* index);
    const std::any* decodeEntry(int64_t index, const Dictionary& entry, std::type_index type);
    void fail(std::string reason);

    const KeyedClassSet& classes_;
    Value plist_;  // the archive read, which objects_ points into
    const Array* objects_ = nullptr;
    // By entry index, sized to the object table when the archive opens; a decoded object always holds a value.
    std::vector<std::any> decoded_;
    std::vector<bool> decoding_;
    int depth_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace foundation
