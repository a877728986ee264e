#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/data/ObjectID.h"

namespace data {

class ManagedObject;

// A context's objects by their IDs, holding them strongly. IDs of one group (an entity hierarchy of one store, or
// the temporary IDs of one hierarchy) share a table placed by row key with open addressing, so that keys in order
// sit side by side and adding an object allocates nothing of its own. Each object is filed under its own ID, which
// must not change while it is filed.
class ObjectTable {
public:
    // The object filed under an ID equal to `id`, or null.
    std::shared_ptr<ManagedObject> find(const ObjectID& id) const;
    // Files the object under its ID, replacing one filed under an equal ID.
    void insert(std::shared_ptr<ManagedObject> object);
    // The object filed under an ID equal to `id`, else the one `make()` returns, filed under `id` in the place the
    // search stopped at (one search, not two). `make` must not use the table.
    template <class Make>
    std::shared_ptr<ManagedObject> findOrInsert(const ObjectID& id, Make&& make) {
        const Place place = placeFor(id);
        if (place.found) return place.entry->object;
        std::shared_ptr<ManagedObject> object = make();
        take(place, id.primaryKey(), object);
        return object;
    }
    // Takes the object of an ID out; false when there was none.
    bool erase(const ObjectID& id);
    // Asks for the memory where an ID's object is looked for, ahead of looking.
    void prefetch(const ObjectID& id) const;
    // Room for `count` more objects of the group of `id`, so that a batch does not grow the table step by step.
    void reserve(const ObjectID& id, size_t count);
    size_t size() const { return size_; }
    // Every object, group by group.
    template <class F>
    void forEach(F&& f) const {
        for (const auto& group : groups_)
            for (const auto& entry : group.entries)
                if (entry.object) f(entry.object);
    }
    // Empties this table and gives its objects out, group by group, each group in the order of the objects'
    // addresses.
    std::vector<std::shared_ptr<ManagedObject>> takeObjects();

private:
    static constexpr int64_t kEmpty = std::numeric_limits<int64_t>::min();
    static constexpr int64_t kRemoved = std::numeric_limits<int64_t>::min() + 1;  // keeps a probe going
    struct Entry {
        int64_t key = kEmpty;
        std::shared_ptr<ManagedObject> object;
    };
    struct Group {
        size_t hash = 0;  // the IDs' hash without the key
        std::vector<Entry> entries;  // a power of two long, at most half used, removed places counted as used
        size_t used = 0;
        size_t live = 0;
    };
    struct Place {
        Group* group;
        Entry* entry;  // the object's entry when found, else the place for it
        bool found;
    };
    // Makes room for one more object of the group first.
    Place placeFor(const ObjectID& id);
    void take(const Place& place, int64_t key, std::shared_ptr<ManagedObject> object);
    Group* groupFor(const ObjectID& id, bool make) const;
    static void grow(Group& group, size_t wanted);

    mutable std::vector<Group> groups_;
    mutable size_t lastGroup_ = 0;
    size_t size_ = 0;
};

}  // namespace data
