#pragma once
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Date.h"

namespace foundation {

using Bytes = std::vector<uint8_t>;

class Value;
using Array = std::vector<Value>;

// A string-keyed map that keeps its keys in insertion order, so that a file read and written back (or a
// dictionary built key by key for an exported format) keeps the order its author chose. Setting an existing
// key replaces the value in place; a new key goes to the end. Equality ignores order.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    // Defined below Value: clang needs the entry type complete for these bodies.
    size_t size() const;
    bool empty() const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // The value under key, or null when absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // The value under key, or a null value when absent.
    const Value& get(std::string_view key) const;
    // The value under key, inserted as null at the end when absent.
    Value& operator[](std::string_view key);

    void set(std::string_view key, Value value);
    // False when the key was absent.
    bool remove(std::string_view key);
    void clear();

    std::vector<std::string> keys() const;
    // Iteration in key order; values may be changed through the mutable iterators, keys may not.
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    std::vector<Entry>::iterator begin();
    std::vector<Entry>::iterator end();

    bool operator==(const Dictionary& other) const;

private:
    void reindexFrom(size_t position);
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

// One value of a property list, a JSON document or the settings store.
class Value {
public:
    enum class Type { Null, Bool, Integer, Double, String, Date, Data, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : storage_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T value) : storage_(static_cast<int64_t>(value)) {}
    Value(double value) : storage_(value) {}
    Value(float value) : storage_(static_cast<double>(value)) {}
    Value(const char* value) : storage_(std::string(value ? value : "")) {}
    Value(std::string value) : storage_(std::move(value)) {}
    Value(std::string_view value) : storage_(std::string(value)) {}
    Value(foundation::Date value) : storage_(value) {}
    Value(Bytes value) : storage_(std::move(value)) {}
    Value(foundation::Array value) : storage_(std::move(value)) {}
    Value(foundation::Dictionary value) : storage_(std::move(value)) {}

    static Value array(std::initializer_list<Value> items) { return Value(foundation::Array(items)); }
    static Value data(const void* bytes, size_t length);

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return type() == Type::String; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Soft accessors: nullopt when the value is of another kind. Booleans and numbers convert into each
    // other (a number is true when non-zero; a double becomes an integer by truncation when in range);
    // strings never turn into numbers here.
    std::optional<bool> boolValue() const;
    std::optional<int64_t> integerValue() const;
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const;
    std::optional<foundation::Date> dateValue() const;

    bool boolOr(bool fallback) const { return boolValue().value_or(fallback); }
    int64_t integerOr(int64_t fallback) const { return integerValue().value_or(fallback); }
    double doubleOr(double fallback) const { return doubleValue().value_or(fallback); }
    std::string stringOr(std::string fallback) const;

    // Borrowed views: null when the value is of another kind.
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    std::string* asString() { return std::get_if<std::string>(&storage_); }
    const Bytes* asData() const { return std::get_if<Bytes>(&storage_); }
    const foundation::Array* asArray() const { return std::get_if<foundation::Array>(&storage_); }
    foundation::Array* asArray() { return std::get_if<foundation::Array>(&storage_); }
    const foundation::Dictionary* asDictionary() const { return std::get_if<foundation::Dictionary>(&storage_); }
    foundation::Dictionary* asDictionary() { return std::get_if<foundation::Dictionary>(&storage_); }

    // Lookups that never fail: a missing key, an index out of range or a value of another kind give null,
    // so chains like value["a"][0]["b"] are safe.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](size_t index) const;
    const Value& operator[](int index) const;

    // Integers and doubles compare by numeric value; every other kind only equals its own kind.
    bool operator==(const Value& other) const;

    static const Value& null();

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, foundation::Date, Bytes, foundation::Array,
                 foundation::Dictionary>
        storage_;
};

inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const { return entries_.end(); }
inline std::vector<Dictionary::Entry>::iterator Dictionary::begin() { return entries_.begin(); }
inline std::vector<Dictionary::Entry>::iterator Dictionary::end() { return entries_.end(); }

const char* valueTypeName(Value::Type type);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace foundation
