#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"

namespace foundation {

// Writes a value as a binary property list, byte for byte as the platform's plist library lays it out (object
// order, which objects are shared, integer, real and reference widths), so archives stay identical across
// devices and versions. Refuses what the property-list writer refuses, with PropertyListWriteInvalid.
std::optional<Bytes> binaryPropertyListFromValue(const Value& value, Error* error);

// The same writing for a writer that holds its property list in another form than a Value tree (the keyed
// archiver's object table): nodes are added in the order binaryPropertyListFromValue walks the tree (a
// container, then for each item in turn its key and the whole of its value), so the bytes are the ones the tree
// gives. Each adder answers the node's index; a refusal answers nullopt, fills the error and leaves the
// builder unusable. Texts are borrowed until finish.
class BinaryPropertyListBuilder {
public:
    explicit BinaryPropertyListBuilder(Error* error);
    ~BinaryPropertyListBuilder();
    BinaryPropertyListBuilder(const BinaryPropertyListBuilder&) = delete;
    BinaryPropertyListBuilder& operator=(const BinaryPropertyListBuilder&) = delete;

    // A whole value at the given depth of the tree (deeper than the writer allows is refused).
    std::optional<uint64_t> value(const Value& value, int depth);
    std::optional<uint64_t> string(std::string_view text);
    std::optional<uint64_t> key(std::string_view text);
    uint64_t integer(int64_t value);
    uint64_t uid(uint64_t index);
    // Containers of a known size; their slots are filled as their children are added.
    uint64_t array(size_t count);
    uint64_t dictionary(size_t count);
    void setItem(uint64_t array, size_t position, uint64_t item);
    void setEntry(uint64_t dictionary, size_t position, uint64_t key, uint64_t value);
    // The file, the first node added at its top.
    std::optional<Bytes> finish();

    class Writer;

private:
    std::unique_ptr<Writer> writer_;
};

// The plist library's own writing of the value, in either format: what writes XML, and what the binary writer
// above is held to byte for byte in tests.
std::optional<Bytes> libraryPropertyList(const Value& value, PropertyListFormat format, Error* error);

}  // namespace foundation
