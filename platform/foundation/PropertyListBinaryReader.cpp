/*
 * Decodes binary property lists in two ways that share markerLength and decodeUtf16. BinaryReader
 * reads the trailer, then recurses from the top object and builds a complete Value tree.
 * BinaryPropertyListView checks what the top object reaches in open() and notes in nodes_ where
 * each object reached lies; its accessors then decode single objects on demand, and value() builds
 * a tree from them. The accessors do not check positions again, so they need an open() that
 * returned true and object numbers obtained from that list. Both classes keep a pointer to the
 * input rather than a copy, so the bytes must outlive their use.
 */
#include "platform/foundation/PropertyListBinaryReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/foundation/ErrorReporting.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Utf8.h"

namespace foundation {
namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kTrailerSize = 32;

// Bytes 01 02 give 258. More than 8 bytes would push the first ones out of the result, so callers
// keep count at 8 or less.
uint64_t bigEndianAt(const unsigned char* p, size_t count) {
    uint64_t value = 0;
    for (size_t k = 0; k < count; ++k) value = (value << 8) | p[k];
    return value;
}

// The count that follows the marker at `offset`: its low nibble, or an integer object after it when that is 0xF;
// `at` is where the items begin. False when the integer is malformed or runs into the offset table.
bool markerLength(const unsigned char* bytes, uint64_t tableOffset, uint64_t offset, uint64_t& at, uint64_t& count) {
    // The marker has to lie before the offset table. For AF 11 01 00 the nibble is 0xF, the
    // integer is 1 << 1 = 2 bytes wide, count becomes 256 and at ends up four bytes after the
    // marker.
    count = bytes[offset] & 0x0F;
    at = offset + 1;
    if (count != 0x0F) return true;
    if (at >= tableOffset || (bytes[at] >> 4) != 0x1) return false;
    const uint64_t width = uint64_t{1} << (bytes[at] & 0x0F);
    if (width > 8 || width > tableOffset - at - 1) return false;
    count = bigEndianAt(bytes + at + 1, width);
    at += 1 + width;
    return true;
}

// Big-endian UTF-16 into UTF-8; unpaired surrogates and NUL are refused.
bool decodeUtf16(const unsigned char* p, uint64_t units, std::string& out) {
    // One byte per unit is the least the text can need; a surrogate pair takes 4 bytes for its 2
    // units.
    out.reserve(out.size() + units);
    for (uint64_t i = 0; i < units; ++i) {
        uint32_t code = (uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        if (code >= 0xD800 && code < 0xDC00) {
            // A high surrogate in the last unit has no partner, and reading one would run past the
            // string.
            if (i + 1 == units) return false;
            const uint32_t low = (uint32_t{p[2 * i + 2]} << 8) | p[2 * i + 3];
            if (low < 0xDC00 || low >= 0xE000) return false;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i passes over
            // the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
        }
        if (code == 0) return false;
        appendUtf8(out, code);
    }
    return true;
}

// Reads one list into a Value. Positions and counts are checked before the bytes are read, and
// nesting is limited, but shared objects are copied at every reference without a bound on the
// total; propertyListFromData runs checkBinaryStructure first for that.
class BinaryReader {
public:
    BinaryReader(std::string_view data, Error* error)
        : bytes_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()), error_(error) {}

    std::optional<Value> read() {
        if (size_ < kSignatureSize + kTrailerSize) return fail("Binary property list too short");
        const unsigned char* trailer = bytes_ + size_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = bigEndian(trailer + 8, 8);
        const uint64_t top = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        const uint64_t tableLimit = size_ - kTrailerSize;
        // The widths are tested before the division uses them. An accepted objectCount_ has a
        // table entry for each object within the data, which also limits the size of
        // checkedStrings_.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objectCount_ == 0 ||
            top >= objectCount_ || tableOffset_ < kSignatureSize || tableOffset_ > tableLimit ||
            objectCount_ > (tableLimit - tableOffset_) / offsetSize_)
            return fail("Binary property list has a damaged trailer");
        checkedStrings_.assign(objectCount_, false);
        Value root;
        if (!object(top, 0, root)) return std::nullopt;
        return root;
    }

private:
    static uint64_t bigEndian(const unsigned char* p, size_t count) {
        uint64_t value = 0;
        for (size_t k = 0; k < count; ++k) value = (value << 8) | p[k];
        return value;
    }

    std::nullopt_t fail(const char* reason) {
        readFailure(error_, reason);
        return std::nullopt;
    }
    bool damaged(const char* reason) { return readFailure(error_, reason); }

    bool length(uint64_t offset, uint64_t& at, uint64_t& count) {
        return markerLength(bytes_, tableOffset_, offset, at, count);
    }

    // Whether `count` items of `unit` bytes fit between `at` and the offset table.
    bool fits(uint64_t at, uint64_t count, uint64_t unit) const {
        // Dividing instead of multiplying keeps a huge count from wrapping into a small one. unit
        // must not be 0, which the trailer check ensures for refSize_.
        return at <= tableOffset_ && count <= (tableOffset_ - at) / unit;
    }

    uint64_t reference(uint64_t at) const { return bigEndian(bytes_ + at, refSize_); }

    bool utf16(uint64_t at, uint64_t units, std::string& out) { return decodeUtf16(bytes_ + at, units, out); }

    bool string(uint64_t object, std::string& out) {
        std::string_view text;
        if (!stringView(object, text, out)) return false;
        // A null view means that the text was decoded straight into out. An empty UTF-8 string
        // still has a pointer into the list.
        if (text.data()) out.assign(text);
        return true;
    }

    // A UTF-8 string as a view into the list's bytes, or (UTF-16) decoded into `decoded` with a null view. A
    // string shared by many references (keys, class names) is checked at its first.
    bool stringView(uint64_t object, std::string_view& text, std::string& decoded) {
        const uint64_t offset = bigEndian(bytes_ + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset < kSignatureSize || offset >= tableOffset_) return damaged("Binary property list is damaged");
        const unsigned kind = bytes_[offset] >> 4;
        uint64_t at = 0;
        uint64_t count = 0;
        if ((kind != 0x5 && kind != 0x6) || !length(offset, at, count) || !fits(at, count, kind == 0x6 ? 2 : 1))
            return damaged("Binary property list has a damaged string");
        if (kind == 0x6) {
            text = {};
            if (!utf16(at, count, decoded)) return damaged("Property list string is not valid UTF-16 or holds a NUL");
            return true;
        }
        text = std::string_view(reinterpret_cast<const char*>(bytes_ + at), count);
        // Just the UTF-8 validation is skipped for a known string; its position is worked out each
        // time because the view needs it. UTF-16 strings are decoded afresh and never marked.
        if (checkedStrings_[object]) return true;
        // No writer takes a NUL, so what reads could not be saved again.
        if (!isValidUtf8(text) || text.find('\0') != std::string_view::npos)
            return damaged("Property list string is not valid UTF-8 or holds a NUL");
        checkedStrings_[object] = true;
        return true;
    }

    // Decodes one object into out and recurses for containers, with the top object at depth 0.
    // False means that the reason has been reported and out is not to be used.
    bool object(uint64_t object, int depth, Value& out) {
        if (depth > kPropertyListMaxDepth) return damaged("Property list nested too deeply");
        if (object >= objectCount_) return damaged("Binary property list refers to a missing object");
        const uint64_t offset = bigEndian(bytes_ + tableOffset_ + object * offsetSize_, offsetSize_);
        if (offset < kSignatureSize || offset >= tableOffset_) return damaged("Binary property list is damaged");
        const unsigned marker = bytes_[offset];
        const unsigned nibble = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0:
                // Other markers of this group, such as null, are refused, so no Null value enters
                // the tree.
                if (marker == 0x08 || marker == 0x09) {
                    out = Value(marker == 0x09);
                    return true;
                }
                return damaged("Property list holds a value of unknown type");
            case 0x1: {
                // 1, 2 and 4 bytes are unsigned, 8 signed; of 16 only the low half is kept.
                if (nibble > 4) return damaged("Binary property list has a damaged integer");
                const uint64_t width = uint64_t{1} << nibble;
                if (!fits(offset + 1, width, 1)) return damaged("Binary property list has a damaged integer");
                const uint64_t skip = width == 16 ? 8 : 0;
                // 13 followed by eight FF bytes gives -1, while 10 FF gives 255, because the
                // narrower number is widened without a sign.
                out = Value(static_cast<int64_t>(bigEndian(bytes_ + offset + 1 + skip, width - skip)));
                return true;
            }
            case 0x2: {
                // The nibble is the power of two of the width: 2 for a 4-byte float, 3 for an
                // 8-byte double.
                if ((nibble != 2 && nibble != 3) || !fits(offset + 1, uint64_t{1} << nibble, 1))
                    return damaged("Binary property list has a damaged real");
                const uint64_t bits = bigEndian(bytes_ + offset + 1, uint64_t{1} << nibble);
                if (nibble == 2) {
                    const auto narrow = static_cast<uint32_t>(bits);
                    float value = 0;
                    // Copying the bytes reinterprets the bit pattern without breaking the aliasing
                    // rules; the widening to double is exact.
                    std::memcpy(&value, &narrow, sizeof value);
                    out = Value(static_cast<double>(value));
                } else {
                    double value = 0;
                    std::memcpy(&value, &bits, sizeof value);
                    out = Value(value);
                }
                return true;
            }
            case 0x3: {
                if (marker != 0x33 || !fits(offset + 1, 8, 1)) return damaged("Property list date is damaged");
                const uint64_t bits = bigEndian(bytes_ + offset + 1, 8);
                double interval = 0;
                std::memcpy(&interval, &bits, sizeof interval);
                // A date that is no number could not be written again.
                if (!std::isfinite(interval)) return damaged("Property list date is damaged");
                out = Value(Date::fromReferenceInterval(interval));
                return true;
            }
            case 0x4: {
                uint64_t at = 0;
                uint64_t count = 0;
                if (!length(offset, at, count) || !fits(at, count, 1))
                    return damaged("Binary property list has damaged data");
                out = Value(Bytes(bytes_ + at, bytes_ + at + count));
                return true;
            }
            case 0x5:
            case 0x6: {
                std::string text;
                if (!string(object, text)) return false;
                out = Value(std::move(text));
                return true;
            }
            case 0x8: {
                // Here the nibble is the width less one, not a power of two: 83 has 4 bytes, and
                // 82 with 3 is refused.
                const uint64_t width = nibble + 1;
                if ((width != 1 && width != 2 && width != 4 && width != 8) || !fits(offset + 1, width, 1))
                    return damaged("Binary property list has a damaged reference");
                Dictionary uid;
                uid.set(kPropertyListUIDKey, Value(static_cast<int64_t>(bigEndian(bytes_ + offset + 1, width))));
                out = Value(std::move(uid));
                return true;
            }
            case 0xA:
            case 0xC: {  // a set reads as an array
                uint64_t at = 0;
                uint64_t count = 0;
                if (!length(offset, at, count) || !fits(at, count, refSize_))
                    return damaged("Property list array is damaged");
                // Allocated after fits(), so the element count cannot exceed the bytes left for
                // references in the list.
                Array items(count);
                // The parameter named object hides the method, hence this->.
                for (uint64_t i = 0; i < count; ++i)
                    if (!this->object(reference(at + i * refSize_), depth + 1, items[i])) return false;
                out = Value(std::move(items));
                return true;
            }
            case 0xD: {
                uint64_t at = 0;
                uint64_t count = 0;
                // The first count test keeps 2 * count from wrapping: a count of 2^63 would double
                // to 0 and pass fits().
                if (!length(offset, at, count) || count > tableOffset_ || !fits(at, 2 * count, refSize_))
                    return damaged("Property list dictionary is damaged");
                Dictionary entries;
                std::string decoded;
                for (uint64_t i = 0; i < count; ++i) {
                    // Decoding appends, so the shared buffer has to be emptied for each key.
                    decoded.clear();
                    std::string_view key;
                    const uint64_t keyObject = reference(at + i * refSize_);
                    // stringView does not check the object number itself, unlike object(), so it
                    // is tested here.
                    if (keyObject >= objectCount_ || !stringView(keyObject, key, decoded))
                        return damaged("Property list key is damaged");
                    if (!key.data()) key = decoded;
                    Value item;
                    // The references hold the keys first and then the values: of 3 entries, entry
                    // 1 has its key at reference 1 and its value at reference 4.
                    if (!this->object(reference(at + (count + i) * refSize_), depth + 1, item)) return false;
                    entries.set(key, std::move(item));
                }
                out = Value(std::move(entries));
                return true;
            }
            default: return damaged("Property list holds a value of unknown type");
        }
    }

    const unsigned char* bytes_;
    uint64_t size_;
    Error* error_;
    uint64_t offsetSize_ = 0;
    uint64_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t tableOffset_ = 0;
    // One flag for each object, set once its UTF-8 text has passed validation.
    std::vector<bool> checkedStrings_;
};

}  // namespace

std::optional<Value> propertyListFromBinary(std::string_view data, Error* error) {
    return BinaryReader(data, error).read();
}

}  // namespace foundation

namespace foundation {

namespace {

// Set once a scalar has passed its checks and its Node is filled, so later references skip the
// decoding.
constexpr uint8_t kScalarChecked = 1;
// Set before a container's children are checked, so a cycle meets it as well as a second
// reference.
constexpr uint8_t kContainerReached = 2;

}  // namespace

// Holds the list to the checks of both checkBinaryStructure and the reader, object by object, and to a bound
// of its own on nesting; a container reached twice (which no writer makes) is declined rather than costed.
// Where each object reached lies is noted on the way, so the accessors read it without decoding again.
bool BinaryPropertyListView::open(std::string_view data) {
    bytes_ = reinterpret_cast<const unsigned char*>(data.data());
    size_ = data.size();
    // Positions are stored through 32-bit casts further down, so a larger list is declined here.
    // The size test comes first because memcmp reads 8 bytes.
    if (size_ < kSignatureSize + kTrailerSize || size_ > std::numeric_limits<uint32_t>::max() ||
        std::memcmp(bytes_, "bplist00", kSignatureSize) != 0)
        return false;
    const unsigned char* trailer = bytes_ + size_ - kTrailerSize;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objectCount_ = bigEndianAt(trailer + 8, 8);
    top_ = bigEndianAt(trailer + 16, 8);
    tableOffset_ = bigEndianAt(trailer + 24, 8);
    const uint64_t tableLimit = size_ - kTrailerSize;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objectCount_ == 0 ||
        objectCount_ > tableLimit || top_ >= objectCount_ || tableOffset_ < kSignatureSize ||
        tableOffset_ > tableLimit || objectCount_ > (tableLimit - tableOffset_) / offsetSize_)
        return false;
    // Clears what an earlier open() noted, so a view can be opened again on other data.
    nodes_.assign(objectCount_, Node{});
    cost_ = 0;
    // check() tests the cost on entry, before the object's own share is added, so the last share
    // is compared here.
    return check(top_, 0) && cost_ <= kPropertyListMaxExpandedSize;
}

uint64_t BinaryPropertyListView::offset(uint64_t object) const {
    return bigEndianAt(bytes_ + tableOffset_ + object * offsetSize_, offsetSize_);
}

uint64_t BinaryPropertyListView::reference(uint64_t at) const {
    if (refSize_ == 1) return bytes_[at];
    if (refSize_ == 2) return (uint64_t{bytes_[at]} << 8) | bytes_[at + 1];
    return bigEndianAt(bytes_ + at, refSize_);
}

bool BinaryPropertyListView::length(uint64_t offset, uint64_t& at, uint64_t& count) const {
    return markerLength(bytes_, tableOffset_, offset, at, count);
}

bool BinaryPropertyListView::fits(uint64_t at, uint64_t count, uint64_t unit) const {
    return at <= tableOffset_ && count <= (tableOffset_ - at) / unit;
}

bool BinaryPropertyListView::checkString(uint64_t object) {
    if (object >= objectCount_) return false;
    Node& node = nodes_[object];
    if (node.flags & kScalarChecked) {
        // Checked before, perhaps as a value of another kind: a key must still be a string.
        const unsigned kind = bytes_[node.offset] >> 4;
        if (kind != 0x5 && kind != 0x6) return false;
        const uint64_t unit = kind == 0x6 ? 2 : 1;
        // Each reference is charged, even to a string already checked, because value() copies the
        // text at each one.
        cost_ += kPropertyListNodeCost + std::min<uint64_t>(node.count * unit, kPropertyListMaxExpandedSize);
        return true;
    }
    const uint64_t at0 = offset(object);
    if (at0 < kSignatureSize || at0 >= tableOffset_) return false;
    const unsigned kind = bytes_[at0] >> 4;
    if (kind != 0x5 && kind != 0x6) return false;
    uint64_t at = 0;
    uint64_t count = 0;
    if (!length(at0, at, count) || !fits(at, count, kind == 0x6 ? 2 : 1)) return false;
    cost_ += kPropertyListNodeCost + std::min<uint64_t>(count * (kind == 0x6 ? 2 : 1), kPropertyListMaxExpandedSize);
    if (kind == 0x6) {
        // Decoded just to find unpaired surrogates and NULs; text() decodes again and relies on
        // this having succeeded.
        std::string decoded;
        if (!decodeUtf16(bytes_ + at, count, decoded)) return false;
    } else {
        const std::string_view text(reinterpret_cast<const char*>(bytes_ + at), count);
        if (!isValidUtf8(text) || text.find('\0') != std::string_view::npos) return false;
    }
    // Filled last, so the flag implies a sound string and the accessors can read its contents
    // directly.
    node = Node{static_cast<uint32_t>(at0), static_cast<uint32_t>(at), static_cast<uint32_t>(count), kScalarChecked};
    return true;
}

bool BinaryPropertyListView::check(uint64_t object, int depth) {
    // A cost already over the bound ends the walk early, before a list with many references to one
    // large string is followed to its end.
    if (depth > kMaxDepth || object >= objectCount_ || cost_ > kPropertyListMaxExpandedSize) return false;
    Node& node = nodes_[object];
    if (node.flags & kScalarChecked) {
        if ((bytes_[node.offset] >> 4) == 0x5 || (bytes_[node.offset] >> 4) == 0x6) return checkString(object);
        cost_ += kPropertyListNodeCost + ((bytes_[node.offset] >> 4) == 0x4 ? std::min<uint64_t>(node.count, kPropertyListMaxExpandedSize) : 0);
        return true;
    }
    // Either a cycle or a shared container. As containers are entered once, the walk cannot
    // multiply its work through sharing.
    if (node.flags & kContainerReached) return false;
    const uint64_t at0 = offset(object);
    if (at0 < kSignatureSize || at0 >= tableOffset_) return false;
    const unsigned marker = bytes_[at0];
    const unsigned nibble = marker & 0x0F;
    const unsigned kind = marker >> 4;
    if (kind == 0x5 || kind == 0x6) return checkString(object);
    if (kind == 0xA || kind == 0xC || kind == 0xD) {
        cost_ += kPropertyListNodeCost;
        uint64_t at = 0;
        uint64_t count = 0;
        if (!length(at0, at, count)) return false;
        // Noted before the children so that a reference back to this container is caught. The
        // count is tested against the table just below; if that fails, open() returns false and
        // the entry is not to be used.
        node = Node{static_cast<uint32_t>(at0), static_cast<uint32_t>(at), static_cast<uint32_t>(count), kContainerReached};
        if (kind != 0xD) {
            if (!fits(at, count, refSize_)) return false;
            for (uint64_t i = 0; i < count; ++i)
                if (!check(reference(at + i * refSize_), depth + 1)) return false;
            return true;
        }
        if (count > tableOffset_ || !fits(at, 2 * count, refSize_)) return false;
        for (uint64_t i = 0; i < count; ++i)
            if (!checkString(reference(at + i * refSize_)) || !check(reference(at + (count + i) * refSize_), depth + 1))
                return false;
        return true;
    }
    cost_ += kPropertyListNodeCost;
    // Remains false for kinds the switch does not know, which declines the list.
    bool sound = false;
    // For scalars other than data, contents is merely the byte after the marker and count stays 0;
    // their accessors start from offset instead.
    uint64_t at = at0 + 1;
    uint64_t count = 0;
    switch (kind) {
        case 0x0: sound = marker == 0x08 || marker == 0x09; break;
        case 0x1: sound = nibble <= 4 && fits(at0 + 1, uint64_t{1} << nibble, 1); break;
        case 0x2: sound = (nibble == 2 || nibble == 3) && fits(at0 + 1, uint64_t{1} << nibble, 1); break;
        case 0x3: {
            sound = marker == 0x33 && fits(at0 + 1, 8, 1);
            if (sound) {
                const uint64_t bits = bigEndianAt(bytes_ + at0 + 1, 8);
                double interval = 0;
                std::memcpy(&interval, &bits, sizeof interval);
                sound = std::isfinite(interval);
            }
            break;
        }
        case 0x4:
            sound = length(at0, at, count) && fits(at, count, 1);
            if (sound) cost_ += std::min<uint64_t>(count, kPropertyListMaxExpandedSize);
            break;
        case 0x8: {
            const uint64_t width = nibble + 1;
            sound = (width == 1 || width == 2 || width == 4 || width == 8) && fits(at0 + 1, width, 1);
            break;
        }
        default: break;
    }
    if (sound) node = Node{static_cast<uint32_t>(at0), static_cast<uint32_t>(at), static_cast<uint32_t>(count), kScalarChecked};
    return sound;
}

BinaryPropertyListView::Kind BinaryPropertyListView::kind(uint64_t object) const {
    // check() accepted no other kinds, so what reaches the default is an array (0xA) or a set
    // (0xC), which reads as an array.
    switch (bytes_[nodes_[object].offset] >> 4) {
        case 0x0: return Kind::Bool;
        case 0x1: return Kind::Integer;
        case 0x2: return Kind::Real;
        case 0x3: return Kind::Date;
        case 0x4: return Kind::Data;
        case 0x5:
        case 0x6: return Kind::String;
        case 0x8: return Kind::UID;
        case 0xD: return Kind::Dictionary;
        default: return Kind::Array;
    }
}

bool BinaryPropertyListView::boolean(uint64_t object) const { return bytes_[nodes_[object].offset] == 0x09; }

int64_t BinaryPropertyListView::integer(uint64_t object) const {
    const uint64_t at = nodes_[object].offset;
    const uint64_t width = uint64_t{1} << (bytes_[at] & 0x0F);
    const uint64_t skip = width == 16 ? 8 : 0;
    return static_cast<int64_t>(bigEndianAt(bytes_ + at + 1 + skip, width - skip));
}

double BinaryPropertyListView::real(uint64_t object) const {
    const uint64_t at = nodes_[object].offset;
    const unsigned nibble = bytes_[at] & 0x0F;
    const uint64_t bits = bigEndianAt(bytes_ + at + 1, uint64_t{1} << nibble);
    if (nibble == 2) {
        const auto narrow = static_cast<uint32_t>(bits);
        float value = 0;
        std::memcpy(&value, &narrow, sizeof value);
        return static_cast<double>(value);
    }
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Date BinaryPropertyListView::date(uint64_t object) const {
    const uint64_t bits = bigEndianAt(bytes_ + nodes_[object].offset + 1, 8);
    double interval = 0;
    std::memcpy(&interval, &bits, sizeof interval);
    return Date::fromReferenceInterval(interval);
}

Bytes BinaryPropertyListView::data(uint64_t object) const {
    const Node& node = nodes_[object];
    // The bytes are copied, so the result stays valid after the list is gone.
    return Bytes(bytes_ + node.contents, bytes_ + node.contents + node.count);
}

uint64_t BinaryPropertyListView::uid(uint64_t object) const {
    const uint64_t at = nodes_[object].offset;
    // The nibble is the width less one, so 81 reads 2 bytes.
    return bigEndianAt(bytes_ + at + 1, (bytes_[at] & 0x0F) + 1);
}

// The view points into the list for UTF-8 and into scratch for UTF-16, so it may end with the next
// change to scratch. Use it before calling again with the same buffer.
std::string_view BinaryPropertyListView::text(uint64_t object, std::string& scratch) const {
    const Node& node = nodes_[object];
    if ((bytes_[node.offset] >> 4) == 0x5)
        return std::string_view(reinterpret_cast<const char*>(bytes_ + node.contents), node.count);
    scratch.clear();
    decodeUtf16(bytes_ + node.contents, node.count, scratch);
    return scratch;
}

std::string BinaryPropertyListView::string(uint64_t object) const {
    std::string scratch;
    const std::string_view view = text(object, scratch);
    // Equal pointers mean that text() decoded into scratch, which is then returned without a
    // second copy.
    if (view.data() == scratch.data()) return scratch;
    return std::string(view);
}

// Counts items in an array, entries rather than references in a dictionary, bytes in data, and
// units in a string; other scalars give 0.
uint64_t BinaryPropertyListView::count(uint64_t object) const { return nodes_[object].count; }

// position must be below count(array); a larger one would read an unrelated reference.
uint64_t BinaryPropertyListView::item(uint64_t array, uint64_t position) const {
    return reference(nodes_[array].contents + position * refSize_);
}

uint64_t BinaryPropertyListView::key(uint64_t dictionary, uint64_t position) const {
    return reference(nodes_[dictionary].contents + position * refSize_);
}

uint64_t BinaryPropertyListView::value(uint64_t dictionary, uint64_t position) const {
    const Node& node = nodes_[dictionary];
    // Values follow all keys, so with count 3 the value of entry 1 is reference 4.
    return reference(node.contents + (node.count + position) * refSize_);
}

// Builds the same kind of tree as BinaryReader. The recursion ends because check() declined cycles
// and nesting beyond kMaxDepth.
Value BinaryPropertyListView::value(uint64_t object) const {
    switch (kind(object)) {
        case Kind::Bool: return Value(boolean(object));
        case Kind::Integer: return Value(integer(object));
        case Kind::Real: return Value(real(object));
        case Kind::Date: return Value(date(object));
        case Kind::Data: return Value(data(object));
        case Kind::String: return Value(string(object));
        case Kind::UID: {
            Dictionary uid;
            uid.set(kPropertyListUIDKey, Value(static_cast<int64_t>(this->uid(object))));
            return Value(std::move(uid));
        }
        case Kind::Array: {
            const uint64_t n = count(object);
            Array items(n);
            for (uint64_t i = 0; i < n; ++i) items[i] = value(item(object, i));
            return Value(std::move(items));
        }
        case Kind::Dictionary: {
            const uint64_t n = count(object);
            Dictionary entries;
            std::string scratch;
            // One scratch serves all keys: the view is used up by set() before the next round, and
            // the nested value() call has a buffer of its own.
            for (uint64_t i = 0; i < n; ++i) entries.set(text(key(object, i), scratch), value(value(object, i)));
            return Value(std::move(entries));
        }
    }
    return Value();
}

}  // namespace foundation
