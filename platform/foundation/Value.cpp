/*
 * Keeps tagged values and insertion-ordered dictionaries of them, and encodes and checks UTF-8. A
 * dictionary's entries sit in one vector; past a small size a hash index maps each key to its
 * position there, and the methods that insert or remove entries keep the two in step. Lookups that
 * find nothing return one shared null value, which lets them be chained. Comparison recurses:
 * dictionaries compare their values, and a value that holds a dictionary or an array compares its
 * contents.
 */
#include "platform/foundation/Value.h"
#include "platform/foundation/Utf8.h"

#include <cmath>
#include <cstring>

namespace foundation {

// ---- Dictionary

// Most dictionaries hold a handful of keys (an archive's objects, a reference, a settings entry): those are
// searched in order, and only larger ones keep a hash index beside their entries.
namespace {
// The ninth key builds the index for all nine entries; a removal that leaves eight drops it again.
// An empty index_ therefore means that entries_ must be searched in order.
constexpr size_t kIndexedAbove = 8;
}

// Going through set means a key listed twice keeps its first position and takes its last value.
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) set(entry.first, entry.second);
}

// The mutable overload changes nothing itself, so one search serves both.
const Value* Dictionary::find(std::string_view key) const {
    return const_cast<Dictionary*>(this)->find(key);
}

// The pointer leads into entries_: a later insertion may move the entries and a removal shifts
// them, so it must not be kept across either.
Value* Dictionary::find(std::string_view key) {
    if (index_.empty()) {
        for (auto& entry : entries_)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    // The index is keyed by std::string, so the view is copied for the lookup.
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const Value& Dictionary::get(std::string_view key) const {
    const Value* value = find(key);
    return value ? *value : Value::null();
}

Value& Dictionary::operator[](std::string_view key) {
    if (Value* value = find(key)) return *value;
    entries_.emplace_back(std::string(key), Value());
    if (entries_.size() > kIndexedAbove) {
        // An empty index here means the limit was just crossed and the earlier entries need
        // indexing too. Otherwise only the new last entry is added.
        if (index_.empty()) reindexFrom(0);
        else index_.emplace(entries_.back().first, entries_.size() - 1);
    }
    return entries_.back().second;
}

// The value arrives as its own object, so a copy taken from this same dictionary is made before
// entries_ can grow and move.
void Dictionary::set(std::string_view key, Value value) {
    if (Value* found = find(key)) {
        *found = std::move(value);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(value));
    if (entries_.size() > kIndexedAbove) {
        if (index_.empty()) reindexFrom(0);
        else index_.emplace(entries_.back().first, entries_.size() - 1);
    }
}

bool Dictionary::remove(std::string_view key) {
    // The size, which is no valid position, stands for "not found".
    size_t position = entries_.size();
    if (index_.empty()) {
        for (size_t i = 0; i < entries_.size() && position == entries_.size(); ++i)
            if (entries_[i].first == key) position = i;
    } else if (auto it = index_.find(std::string(key)); it != index_.end()) {
        position = it->second;
        // The key must leave the index here, since reindexFrom rewrites only the keys that remain.
        index_.erase(it);
    }
    if (position == entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    // Entries behind the gap moved down by one, those before it kept their positions. Removing
    // position 3 of 12 rewrites positions 3 to 10.
    if (entries_.size() <= kIndexedAbove) index_.clear();
    else reindexFrom(position);
    return true;
}

void Dictionary::clear() {
    entries_.clear();
    index_.clear();
}

void Dictionary::reindexFrom(size_t position) {
    // Assignment adds a missing key and overwrites a known one, which suits both the first build
    // and a shift after removal.
    for (size_t i = position; i < entries_.size(); ++i) index_[entries_[i].first] = i;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_) result.push_back(entry.first);
    return result;
}

// Keys are unique within each side, so with equal sizes it is enough to find each of ours in the
// other.
bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    for (const auto& [key, value] : entries_) {
        const Value* theirs = other.find(key);
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}

// ---- Value

Value Value::data(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    return Value(Bytes(p, p + length));
}

const Value& Value::null() {
    // Built on first use and kept until the program ends, so references to it do not dangle.
    static const Value nullValue;
    return nullValue;
}

std::optional<bool> Value::boolValue() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(storage_);
        case Type::Integer: return std::get<int64_t>(storage_) != 0;
        // NaN differs from 0.0 and so counts as true.
        case Type::Double: return std::get<double>(storage_) != 0.0;
        default: return std::nullopt;
    }
}

std::optional<int64_t> Value::integerValue() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
        case Type::Integer: return std::get<int64_t>(storage_);
        case Type::Double: {
            // The lower bound, minus 2 to the 63rd, fits an int64_t and is accepted; the upper
            // bound is one past the largest and is not.
            double d = std::get<double>(storage_);
            // Outside this range the conversion is undefined; such values are no integer.
            if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
            return static_cast<int64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<double> Value::doubleValue() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(storage_) ? 1.0 : 0.0;
        // Integers beyond 2 to the 53rd may be rounded.
        case Type::Integer: return static_cast<double>(std::get<int64_t>(storage_));
        case Type::Double: return std::get<double>(storage_);
        default: return std::nullopt;
    }
}

std::optional<std::string> Value::stringValue() const {
    if (const auto* s = asString()) return *s;
    return std::nullopt;
}

std::optional<foundation::Date> Value::dateValue() const {
    if (const auto* d = std::get_if<foundation::Date>(&storage_)) return *d;
    return std::nullopt;
}

std::string Value::stringOr(std::string fallback) const {
    if (const auto* s = asString()) return *s;
    return fallback;
}

const Value& Value::operator[](std::string_view key) const {
    if (const auto* dictionary = asDictionary()) return dictionary->get(key);
    return null();
}

const Value& Value::operator[](size_t index) const {
    if (const auto* items = asArray(); items && index < items->size()) return (*items)[index];
    return null();
}

const Value& Value::operator[](int index) const {
    // A negative index does not count from the end.
    if (index < 0) return null();
    return (*this)[static_cast<size_t>(index)];
}

// Integer 1 equals double 1.0, but boolean true does not equal integer 1. Two integers compare
// exactly; a mixed pair compares as doubles, so 9007199254740993 equals the double
// 9007199254740992.0.
bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        if (isInteger() && other.isInteger()) return std::get<int64_t>(storage_) == std::get<int64_t>(other.storage_);
        return *doubleValue() == *other.doubleValue();
    }
    return storage_ == other.storage_;
}

const char* valueTypeName(Value::Type type) {
    switch (type) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return "boolean";
        case Value::Type::Integer: return "integer";
        case Value::Type::Double: return "real";
        case Value::Type::String: return "string";
        case Value::Type::Date: return "date";
        case Value::Type::Data: return "data";
        case Value::Type::Array: return "array";
        case Value::Type::Dictionary: return "dictionary";
    }
    return "?";
}

// The lead byte's high bits tell the length and each following byte carries six bits: 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte in lead position, or a lead of F8 and above, ends here.
            return false;
        }
        // The sequence would run past the end of the text.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Indexed by sequence length, the smallest code that needs that many bytes; slots 0 and 1
        // are not reached. C0 80 decodes to 0, below 0x80, and is refused as overlong.
        static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace foundation
