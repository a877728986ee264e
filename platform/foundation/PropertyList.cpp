/*
 * Converts between Value trees and property lists, in memory and in files. Input is told apart by
 * its signature: XML goes to propertyListFromXml, while binary data passes checkBinaryStructure
 * before propertyListFromBinary builds copies of what it references. Output in binary goes to
 * binaryPropertyListFromValue; XML is made by turning the Value into a tree of libplist nodes with
 * toNode and having the library print it. The file functions add reading, atomic writing and the
 * path in read errors on top of the in-memory ones. Failures are reported through the Error
 * pointer together with an empty or false result.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/foundation/ErrorReporting.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListBinaryReader.h"
#include "platform/foundation/PropertyListBinaryWriter.h"
#include "platform/foundation/PropertyListXmlReader.h"

namespace foundation {
namespace {

// Freeing a node frees the whole tree below it. A child handed to a container must therefore be
// released from its own PlistPtr, or it would be freed twice.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

constexpr std::string_view kBinarySignature = "bplist00";

// ---- Checks made before a binary list is read: its object table may name shared objects and cycles, so
// depth and expansion are bounded here.

uint64_t readBigEndian(const unsigned char* p, size_t size) {
    uint64_t value = 0;
    for (size_t k = 0; k < size; ++k) value = (value << 8) | p[k];
    return value;
}

// Walks the object table of a binary plist without recursion and refuses reference cycles and nesting
// beyond the limit.
bool checkBinaryStructure(std::string_view data, Error* error) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const size_t size = data.size();
    // The signature and the 32-byte trailer need 40 bytes; without this test the trailer pointer
    // could start before the data.
    if (size < kBinarySignature.size() + 32) return readFailure(error, "Binary property list too short");
    const unsigned char* trailer = bytes + size - 32;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const uint64_t topObject = readBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const size_t tableLimit = size - 32;
    // The order matters: the offset width is known to be nonzero and the table offset in range
    // before the division and subtraction use them. Dividing avoids the overflow that multiplying
    // a huge count would risk. With 50 bytes, a table at 17 and one-byte offsets, (18 - 17) / 1
    // leaves room for one object.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 ||
        objectCount > tableLimit || topObject >= objectCount || tableOffset < kBinarySignature.size() ||
        tableOffset > tableLimit || objectCount > (tableLimit - tableOffset) / offsetSize)
        return readFailure(error, "Binary property list has a damaged trailer");

    // Needs object below objectCount. The offset it returns is unchecked, so it has to be compared
    // with the signature size and the table offset before anything is read there.
    auto objectOffset = [&](uint64_t object) {
        return readBigEndian(bytes + tableOffset + object * offsetSize, offsetSize);
    };
    // The length that follows a marker: its low nibble, or an integer object after it when that is 0xF.
    auto lengthAt = [&](uint64_t offset, size_t& at, uint64_t& length) -> bool {
        length = bytes[offset] & 0x0F;
        at = offset + 1;
        if (length != 0x0F) return true;
        if (at >= tableOffset || (bytes[at] >> 4) != 0x1) return false;
        // The bytes 5F 10 20 give a one-byte integer, so length is 32 and the contents start three
        // bytes after the marker.
        size_t intSize = size_t{1} << (bytes[at] & 0x0F);
        if (intSize > 8 || at + 1 + intSize > tableOffset) return false;
        length = readBigEndian(bytes + at + 1, intSize);
        at += 1 + intSize;
        return true;
    };
    // Children of a container: where its references start and how many there are (0 for scalars).
    auto children = [&](uint64_t object, size_t& refsStart, uint64_t& count, bool& dictionary) -> bool {
        // Scalars return true with a count of 0, so the walk finishes them at once; whether their
        // contents are sound is left to the reader, apart from strings, which push checks.
        uint64_t offset = objectOffset(object);
        count = 0;
        if (offset < kBinarySignature.size() || offset >= tableOffset) return false;
        unsigned kind = bytes[offset] >> 4;
        dictionary = kind == 0xD;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
        size_t at = 0;
        if (!lengthAt(offset, at, count)) return false;
        if (dictionary) {
            // Keys and values have a reference each: three entries make six references, the first
            // three being keys. The test keeps the doubling from wrapping.
            if (count > std::numeric_limits<uint64_t>::max() / 2) return false;
            count *= 2;
        }
        if (count > (tableOffset - at) / refSize) return false;
        refsStart = at;
        return true;
    };
    // A key must be a string without NUL characters. Other strings are held to the same. A key shared by every
    // entry of an archive is scanned once.
    std::vector<bool> soundStrings(objectCount, false);
    auto soundKey = [&](uint64_t object) -> bool {
        if (soundStrings[object]) return true;
        uint64_t offset = objectOffset(object);
        if (offset < kBinarySignature.size() || offset >= tableOffset) return false;
        unsigned kind = bytes[offset] >> 4;
        if (kind != 0x5 && kind != 0x6) return false;
        size_t at = 0;
        uint64_t length = 0;
        if (!lengthAt(offset, at, length)) return false;
        // A length of kind 0x6 counts two-byte units, and only a unit with both bytes zero is a
        // NUL: 00 41 is a plain letter.
        size_t unit = kind == 0x6 ? 2 : 1;
        if (length > (tableOffset - at) / unit) return false;
        for (uint64_t i = 0; i < length; ++i) {
            if (unit == 1 ? bytes[at + i] == 0 : (bytes[at + 2 * i] == 0 && bytes[at + 2 * i + 1] == 0)) return false;
        }
        soundStrings[object] = true;
        return true;
    };

    // What an object costs once it is copied wherever it is referenced: a node, and the bytes of
    // a string or data. Shared objects are copied at each reference, so a few bytes can name a huge tree.
    auto ownCost = [&](uint64_t object) -> uint64_t {
        uint64_t offset = objectOffset(object);
        // push has run children and, for strings, soundKey on the object first, so the offset is
        // in range here.
        unsigned kind = bytes[offset] >> 4;
        uint64_t length = 0;
        size_t at = 0;
        if ((kind == 0x4 || kind == 0x5 || kind == 0x6) && lengthAt(offset, at, length))
            return kPropertyListNodeCost + std::min<uint64_t>(length * (kind == 0x6 ? 2 : 1), kPropertyListMaxExpandedSize);
        return kPropertyListNodeCost;
    };
    // Stops one above the bound, so a sum cannot wrap round yet still counts as too large. Costs
    // double at each level when a container names the same child twice, so they grow quickly.
    auto addCost = [](uint64_t a, uint64_t b) { return std::min<uint64_t>(a + b, kPropertyListMaxExpandedSize + 1); };

    // Active objects are the ones on the stack, so a reference to one closes a cycle. Done objects
    // have their final height and cost and are not walked again.
    enum : unsigned char { Unvisited, Active, Done };
    std::vector<unsigned char> state(objectCount, Unvisited);
    std::vector<uint16_t> height(objectCount, 0);
    std::vector<uint64_t> cost(objectCount, 0);
    // One container or scalar being walked: next is the reference to follow, height counts levels
    // including the object itself, and cost adds up the finished children.
    struct Frame {
        uint64_t object;
        size_t refsStart;
        uint64_t count;
        uint64_t next;
        uint16_t height;
        bool dictionary;
        uint64_t cost;
    };
    std::vector<Frame> stack;
    auto push = [&](uint64_t object) -> bool {
        Frame frame{object, 0, 0, 0, 1, false, 0};
        if (!children(object, frame.refsStart, frame.count, frame.dictionary)) return false;
        // No writer takes a string with a NUL.
        unsigned kind = bytes[objectOffset(object)] >> 4;
        if ((kind == 0x5 || kind == 0x6) && !soundKey(object)) return false;
        frame.cost = ownCost(object);
        state[object] = Active;
        stack.push_back(frame);
        // The top object is at depth 0, so a depth of 512 means 513 frames.
        return stack.size() <= static_cast<size_t>(kPropertyListMaxDepth) + 1;
    };
    if (!push(topObject)) return readFailure(error, "Binary property list is damaged or nested too deeply");
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.count) {
            if (frame.cost > kPropertyListMaxExpandedSize)
                return readFailure(error, "Binary property list expands beyond its bound through shared objects");
            state[frame.object] = Done;
            height[frame.object] = frame.height;
            cost[frame.object] = frame.cost;
            // Copied out because pop_back destroys the frame that the reference names.
            uint16_t finished = frame.height;
            uint64_t finishedCost = frame.cost;
            stack.pop_back();
            if (!stack.empty()) {
                if (finished + 1 > stack.back().height) stack.back().height = uint16_t(finished + 1);
                stack.back().cost = addCost(stack.back().cost, finishedCost);
            }
            continue;
        }
        uint64_t child = readBigEndian(bytes + frame.refsStart + frame.next * refSize, refSize);
        bool isKey = frame.dictionary && frame.next < frame.count / 2;
        // Advanced before push, which may reallocate the stack and leave the frame reference
        // dangling.
        ++frame.next;
        if (child >= objectCount) return readFailure(error, "Binary property list refers to a missing object");
        if (isKey && !soundKey(child)) return readFailure(error, "Binary property list has a damaged key");
        if (state[child] == Active) return readFailure(error, "Binary property list contains a cycle");
        // A shared object is not walked again, but it would hang at this depth too and be copied
        // once more. With 3 frames on the stack and a child of height 2, the nesting is 5 levels.
        if (state[child] == Done) {
            if (stack.size() + height[child] > static_cast<size_t>(kPropertyListMaxDepth) + 1)
                return readFailure(error, "Property list nested too deeply");
            if (height[child] + 1 > frame.height) frame.height = uint16_t(height[child] + 1);
            frame.cost = addCost(frame.cost, cost[child]);
            continue;
        }
        if (!push(child)) return readFailure(error, "Binary property list is damaged or nested too deeply");
    }
    return true;
}

// ---- Values to library nodes (the XML writer, and the binary form the own writer must match)

// The library's own date accessors hold seconds in 32 bits and lose the sign of fractions. A date travels
// exactly as the 8-byte real of a one-object binary plist, so dates go in and out through that form.
PlistPtr makeDateNode(double interval) {
    // The list built here has 50 bytes: signature 8, marker 1, real 8, offset table 1 and trailer
    // 32.
    std::string bytes(kBinarySignature);
    bytes += '\x33';
    uint64_t bits = 0;
    std::memcpy(&bits, &interval, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
    bytes += static_cast<char>(kBinarySignature.size());  // offset table: the one object
    std::string trailer(32, '\0');
    // Offsets and references are one byte wide. Bytes 15 and 31 are the low ends of big-endian
    // numbers: one object, and an offset table at 8 + 9 = 17. The top object stays 0.
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;
    trailer[31] = static_cast<char>(kBinarySignature.size() + 9);
    bytes += trailer;
    plist_t node = nullptr;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    if (node && plist_get_node_type(node) != PLIST_DATE) {
        plist_free(node);
        node = nullptr;
    }
    return PlistPtr(node);
}

// Anything but a single entry with a non-negative integer stays an ordinary dictionary: {"CF$UID":
// 5} gives 5, while -1 gives nothing.
std::optional<int64_t> uidOf(const Dictionary& dictionary) {
    if (dictionary.size() != 1) return std::nullopt;
    const Value* value = dictionary.find(kPropertyListUIDKey);
    if (!value || !value->isInteger() || *value->integerValue() < 0) return std::nullopt;
    return value->integerValue();
}

// Builds the node for a value and, by recursion, for what it contains. A null result means
// failure; containers half built are then freed by their PlistPtr on the way out.
PlistPtr toNode(const Value& value, int depth, bool binary, Error* error) {
    if (depth > kPropertyListMaxDepth) {
        writeFailure(error, "Property list nested too deeply");
        return nullptr;
    }
    switch (value.type()) {
        case Value::Type::Null: writeFailure(error, "Null has no property list form"); return nullptr;
        case Value::Type::Bool: return PlistPtr(plist_new_bool(*value.boolValue() ? 1 : 0));
        case Value::Type::Integer: return PlistPtr(plist_new_uint(static_cast<uint64_t>(*value.integerValue())));
        case Value::Type::Double: return PlistPtr(plist_new_real(*value.doubleValue()));
        case Value::Type::String: {
            const std::string& text = *value.asString();
            // The library takes C strings; a NUL would silently cut the text short.
            if (!isValidUtf8(text) || text.find('\0') != std::string::npos) {
                writeFailure(error, "Property list string is not valid UTF-8 or holds a NUL");
                return nullptr;
            }
            return PlistPtr(plist_new_string(text.c_str()));
        }
        case Value::Type::Date: {
            double interval = value.dateValue()->timeIntervalSinceReferenceDate();
            if (!std::isfinite(interval)) {
                writeFailure(error, "A date must be finite");
                return nullptr;
            }
            // XML keeps whole seconds, so the truncated value is what has to lie in range:
            // -63145526400.5 becomes -63145526400 and passes.
            if (!binary && !(std::trunc(interval) >= kPropertyListFirstXmlDate && std::trunc(interval) < kPropertyListEndOfXmlDates)) {
                writeFailure(error, "A date outside the years 0-9999 cannot be written as XML");
                return nullptr;
            }
            PlistPtr node = makeDateNode(interval);
            if (!node) writeFailure(error, "Date could not be stored");
            return node;
        }
        case Value::Type::Data: {
            const Bytes& bytes = *value.asData();
            return PlistPtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case Value::Type::Array: {
            PlistPtr array(plist_new_array());
            for (const auto& item : *value.asArray()) {
                PlistPtr child = toNode(item, depth + 1, binary, error);
                if (!child) return nullptr;
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case Value::Type::Dictionary: {
            const Dictionary& dictionary = *value.asDictionary();
            // Just the binary form has a UID type; in XML the dictionary goes out as it is.
            if (binary) {
                if (auto uid = uidOf(dictionary)) return PlistPtr(plist_new_uid(static_cast<uint64_t>(*uid)));
            }
            PlistPtr node(plist_new_dict());
            for (const auto& [key, item] : dictionary) {
                if (!isValidUtf8(key) || key.find('\0') != std::string::npos) {
                    writeFailure(error, "Property list key is not valid UTF-8");
                    return nullptr;
                }
                PlistPtr child = toNode(item, depth + 1, binary, error);
                if (!child) return nullptr;
                plist_dict_set_item(node.get(), key.c_str(), child.release());
            }
            return node;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<Value> propertyListFromData(std::string_view data, Error* error, PropertyListFormat* format) {
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
        readFailure(error, "Property list too large");
        return std::nullopt;
    }
    bool binary = data.substr(0, kBinarySignature.size()) == kBinarySignature;
    if (!binary) {
        // The mark and blanks are skipped just to find the first '<'; the XML reader still
        // receives the data from its start.
        size_t start = data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
        while (start < data.size() && (data[start] == ' ' || data[start] == '\t' || data[start] == '\n' ||
                                       data[start] == '\r'))
            ++start;
        if (start >= data.size() || data[start] != '<') {
            readFailure(error, "Data is not a property list");
            return std::nullopt;
        }
        auto value = propertyListFromXml(data, error);
        if (value && format) *format = PropertyListFormat::XML;
        return value;
    }
    // This has to come first: the reader limits nesting but not the total size of the copies it
    // makes of shared objects.
    if (!checkBinaryStructure(data, error)) return std::nullopt;
    auto value = propertyListFromBinary(data, error);
    if (value && format) *format = PropertyListFormat::Binary;
    return value;
}

std::optional<Value> propertyListFromData(const Bytes& data, Error* error, PropertyListFormat* format) {
    return propertyListFromData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error,
                                format);
}

std::optional<Bytes> dataFromPropertyList(const Value& value, PropertyListFormat format, Error* error) {
    if (format == PropertyListFormat::Binary) return binaryPropertyListFromValue(value, error);
    return libraryPropertyList(value, format, error);
}

// Writes either format through libplist. dataFromPropertyList uses it for XML only, as its binary
// output comes from the own writer.
std::optional<Bytes> libraryPropertyList(const Value& value, PropertyListFormat format, Error* error) {
    bool binary = format == PropertyListFormat::Binary;
    PlistPtr root = toNode(value, 0, binary, error);
    if (!root) return std::nullopt;
    char* out = nullptr;
    uint32_t length = 0;
    if (binary) plist_to_bin(root.get(), &out, &length);
    else plist_to_xml(root.get(), &out, &length);
    if (!out) {
        writeFailure(error, "Property list could not be serialised");
        return std::nullopt;
    }
    // Copied before the library's buffer is released with the function that matches the format.
    Bytes bytes(out, out + length);
    if (binary) plist_to_bin_free(out);
    else plist_to_xml_free(out);
    return bytes;
}

std::optional<std::string> xmlStringFromPropertyList(const Value& value, Error* error) {
    auto bytes = dataFromPropertyList(value, PropertyListFormat::XML, error);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<Value> propertyListFromFile(const std::string& path, Error* error) {
    auto contents = stringWithContentsOfFile(path, error, kPropertyListMaxFileSize);
    if (!contents) return std::nullopt;
    // Parsing reports into a local error first, so the path can be added before the caller's error
    // is set; reporting a failure to read the file is left to stringWithContentsOfFile.
    Error parseError;
    auto value = propertyListFromData(*contents, &parseError);
    if (!value && error) {
        parseError.userInfo[kFilePathErrorKey] = path;
        *error = parseError;
    }
    return value;
}

namespace {
// T and kind have to name the same container: once the kind has been compared, the pointer from
// asArray or asDictionary is dereferenced without a further test.
template <class T>
std::optional<T> rootOfKind(const std::string& path, Value::Type kind, Error* error) {
    auto value = propertyListFromFile(path, error);
    if (!value) return std::nullopt;
    if (value->type() != kind) {
        if (error)
            *error = Error(kFoundationErrorDomain, PropertyListReadCorrupt,
                           std::string("Property list root is ") + valueTypeName(value->type()) + ", not " +
                               valueTypeName(kind),
                           {{kFilePathErrorKey, path}});
        return std::nullopt;
    }
    // The local value is about to go, so its container is moved out instead of copied.
    if constexpr (std::is_same_v<T, Array>) return std::move(*value->asArray());
    else return std::move(*value->asDictionary());
}
}  // namespace

std::optional<Array> propertyListArrayFromFile(const std::string& path, Error* error) {
    return rootOfKind<Array>(path, Value::Type::Array, error);
}

std::optional<Dictionary> propertyListDictionaryFromFile(const std::string& path, Error* error) {
    return rootOfKind<Dictionary>(path, Value::Type::Dictionary, error);
}

// The whole list is serialised before the file is touched, so a value with no property list form
// leaves an existing file as it was.
bool writePropertyListToFile(const Value& value, const std::string& path, PropertyListFormat format, Error* error) {
    auto bytes = dataFromPropertyList(value, format, error);
    if (!bytes) return false;
    return writeFileAtomically(path, *bytes, error);
}

}  // namespace foundation
