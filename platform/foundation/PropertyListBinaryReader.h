#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

// What one value counts for in the bound on what a binary list expands into (kPropertyListMaxExpandedSize),
// besides the bytes of its string or data.
inline constexpr uint64_t kPropertyListNodeCost = 128;

// Reads a binary property list straight into values. The caller has checked the object table's structure
// (references in range, no cycles, nesting and shared-object expansion bounded, keys sound strings); any
// other damage fails here with PropertyListReadCorrupt.
std::optional<Value> propertyListFromBinary(std::string_view data, Error* error);

// A binary property list read where it lies, for a reader that wants a few fields of a known layout without a
// Value tree. `open` accepts only a list that propertyListFromData reads, and only in the shape writers give
// it: no array or dictionary reached twice and no deep nesting. A list it declines may still be readable, so
// the caller then reads it the general way, which also gives the verdict and its reasons. Once open, every
// object reachable from the top is sound and the accessors need no checks; the data must outlive the view.
class BinaryPropertyListView {
public:
    enum class Kind { Bool, Integer, Real, Date, Data, String, UID, Array, Dictionary };
    static constexpr int kMaxDepth = 32;

    bool open(std::string_view data);

    uint64_t top() const { return top_; }
    uint64_t objectCount() const { return objectCount_; }
    Kind kind(uint64_t object) const;
    bool boolean(uint64_t object) const;
    int64_t integer(uint64_t object) const;
    double real(uint64_t object) const;
    Date date(uint64_t object) const;
    Bytes data(uint64_t object) const;
    uint64_t uid(uint64_t object) const;
    // A string's text: a view into the list's bytes, or (UTF-16) decoded into `scratch`, which the view then
    // points into.
    std::string_view text(uint64_t object, std::string& scratch) const;
    std::string string(uint64_t object) const;
    // Arrays (and sets, which read as arrays): items; dictionaries: entries, each a key and a value.
    uint64_t count(uint64_t object) const;
    uint64_t item(uint64_t array, uint64_t position) const;
    uint64_t key(uint64_t dictionary, uint64_t position) const;
    uint64_t value(uint64_t dictionary, uint64_t position) const;
    // The object as propertyListFromData gives it (a UID as its one-key dictionary).
    Value value(uint64_t object) const;

private:
    uint64_t offset(uint64_t object) const;
    uint64_t reference(uint64_t at) const;
    bool length(uint64_t offset, uint64_t& at, uint64_t& count) const;
    bool fits(uint64_t at, uint64_t count, uint64_t unit) const;
    bool check(uint64_t object, int depth);
    bool checkString(uint64_t object);

    const unsigned char* bytes_ = nullptr;
    uint64_t size_ = 0;
    uint64_t offsetSize_ = 0;
    uint64_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t tableOffset_ = 0;
    uint64_t top_ = 0;
    uint64_t cost_ = 0;
    // Per object reached: where its marker and its contents lie, its count (items, entries, bytes or code
    // units), and whether it was checked (a scalar) or reached (a container).
    struct Node {
        uint32_t offset = 0;
        uint32_t contents = 0;
        uint32_t count = 0;
        uint8_t flags = 0;
    };
    std::vector<Node> nodes_;
};

}  // namespace foundation
