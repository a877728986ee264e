/*
 * Turns values into the bytes of a binary property list in two stages. First the objects are
 * gathered into a flat table, where a container refers to its children by index; then finish lays
 * out signature, objects, offset table and trailer in one pass. The table is filled either by
 * walking a whole Value tree or node by node through the builder, and both routes share the same
 * table and finish. Object 0 is written as the top object, so the root has to be added first.
 * Texts and data are held by view or pointer, so their sources must stay alive and unchanged until
 * finish returns.
 */
#include "platform/foundation/PropertyListBinaryWriter.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/foundation/ErrorReporting.h"
#include "platform/foundation/PropertyList.h"

namespace foundation {
namespace {

// Bytes needed for an unsigned number, as offsets and references are sized.
unsigned neededBytes(uint64_t value) {
    // Zero still takes one byte. The limit of 8 also keeps the shift below 64 bits, beyond which
    // it would be undefined. 255 gives 1, 256 gives 2 and 65536 gives 3.
    unsigned count = 1;
    while (count < 8 && (value >> (8 * count)) != 0) ++count;
    return count;
}

// The file is laid out into a buffer sized for it beforehand, through a cursor: no growth check per byte.
struct Cursor {
    // Nothing here knows where the buffer ends: whoever creates the cursor must have made room for
    // all that is put through it.
    uint8_t* at;
    void byte(uint8_t value) { *at++ = value; }
    void bytes(const void* from, size_t count) {
        // An empty source may have a null pointer, which memcpy does not allow even for zero
        // bytes.
        if (count) std::memcpy(at, from, count);
        at += count;
    }
};

// Writes the low `count` bytes, highest first, and drops anything above them, so the caller picks
// a width that holds the value. 0x1234 in three bytes becomes 00 12 34.
void putBigEndian(Cursor& out, uint64_t value, unsigned count) {
    // References and offsets of an archive take one or two bytes.
    if (count == 1) return out.byte(static_cast<uint8_t>(value));
    if (count == 2) {
        out.byte(static_cast<uint8_t>(value >> 8));
        return out.byte(static_cast<uint8_t>(value));
    }
    for (unsigned k = count; k-- > 0;) out.byte(static_cast<uint8_t>(value >> (8 * k)));
}

// An integer object: 1, 2, 4 or 8 bytes by magnitude, negative numbers in 8.
void putInteger(Cursor& out, uint64_t value) {
    // The comparisons are unsigned, so a negative number cast by the caller is at least 2^63 and
    // falls through to the last branch: -1 becomes 0x13 and eight FF bytes.
    if (value <= 0xFF) {
        out.byte(0x10);
        putBigEndian(out, value, 1);
    } else if (value <= 0xFFFF) {
        out.byte(0x11);
        putBigEndian(out, value, 2);
    } else if (value <= 0xFFFFFFFFull) {
        out.byte(0x12);
        putBigEndian(out, value, 4);
    } else {
        out.byte(0x13);
        putBigEndian(out, value, 8);
    }
}

// The low four bits hold lengths up to 14; 15 there means that an integer object with the length
// follows. So 14 ASCII characters start with 5E, and 15 start with 5F 10 0F.
void putMarker(Cursor& out, uint8_t kind, uint64_t length) {
    if (length < 0x0F) {
        out.byte(static_cast<uint8_t>(kind | length));
    } else {
        out.byte(static_cast<uint8_t>(kind | 0x0F));
        putInteger(out, length);
    }
}

// The most a marker and its length take.
constexpr size_t kMarkerBound = 1 + 9;

// Reals and dates are compared by these bits, not as doubles: 0.0 and -0.0 stay two objects, while
// NaNs with the same bits become one.
uint64_t bitsOf(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Recognises the one-key dictionary that stands for a UID. With a second key, a negative number or
// a value that is not an integer it gives nothing, and the dictionary is written as an ordinary
// one.
std::optional<int64_t> uidOf(const Dictionary& dictionary) {
    if (dictionary.size() != 1) return std::nullopt;
    const Value* value = dictionary.find(kPropertyListUIDKey);
    if (!value || !value->isInteger() || *value->integerValue() < 0) return std::nullopt;
    return value->integerValue();
}

}  // namespace

class BinaryPropertyListBuilder::Writer {
public:
    explicit Writer(Error* error) : error_(error) {}

    // Expects a fresh writer: the root gets index 0 because a container enters the table before
    // its children.
    std::optional<Bytes> write(const Value& root) {
        if (!collect(root, 0)) return std::nullopt;
        return finish();
    }

    std::optional<Bytes> finish() {
        // The width comes from the object count, not the highest index, so 256 objects already
        // take two bytes. It must be set before sizeBound and emit, which both read it.
        refSize_ = neededBytes(objects_.size());
        // Room for the most each object can take; the file is cut to what it took.
        size_t bound = 8 + 32 + 8 * objects_.size();
        // Added to 8 bytes of signature, 32 of trailer and at most 8 per offset. No sizeBound may
        // be less than emit writes for that object, since the cursor would run past the buffer.
        for (const Object& object : objects_) bound += sizeBound(object);
        Bytes out(bound);
        Cursor cursor{out.data()};
        const char signature[] = "bplist00";
        // The count is spelled out because the array also holds a terminating NUL, which must not
        // be written.
        cursor.bytes(signature, 8);
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& object : objects_) {
            // Taken before the object is emitted, so entry i is where the marker of object i lies;
            // references depend on this order.
            offsets.push_back(static_cast<uint64_t>(cursor.at - out.data()));
            emit(cursor, object);
        }
        const auto tableOffset = static_cast<uint64_t>(cursor.at - out.data());
        // The table lies after all objects, so a width that holds its own offset holds every
        // object's offset too. A table at 300 gives two-byte entries.
        const unsigned offsetSize = neededBytes(tableOffset);
        for (uint64_t offset : offsets) putBigEndian(cursor, offset, offsetSize);
        // The 32-byte trailer starts here: six zero bytes, the two widths, then object count, top
        // object and table offset in eight bytes each.
        for (int i = 0; i < 6; ++i) cursor.byte(0);
        cursor.byte(static_cast<uint8_t>(offsetSize));
        cursor.byte(static_cast<uint8_t>(refSize_));
        putBigEndian(cursor, objects_.size(), 8);
        putBigEndian(cursor, 0, 8);
        putBigEndian(cursor, tableOffset, 8);
        out.resize(static_cast<size_t>(cursor.at - out.data()));
        return out;
    }

    // The nodes one at a time, each as collect adds it.
    std::optional<uint64_t> string(std::string_view text) {
        if (!soundText(text)) {
            fail("Property list string is not valid UTF-8 or holds a NUL");
            return std::nullopt;
        }
        // The view is stored as it is, so the caller's text must last until finish. If an equal
        // string is already in the table, its index is returned and the new view is dropped.
        return shared(Object{Kind::String, nullptr, text});
    }
    std::optional<uint64_t> key(std::string_view text) {
        if (!soundText(text)) {
            fail("Property list key is not valid UTF-8");
            return std::nullopt;
        }
        return shared(Object{Kind::Key, nullptr, text});
    }
    // The cast keeps the two's complement bits, so negative numbers survive the unsigned field.
    uint64_t integer(int64_t value) { return scalar(Kind::Integer, static_cast<uint64_t>(value)); }
    uint64_t uid(uint64_t index) { return scalar(Kind::Uid, index); }
    uint64_t container(bool dictionary, size_t count) {
        const uint64_t at = objects_.size();
        objects_.push_back(Object{dictionary ? Kind::Dictionary : Kind::Array, nullptr});
        // Read before refs_ grows, while its size is still the start of this container's block.
        objects_.back().firstRef = refs_.size();
        objects_.back().refCount = count;
        // New slots hold 0, which is a reference to object 0, so the caller has to fill each slot
        // before finish.
        refs_.resize(refs_.size() + (dictionary ? 2 * count : count));
        return at;
    }
    // The slot is relative to the container's block and is not checked; one past the block would
    // land in another container's references.
    void setRef(uint64_t container, size_t slot, uint64_t child) { refs_[objects_[container].firstRef + slot] = child; }
    size_t refCount(uint64_t container) const { return objects_[container].refCount; }

private:
    enum class Kind : uint8_t { Bool, Integer, Real, Date, Data, String, Key, Uid, Array, Dictionary };
    // One entry of the object table; the kind decides which other fields count. Children are given
    // by position in refs_ rather than by pointer, because that vector moves as it grows.
    struct Object {
        Kind kind;
        const Value* value = nullptr;     // scalars and containers
        std::string_view text;            // strings and keys
        uint64_t number = 0;              // integers, UIDs, bit patterns of reals and dates
        size_t firstRef = 0, refCount = 0;  // children in refs_: an array's items, a dictionary's keys then values
    };

    bool fail(const char* reason) { return writeFailure(error_, reason); }

    static bool soundText(std::string_view text) {
        // Nearly every key and string of an archive is ASCII without a NUL: one pass that the compiler widens
        // tells, and only the others are checked in full.
        bool plain = true;
        // Subtracting 1 lets one comparison rule out both ends: 0 wraps to a huge number and 0x80
        // becomes 0x7F, and both fail, while 0x01 to 0x7F pass.
        for (const char c : text) plain &= static_cast<unsigned char>(c) - 1u < 0x7Fu;
        return plain || (isValidUtf8(text) && text.find('\0') == std::string_view::npos);
    }

    // Scalars the library shares: one object for each equal value of a kind (keys apart from strings).
    // Data, arrays and dictionaries are never shared. The table holds object indices (plus one; 0 is free),
    // the objects their keys: an archive's few dozen scalars cost no allocation each.
    static bool isText(Kind kind) { return kind == Kind::String || kind == Kind::Key; }
    // Mixing in the kind spreads equal numbers of different kinds, such as true, integer 1 and UID
    // 1. The hash only picks the starting slot; sameKey decides.
    static size_t hashOf(const Object& object) {
        const size_t h = isText(object.kind) ? std::hash<std::string_view>()(object.text)
                                             : std::hash<uint64_t>()(object.number * 0x9E3779B97F4A7C15ull);
        return h ^ (static_cast<size_t>(object.kind) * 0x85EBCA6Bu);
    }
    // Kind comes first because equal numbers can need different markers: integer 1 and UID 1 must
    // not become one object.
    static bool sameKey(const Object& a, const Object& b) {
        if (a.kind != b.kind) return false;
        return isText(a.kind) ? a.text == b.text : a.number == b.number;
    }
    void growShared() {
        // An archive of one change's values shares some fifty scalars and texts: room for them at once.
        std::vector<uint64_t> slots(sharedSlots_.empty() ? 128 : 2 * sharedSlots_.size(), 0);
        // Works as a mask because the size starts at 128 and doubles, so it stays a power of two.
        const size_t mask = slots.size() - 1;
        for (uint64_t slot : sharedSlots_) {
            if (!slot) continue;
            // Only the slots are placed anew. The object indices in them stay as they are, so
            // references already handed out remain valid.
            size_t at = hashOf(objects_[slot - 1]) & mask;
            while (slots[at]) at = (at + 1) & mask;
            slots[at] = slot;
        }
        sharedSlots_ = std::move(slots);
    }
    uint64_t shared(Object object) {
        // Growing comes first, so the mask fits the final table and is not taken from an empty
        // one. It also keeps free slots, without which the probe below might not end. With 128
        // slots, the 65th distinct scalar triggers it.
        if (2 * (sharedCount_ + 1) > sharedSlots_.size()) growShared();
        const size_t mask = sharedSlots_.size() - 1;
        size_t at = hashOf(object) & mask;
        for (; sharedSlots_[at]; at = (at + 1) & mask)
            if (sameKey(objects_[sharedSlots_[at] - 1], object)) return sharedSlots_[at] - 1;
        const uint64_t index = objects_.size();
        objects_.push_back(object);
        // Stored plus one, since object 0 would otherwise look like a free slot.
        sharedSlots_[at] = index + 1;
        ++sharedCount_;
        return index;
    }

    uint64_t scalar(Kind kind, uint64_t number, const Value* value = nullptr) {
        return shared(Object{kind, value, {}, number});
    }

public:
    // Adds the value and what it holds in the library's order (a dictionary's keys and values alternating),
    // giving the object's index through `index`.
    bool collect(const Value& value, int depth, uint64_t* index = nullptr) {
        // The root is at depth 0, so a value exactly at the limit still passes. This also bounds
        // the recursion. After a failure the objects added so far stay in the table and `index` is
        // untouched.
        if (depth > kPropertyListMaxDepth) return fail("Property list nested too deeply");
        uint64_t at = 0;
        switch (value.type()) {
            case Value::Type::Null: return fail("Null has no property list form");
            case Value::Type::Bool: at = scalar(Kind::Bool, *value.boolValue() ? 1 : 0); break;
            case Value::Type::Integer:
                at = scalar(Kind::Integer, static_cast<uint64_t>(*value.integerValue()));
                break;
            case Value::Type::Double: at = scalar(Kind::Real, bitsOf(*value.doubleValue())); break;
            case Value::Type::Date: {
                const double interval = value.dateValue()->timeIntervalSinceReferenceDate();
                // Applies to dates alone; a Double goes in with whatever bits it has, NaN and
                // infinity included.
                if (!std::isfinite(interval)) return fail("A date must be finite");
                at = scalar(Kind::Date, bitsOf(interval));
                break;
            }
            case Value::Type::String: {
                const std::string& text = *value.asString();
                if (!soundText(text)) return fail("Property list string is not valid UTF-8 or holds a NUL");
                at = shared(Object{Kind::String, &value, text});
                break;
            }
            case Value::Type::Data:
                at = objects_.size();
                objects_.push_back(Object{Kind::Data, &value});
                break;
            case Value::Type::Array: {
                at = objects_.size();
                objects_.push_back(Object{Kind::Array, &value});
                const Array& items = *value.asArray();
                const size_t first = refs_.size();
                // All slots are reserved before descending, so the items' own references land
                // behind them and this block stays contiguous. For [[a], b] the outer array holds
                // slots 0 and 1, the inner one slot 2.
                refs_.resize(first + items.size());
                // Goes through the index, as does the code below: collecting a child can
                // reallocate objects_ and refs_, and a reference kept across it would dangle.
                objects_[at].firstRef = first;
                objects_[at].refCount = items.size();
                for (size_t i = 0; i < items.size(); ++i) {
                    uint64_t child = 0;
                    if (!collect(items[i], depth + 1, &child)) return false;
                    refs_[first + i] = child;
                }
                break;
            }
            case Value::Type::Dictionary: {
                const Dictionary& entries = *value.asDictionary();
                // Must come before the dictionary gets an index: a UID becomes a single scalar,
                // and its key and number get no objects of their own.
                if (auto uid = uidOf(entries)) {
                    at = scalar(Kind::Uid, static_cast<uint64_t>(*uid));
                    break;
                }
                at = objects_.size();
                objects_.push_back(Object{Kind::Dictionary, &value});
                const size_t count = entries.size();
                const size_t first = refs_.size();
                // Keys fill the first half and values the second. With three entries, entry 1 has
                // its key at first + 1 and its value at first + 4.
                refs_.resize(first + 2 * count);
                objects_[at].firstRef = first;
                objects_[at].refCount = count;
                size_t i = 0;
                for (const auto& [key, item] : entries) {
                    if (!soundText(key)) return fail("Property list key is not valid UTF-8");
                    refs_[first + i] = shared(Object{Kind::Key, nullptr, key});
                    uint64_t child = 0;
                    if (!collect(item, depth + 1, &child)) return false;
                    refs_[first + count + i] = child;
                    ++i;
                }
                break;
            }
        }
        if (index) *index = at;
        return true;
    }

    // One byte of 0x80 or more switches the whole text from one byte per character to UTF-16.
    void putText(Cursor& out, std::string_view text) {
        bool ascii = true;
        for (unsigned char c : text)
            if (c >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            putMarker(out, 0x50, text.size());
            out.bytes(text.data(), text.size());
            return;
        }
        units_.clear();
        for (size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            uint32_t code = 0;
            size_t length = 1;
            if (c < 0x80) code = c;
            else if (c < 0xE0) code = c & 0x1F, length = 2;
            else if (c < 0xF0) code = c & 0x0F, length = 3;
            else code = c & 0x07, length = 4;
            // Reads the continuation bytes without a bounds check, relying on soundText having
            // passed every text before it entered the table. C3 A9 gives 3 << 6 | 0x29, which is
            // 0xE9.
            for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += length;
            // Code points past 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, whose upper
            // bits give D83D and whose low ten bits give DE00.
            if (code >= 0x10000) {
                code -= 0x10000;
                units_.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
                units_.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
            } else {
                units_.push_back(static_cast<uint16_t>(code));
            }
        }
        // The length counts 16-bit units, not bytes, so a lone 0xE9 is written as 61 00 E9.
        putMarker(out, 0x60, units_.size());
        for (uint16_t unit : units_) putBigEndian(out, unit, 2);
    }

    // A text takes at most two bytes for each of its UTF-8 bytes (one UTF-16 unit, or a pair for four).
    size_t sizeBound(const Object& object) const {
        // Has to be kept in step with emit: a form that takes more bytes there needs a larger
        // bound here. The 9 is a marker and eight bytes.
        switch (object.kind) {
            case Kind::Bool: return 1;
            case Kind::Integer:
            case Kind::Real:
            case Kind::Date:
            case Kind::Uid: return 9;
            case Kind::Data: return kMarkerBound + object.value->asData()->size();
            case Kind::String:
            case Kind::Key: return kMarkerBound + 2 * object.text.size();
            case Kind::Array: return kMarkerBound + object.refCount * refSize_;
            case Kind::Dictionary: return kMarkerBound + 2 * object.refCount * refSize_;
        }
        return 0;
    }

    void emit(Cursor& out, const Object& object) {
        switch (object.kind) {
            case Kind::Bool: out.byte(object.number ? 0x09 : 0x08); return;
            case Kind::Integer: putInteger(out, object.number); return;
            case Kind::Real: {
                double value = 0;
                std::memcpy(&value, &object.number, sizeof value);
                // A real that a float holds exactly is written in four bytes.
                const auto narrow = static_cast<float>(value);
                // 0.5 passes and takes four bytes after its marker, 0.1 does not and takes eight.
                // NaN is unequal to itself, so it goes the long way and keeps its exact bits.
                if (static_cast<double>(narrow) == value) {
                    uint32_t bits = 0;
                    std::memcpy(&bits, &narrow, sizeof bits);
                    out.byte(0x22);
                    putBigEndian(out, bits, 4);
                } else {
                    out.byte(0x23);
                    putBigEndian(out, object.number, 8);
                }
                return;
            }
            case Kind::Date:
                out.byte(0x33);
                putBigEndian(out, object.number, 8);
                return;
            case Kind::Data: {
                const Bytes& bytes = *object.value->asData();
                putMarker(out, 0x40, bytes.size());
                out.bytes(bytes.data(), bytes.size());
                return;
            }
            case Kind::String:
            case Kind::Key: putText(out, object.text); return;
            case Kind::Uid: {
                const unsigned width = object.number <= 0xFF ? 1 : object.number <= 0xFFFF ? 2
                                       : object.number <= 0xFFFFFFFFull ? 4 : 8;
                // The low bits hold the width less one, so UID 300 is written as 81 01 2C.
                out.byte(static_cast<uint8_t>(0x80 | (width - 1)));
                putBigEndian(out, object.number, width);
                return;
            }
            case Kind::Array:
                putMarker(out, 0xA0, object.refCount);
                for (size_t i = 0; i < object.refCount; ++i) putBigEndian(out, refs_[object.firstRef + i], refSize_);
                return;
            case Kind::Dictionary:
                putMarker(out, 0xD0, object.refCount);
                // The marker gives the number of entries, but twice as many references follow;
                // refs_ already has them in file order.
                for (size_t i = 0; i < 2 * object.refCount; ++i)
                    putBigEndian(out, refs_[object.firstRef + i], refSize_);
                return;
        }
    }

    Error* error_;
    // Append-only: a position here is the index that references and callers hold, so removing or
    // reordering entries would break them.
    std::vector<Object> objects_;
    std::vector<uint64_t> refs_;
    std::vector<uint64_t> sharedSlots_;  // open addressing, a power of two in size, at most half full
    size_t sharedCount_ = 0;
    // Scratch for putText, kept between calls so that its storage is reused.
    std::vector<uint16_t> units_;
    unsigned refSize_ = 1;
};

std::optional<Bytes> binaryPropertyListFromValue(const Value& value, Error* error) {
    return BinaryPropertyListBuilder::Writer(error).write(value);
}

BinaryPropertyListBuilder::BinaryPropertyListBuilder(Error* error) : writer_(std::make_unique<Writer>(error)) {}
// Defined here because unique_ptr needs the complete Writer to destroy it.
BinaryPropertyListBuilder::~BinaryPropertyListBuilder() = default;

// `depth` is how deep the value will sit in the finished list. The writer cannot tell this for
// containers built by hand, so the caller supplies it for the nesting limit.
std::optional<uint64_t> BinaryPropertyListBuilder::value(const Value& value, int depth) {
    uint64_t index = 0;
    if (!writer_->collect(value, depth, &index)) return std::nullopt;
    return index;
}
std::optional<uint64_t> BinaryPropertyListBuilder::string(std::string_view text) { return writer_->string(text); }
std::optional<uint64_t> BinaryPropertyListBuilder::key(std::string_view text) { return writer_->key(text); }
uint64_t BinaryPropertyListBuilder::integer(int64_t value) { return writer_->integer(value); }
uint64_t BinaryPropertyListBuilder::uid(uint64_t index) { return writer_->uid(index); }
uint64_t BinaryPropertyListBuilder::array(size_t count) { return writer_->container(false, count); }
uint64_t BinaryPropertyListBuilder::dictionary(size_t count) { return writer_->container(true, count); }
void BinaryPropertyListBuilder::setItem(uint64_t array, size_t position, uint64_t item) {
    writer_->setRef(array, position, item);
}
void BinaryPropertyListBuilder::setEntry(uint64_t dictionary, size_t position, uint64_t key, uint64_t value) {
    writer_->setRef(dictionary, position, key);
    // Values start after all the keys, so the container's entry count is added to the position.
    writer_->setRef(dictionary, writer_->refCount(dictionary) + position, value);
}
std::optional<Bytes> BinaryPropertyListBuilder::finish() { return writer_->finish(); }

}  // namespace foundation
