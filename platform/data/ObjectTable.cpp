#include "platform/data/ObjectTable.h"

#include <algorithm>
#include <utility>

#include "platform/data/ManagedObject.h"

namespace data {

namespace {
size_t placeOf(int64_t key, size_t mask) { return static_cast<size_t>(key) & mask; }
}  // namespace

ObjectTable::Group* ObjectTable::groupFor(const ObjectID& id, bool make) const {
    const size_t hash = id.groupHash();
    if (lastGroup_ < groups_.size() && groups_[lastGroup_].hash == hash) return &groups_[lastGroup_];
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (groups_[i].hash == hash) {
            lastGroup_ = i;
            return &groups_[i];
        }
    }
    if (!make) return nullptr;
    groups_.push_back(Group{hash, {}, 0, 0});
    lastGroup_ = groups_.size() - 1;
    return &groups_.back();
}

// Makes room for `wanted` objects at most half filling the places; removed places are dropped on the way.
void ObjectTable::grow(Group& group, size_t wanted) {
    size_t capacity = 16;
    while (capacity < wanted * 2) capacity *= 2;
    std::vector<Entry> old = std::exchange(group.entries, std::vector<Entry>(capacity));
    const size_t mask = capacity - 1;
    for (auto& entry : old) {
        if (!entry.object) continue;
        size_t place = placeOf(entry.key, mask);
        while (group.entries[place].object) place = (place + 1) & mask;
        group.entries[place] = std::move(entry);
    }
    group.used = group.live;
}

std::shared_ptr<ManagedObject> ObjectTable::find(const ObjectID& id) const {
    const Group* group = groupFor(id, false);
    if (!group || group->entries.empty()) return nullptr;
    const size_t mask = group->entries.size() - 1;
    const int64_t key = id.primaryKey();
    for (size_t place = placeOf(key, mask);; place = (place + 1) & mask) {
        const Entry& entry = group->entries[place];
        if (entry.key == kEmpty) return nullptr;
        if (entry.key == key && entry.object && entry.object->objectID() == id) return entry.object;
    }
}

ObjectTable::Place ObjectTable::placeFor(const ObjectID& id) {
    Group& group = *groupFor(id, true);
    if ((group.used + 1) * 2 > group.entries.size()) grow(group, group.live + 1);
    const size_t mask = group.entries.size() - 1;
    const int64_t key = id.primaryKey();
    Entry* free = nullptr;  // the first removed place on the way: reused
    for (size_t place = placeOf(key, mask);; place = (place + 1) & mask) {
        Entry& entry = group.entries[place];
        if (entry.key == kEmpty) return {&group, free ? free : &entry, false};
        if (!entry.object) {
            if (!free) free = &entry;
            continue;
        }
        if (entry.key == key && entry.object->objectID() == id) return {&group, &entry, true};
    }
}

void ObjectTable::take(const Place& place, int64_t key, std::shared_ptr<ManagedObject> object) {
    if (place.entry->key == kEmpty) ++place.group->used;
    place.entry->key = key;
    place.entry->object = std::move(object);
    ++place.group->live;
    ++size_;
}

void ObjectTable::insert(std::shared_ptr<ManagedObject> object) {
    const ObjectID& id = object->objectID();
    const Place place = placeFor(id);
    if (place.found) place.entry->object = std::move(object);
    else take(place, id.primaryKey(), std::move(object));
}

bool ObjectTable::erase(const ObjectID& id) {
    Group* group = groupFor(id, false);
    if (!group || group->entries.empty()) return false;
    const size_t mask = group->entries.size() - 1;
    const int64_t key = id.primaryKey();
    for (size_t place = placeOf(key, mask);; place = (place + 1) & mask) {
        Entry& entry = group->entries[place];
        if (entry.key == kEmpty) return false;
        if (entry.key == key && entry.object && entry.object->objectID() == id) {
            entry.key = kRemoved;
            // Released last: the object's teardown must not find the table half changed.
            std::shared_ptr<ManagedObject> gone = std::move(entry.object);
            --group->live;
            --size_;
            if (group->live == 0) {
                group->entries.clear();
                group->used = 0;
            }
            return true;
        }
    }
}

void ObjectTable::prefetch(const ObjectID& id) const {
    const Group* group = groupFor(id, false);
    if (group && !group->entries.empty())
        __builtin_prefetch(&group->entries[placeOf(id.primaryKey(), group->entries.size() - 1)]);
}

void ObjectTable::reserve(const ObjectID& id, size_t count) {
    Group& group = *groupFor(id, true);
    if ((group.used + count) * 2 > group.entries.size()) grow(group, group.live + count);
}

std::vector<std::shared_ptr<ManagedObject>> ObjectTable::takeObjects() {
    std::vector<std::shared_ptr<ManagedObject>> objects;
    objects.reserve(size_);
    // Objects are filed by key but lie in memory in the order they were made; tearing them down in that order
    // walks memory forwards instead of jumping about it once per object. A group filed mostly in that order
    // already (a batch of inserts, keys given in turn) is left as it is: sorting it would cost more than it saves.
    const std::owner_less<> before;
    for (auto& group : groups_) {
        const auto start = objects.end() - objects.begin();
        size_t backwards = 0;
        for (auto& entry : group.entries) {
            if (!entry.object) continue;
            if (objects.end() - objects.begin() > start && before(entry.object, objects.back())) ++backwards;
            objects.push_back(std::move(entry.object));
        }
        const auto begin = objects.begin() + start;
        if (backwards * 16 > static_cast<size_t>(objects.end() - begin)) std::sort(begin, objects.end(), before);
    }
    groups_.clear();
    size_ = 0;
    lastGroup_ = 0;
    return objects;
}

}  // namespace data
