/*
 * Keeps one object per ID in a table, fills it from a store or a parent context, tracks what was
 * inserted, updated and deleted, and writes that back as one save. Reading starts with faults:
 * `objectWithID` hands out an unfilled object, and `fill` gives it values once a fetch or
 * `sourceSnapshot` has its row. Changes set flags on the object and put it in a change list; the
 * flags decide and the lists may hold stale entries. `save` runs hooks and validation first, then
 * goes to the stores under the coordinator's lock or into the parent's memory, and only then
 * clears the flags. Fetches lay the unsaved changes over what the store returned.
 */
#include "platform/data/Context.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "platform/foundation/Log.h"

namespace data {

namespace {

// Without sub-entities an equal name is enough, so a description from another instance of the
// model still matches.
bool matchesEntity(const EntityDescription* candidate, const EntityDescription* entity, bool includesSubentities) {
    if (includesSubentities) return candidate->isKindOfEntity(entity);
    return candidate == entity || candidate->name() == entity->name();
}

// The value at a key path, following to-ones; null where the path breaks off.
foundation::Value valueAtKeyPath(const ObjectPtr& object, const std::string& keyPath) {
    // Walks one key per turn. For "a.bc" the first turn finds the dot at 1, takes "a" and moves
    // `start` to 2; the second finds no dot, takes "bc" and reads its value.
    ObjectPtr current = object;
    size_t start = 0;
    while (current) {
        size_t dot = keyPath.find('.', start);
        std::string key = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos) {
            // A path ending on a relationship gives null, since there is no plain value to return
            // for it.
            if (current->entity()->relationshipNamed(key)) return {};
            return current->valueForKey(key);
        }
        const auto* relationship = current->entity()->relationshipNamed(key);
        // An unknown name or a to-many in the middle of a path breaks it off: neither leads to one
        // single next object.
        if (!relationship || relationship->toMany) return {};
        current = current->objectForKey(key);
        start = dot + 1;
    }
    // Reached when the object passed in, or a to-one along the way, is null.
    return {};
}

// As valueAtKeyPath, and for a path that begins with a to-many, the list of the members' values at the rest
// (ordered ones in their order).
foundation::Value valuesAtKeyPath(const ObjectPtr& object, const std::string& keyPath) {
    // Fans out over a to-many at the first key only. The members go through `valueAtKeyPath`, so a
    // second to-many further along gives null for that member. Members without a value still add a
    // null, which keeps the list as long as the relationship.
    const size_t dot = keyPath.find('.');
    if (!object || dot == std::string::npos) return valueAtKeyPath(object, keyPath);
    const std::string key = keyPath.substr(0, dot);
    const auto* relationship = object->entity()->relationshipNamed(key);
    if (!relationship || !relationship->toMany) return valueAtKeyPath(object, keyPath);
    const std::string rest = keyPath.substr(dot + 1);
    foundation::Array values;
    for (const auto& member : object->objectsForKey(key)) values.push_back(valueAtKeyPath(member, rest));
    return values;
}

// Orders values of one key: nil first, then numbers, dates and texts among themselves.
int compareValues(const foundation::Value& a, const foundation::Value& b, foundation::CompareOptions options) {
    // Two nulls are equal and a null sorts before anything else. A descending sort turns the sign
    // round, so nulls then come last.
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
    if (a.isString() && b.isString()) return foundation::compareStrings(*a.asString(), *b.asString(), options);
    if (a.isDate() && b.isDate()) {
        auto x = *a.dateValue(), y = *b.dateValue();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // Booleans and numbers share one scale and are compared as doubles, so two integers too large
    // for a double to tell apart count as equal.
    if ((a.isNumber() || a.isBool()) && (b.isNumber() || b.isBool())) {
        double x = *a.doubleValue(), y = *b.doubleValue();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Unlike types are ordered by their type number, which groups them. Two values of one type not
    // handled above give 0 and so keep their earlier order in a stable sort.
    return static_cast<int>(a.type()) - static_cast<int>(b.type());
}

// Sorts a list of positions rather than the objects, so that the keys read beforehand stay beside
// their owner's original index. Equal objects keep the order they came in.
void sortObjects(std::vector<ObjectPtr>& objects, const std::vector<SortDescriptor>& sorts) {
    if (sorts.empty() || objects.size() < 2) return;
    // The keys are read once per object, not once per comparison.
    std::vector<std::vector<foundation::Value>> keys(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        for (const auto& sort : sorts) keys[i].push_back(valueAtKeyPath(objects[i], sort.keyPath));
    // With keys 3, 1, 2 the positions 0, 1, 2 become 1, 2, 0. Each position occurs once, so the
    // loop below can move the pointers out instead of copying them.
    std::vector<size_t> order(objects.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        for (size_t k = 0; k < sorts.size(); ++k) {
            int c = compareValues(keys[x][k], keys[y][k], sorts[k].options);
            if (c != 0) return sorts[k].ascending ? c < 0 : c > 0;
        }
        return false;
    });
    std::vector<ObjectPtr> sorted;
    sorted.reserve(objects.size());
    for (size_t i : order) sorted.push_back(std::move(objects[i]));
    objects = std::move(sorted);
}

// A request's whole read handed to one store: its entity, predicate and window.
StoreFetch wholeStoreFetch(const FetchRequest& request, const EntityDescription* entity) {
    StoreFetch fetch;
    fetch.entity = entity;
    fetch.includesSubentities = request.includesSubentities;
    fetch.predicate = request.predicate.get();
    fetch.limit = request.fetchLimit;
    fetch.offset = request.fetchOffset;
    return fetch;
}

// The offset is taken off first and the limit then counts from there; a limit of 0 means no limit.
// Ten objects with offset 8 and limit 5 leave two, and an offset past the end leaves none.
void applyWindow(std::vector<ObjectPtr>& objects, size_t offset, size_t limit) {
    if (offset > 0) objects.erase(objects.begin(), objects.begin() + static_cast<long>(std::min(offset, objects.size())));
    if (limit > 0 && objects.size() > limit) objects.resize(limit);
}

}  // namespace

// Setting up ----------------------------------------------------------------------------------------------------

Context::Context(ConcurrencyType type) : type_(type) {
    // For a type that is neither of these two the queue stays null, and `perform` and
    // `performAndWait` then run their block directly on the calling thread.
    if (type == ConcurrencyType::MainQueue) queue_ = foundation::Queue::main();
    else if (type == ConcurrencyType::PrivateQueue) queue_ = foundation::Queue::makeSerial("data.context");
}

// A context has to be owned by a shared_ptr, because `perform` calls `shared_from_this` when there
// is a queue.
std::shared_ptr<Context> Context::make(ConcurrencyType type) { return std::shared_ptr<Context>(new Context(type)); }

// Callers may hold objects longer than the context. Detaching clears their plain pointers to it,
// which would otherwise dangle.
Context::~Context() { detachAll(); }

// A context reads from a coordinator or from a parent, so setting one drops the other. The cached
// entities belong to the model reached the old way and are cleared with it; `localID` would
// otherwise go on accepting them as its own.
void Context::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
    parent_.reset();
    localEntities_.fill(nullptr);
}

// Climbs the chain of parents until it reaches a context without one, whose own coordinator serves
// all those below it.
std::shared_ptr<PersistentStoreCoordinator> Context::persistentStoreCoordinator() const {
    if (parent_) return parent_->persistentStoreCoordinator();
    return coordinator_;
}

void Context::setParentContext(std::shared_ptr<Context> parent) {
    parent_ = std::move(parent);
    coordinator_.reset();
    localEntities_.fill(nullptr);
}

std::shared_ptr<const Model> Context::model() const {
    auto coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->managedObjectModel() : nullptr;
}

void Context::perform(std::function<void()> block) {
    if (!queue_) {
        block();
        return;
    }
    // The queued block holds a shared reference to the context, which keeps it alive until the
    // block has run even if the caller lets go.
    queue_->async([self = shared_from_this(), block = std::move(block)] { block(); });
}

void Context::performAndWait(const std::function<void()>& block) {
    if (!queue_) block();
    else queue_->sync(block);
}

// Matches by name, so a description from another model instance leads to this context's own one.
// Null when there is no model here or it has no such entity.
const EntityDescription* Context::localEntity(const EntityDescription* entity) const {
    auto own = model();
    if (!entity || !own) return nullptr;
    const auto* local = own->entityNamed(entity->name());
    return local;
}

// Translates an ID that may come from a context with another model instance into one with this
// model's entity. An empty ID means it has no counterpart here, and callers test for that.
ObjectID Context::localID(const ObjectID& id) const {
    // Quick way for the entities seen lately, sparing the model lookup by name that a large fetch
    // would otherwise make for each row.
    if (id.entity() && std::find(localEntities_.begin(), localEntities_.end(), id.entity()) != localEntities_.end())
        return id;
    const auto* entity = localEntity(id.entity());
    if (!entity) return {};
    if (entity == id.entity()) {
        // The cache is filled in a circle, so once it is full a newly met entity replaces the one
        // stored longest ago.
        localEntities_[nextLocalEntity_++ % localEntities_.size()] = entity;
        return id;
    }
    // A temporary ID names no stored row, so there is no store and key through which to find it
    // under another model.
    if (id.isTemporaryID()) return {};
    auto coordinator = persistentStoreCoordinator();
    auto store = coordinator ? coordinator->persistentStoreForIdentifier(id.storeIdentifier()) : nullptr;
    if (!store) return {};
    // Same row, same primary key: only the entity pointer and the store identifier are exchanged
    // for the ones in use here.
    return ObjectID::permanent(entity, store->sharedIdentifier(), id.primaryKey());
}

std::shared_ptr<PersistentStore> Context::storeFor(const ObjectID& id) const {
    auto coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->persistentStoreForObjectID(id) : nullptr;
}

// Objects -------------------------------------------------------------------------------------------------------

ObjectPtr Context::makeFault(const ObjectID& id) {
    auto object = ManagedObject::instantiate(id.entity(), false);
    object->context_ = this;
    object->owner_ = this;
    object->id_ = id;
    object->faulted_ = true;
    return object;
}

ObjectPtr Context::registerObject(const ObjectID& id) {
    auto object = makeFault(id);
    registered_.insert(object);
    return object;
}

// Finds or creates in a single table operation, which keeps the rule of one object per ID: links
// to the same row lead to the same object.
ObjectPtr Context::registeredOrFault(const ObjectID& id) {
    return registered_.findOrInsert(id, [&] { return makeFault(id); });
}

// Slots are laid out as the attributes in entity order, then the relationships: with 5 attributes,
// relationship 2 sits in slot 7. The attribute values are moved out of `row`, so it must not be
// read for them afterwards. All earlier slots are discarded, so this must not run on an object
// whose unsaved values matter.
void Context::fill(ManagedObject& object, RowSnapshot& row, bool awake) {
    const auto* entity = object.entity_;
    // Each slot is made with its value rather than made empty and then set.
    auto& slots = object.slots_;
    slots.clear();
    slots.reserve(static_cast<size_t>(entity->propertyCount()));
    const size_t attributeCount = entity->attributes().size();
    // A row with fewer values than the entity has attributes leaves the remaining slots empty
    // rather than being read past its end.
    for (size_t i = 0; i < attributeCount; ++i)
        slots.push_back(i < row.attributes.size() ? ManagedObject::toSlot(std::move(row.attributes[i])) : ManagedObject::Slot());
    const auto& relationships = entity->relationships();
    for (size_t r = 0; r < relationships.size(); ++r) {
        slots.emplace_back();
        // A to-many keeps its empty slot, which marks it as not loaded; its members are read
        // separately through `loadToMany` or `prefetchToMany`.
        if (relationships[r]->toMany) continue;
        object.setTargetFromRow(static_cast<int>(attributeCount + r), r < row.toOne.size() ? row.toOne[r] : ObjectID());
    }
    // This version becomes `expectedVersion` at the next save, by which a store can tell whether
    // the row has changed since it was read.
    object.version_ = row.version;
    object.faulted_ = false;
    // Fetches pass false and run the hook later, once the coordinator's lock is released.
    if (awake) object.awakeFromFetch();
}

ObjectPtr Context::objectRegisteredForID(const ObjectID& id) const {
    return registered_.find(id);
}

// Does not look whether the row exists: an unknown key still gives a fault. Use
// `existingObjectWithID` where that matters. Null means the ID could not be translated to this
// context.
ObjectPtr Context::objectWithID(const ObjectID& id) {
    ObjectID local = localID(id);
    if (!local) return nullptr;
    return registeredOrFault(local);
}

// Unlike `objectWithID` this reads the row unless the object is already loaded, so a result that
// is not null stands for an object that was found.
ObjectPtr Context::existingObjectWithID(const ObjectID& id, foundation::Error* error) {
    ObjectID local = localID(id);
    auto notFound = [&] {
        if (error) {
            *error = dataError(ObjectNotFound, "no object for " + id.URIRepresentation());
            error->userInfo["objectID"] = id.URIRepresentation();
        }
        return nullptr;
    };
    if (!local) return notFound();
    auto object = objectRegisteredForID(local);
    if (object && !object->faulted_) return object;
    foundation::Error readError;
    auto row = sourceSnapshot(local, &readError);
    if (!row) {
        // A missing row and a failed read both come back without a row. Only a failed read fills
        // in the error's domain, and its error is passed on instead of "not found".
        if (!readError.domain.empty()) {
            if (error) *error = readError;
            return nullptr;
        }
        return notFound();
    }
    // Registered only now that the row is there, so a failed lookup leaves no new fault in the
    // table.
    if (!object) object = registerObject(local);
    fill(*object, *row);
    return object;
}

// A context with a parent asks it first and so sees the parent's unsaved values; otherwise the
// store is read under the coordinator's lock. No result and no error means that there is no such
// row or no store for it.
std::optional<RowSnapshot> Context::sourceSnapshot(const ObjectID& id, foundation::Error* error) {
    if (parent_) return parent_->snapshotForChild(id, error);
    auto store = storeFor(id);
    if (!store) return std::nullopt;
    std::lock_guard lock(persistentStoreCoordinator()->mutex());
    return store->snapshot(id, error);
}

void Context::fulfillFault(ManagedObject& object) {
    foundation::Error error;
    auto row = sourceSnapshot(object.id_, &error);
    if (!row) {
        foundation::logError("data", "cannot fulfil the fault of " + object.id_.URIRepresentation() +
                                         (error.domain.empty() ? ": the object is gone" : ": " + error.localizedDescription()));
        object.faulted_ = false;
        return;
    }
    fill(object, *row);
}

// Turns the stored IDs into objects of this context, mostly by way of faults, without reading the
// members' rows. A failure is logged and gives an empty list, as does a missing store; IDs with no
// counterpart here are left out.
std::vector<ObjectPtr> Context::loadToMany(ManagedObject& object, int propertyIndex) {
    const auto* relationship = object.relationshipAt(propertyIndex);
    std::vector<ObjectPtr> members;
    if (!relationship) return members;
    foundation::Error error;
    std::optional<std::vector<ObjectID>> ids;
    if (parent_) {
        ids = parent_->relatedIDsForChild(object.id_, relationship->name, &error);
    } else if (auto store = storeFor(object.id_)) {
        std::lock_guard lock(persistentStoreCoordinator()->mutex());
        ids = store->relatedObjectIDs(object.id_, *relationship, &error);
    }
    if (!ids) {
        if (!error.domain.empty()) foundation::logError("data", "cannot load " + relationship->name + ": " + error.localizedDescription());
        return members;
    }
    for (const auto& id : *ids)
        if (auto member = objectWithID(id)) members.push_back(std::move(member));
    return members;
}

// A child sees its parent's members, pending changes included, which only a load asks for.
std::optional<StoredMembership> Context::storedMembership(ManagedObject& object, int propertyIndex,
                                                          const std::vector<const ManagedObject*>& candidates,
                                                          bool withCount) {
    const auto* relationship = object.relationshipAt(propertyIndex);
    if (!relationship || parent_) return std::nullopt;
    StoredMembership out;
    out.contains.assign(candidates.size(), false);
    // An owner that was never saved has no stored members, so the answer is already complete:
    // false for all candidates.
    if (object.id_.isTemporaryID()) return out;
    // An object never saved is no stored member.
    std::vector<ObjectID> asked;
    // Remembers which candidate each question belongs to. If candidates 0 and 2 are saved and 1 is
    // new, `asked` holds two IDs and `askedFor` holds 0 and 2, so the store's second answer goes
    // to `contains[2]`.
    std::vector<size_t> askedFor;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ObjectID& id = candidates[i]->id_;
        if (id.isTemporaryID() || !id.isInSameStore(object.id_)) continue;
        asked.push_back(id);
        askedFor.push_back(i);
    }
    if (asked.empty() && !withCount) return out;
    auto store = storeFor(object.id_);
    if (!store) return std::nullopt;
    foundation::Error error;
    std::optional<StoredMembership> found;
    {
        std::lock_guard lock(persistentStoreCoordinator()->mutex());
        found = store->relatedMembership(object.id_, *relationship, asked, withCount, &error);
    }
    // An answer of another length cannot be matched to the questions, so it counts as a failure.
    if (!found || found->contains.size() != asked.size()) {
        if (!error.domain.empty())
            foundation::logError("data", "cannot read " + relationship->name + ": " + error.localizedDescription());
        return std::nullopt;
    }
    out.count = found->count;
    for (size_t k = 0; k < asked.size(); ++k) out.contains[askedFor[k]] = found->contains[k];
    return out;
}

ObjectPtr Context::objectForRow(const ObjectID& id, const EntityDescription* entity, int64_t key) {
    return objectWithID(id.inSameStore(entity, key));
}

// Puts an object in the updated list at its first change only. Inserted and deleted objects are
// already in a list of their own and are saved from there.
void Context::objectDidChange(ManagedObject& object) {
    if (object.inserted_ || object.deleted_ || object.updated_) return;
    object.updated_ = true;
    updated_.push_back(object.shared_from_this());
}

// The new object gets a temporary ID, which `obtainPermanentIDs` replaces when the context saves
// to a store. Unknown and abstract entities are logged and give null.
ObjectPtr Context::insertNewObject(const std::string& entityName) {
    auto own = model();
    const auto* entity = own ? own->entityNamed(entityName) : nullptr;
    if (!entity || entity->isAbstract()) {
        foundation::logError("data", "cannot insert an object of entity \"" + entityName + "\"");
        return nullptr;
    }
    auto object = ManagedObject::makeObject(entity);
    object->attach(this, this, entity, ObjectID::temporary(entity));
    // Set before the hook below runs, so that values the hook sets do not put the object in the
    // updated list as well.
    object->inserted_ = true;
    const auto& attributes = entity->attributes();
    for (size_t i = 0; i < attributes.size(); ++i)
        if (!attributes[i]->defaultValue.isNull())
            object->slots_[i] = ManagedObject::toSlot(attributes[i]->defaultValue);
    // To-manys start as an empty list rather than an empty slot, because nothing is stored that
    // could be loaded for a new object.
    for (size_t r = 0; r < entity->relationships().size(); ++r)
        if (entity->relationships()[r]->toMany)
            object->slots_[attributes.size() + r] = std::make_unique<ManagedObject::ToMany>();
    registered_.insert(object);
    inserted_.push_back(object);
    // Runs last, so that the hook finds the defaults in place and the object registered.
    object->awakeFromInsert();
    return object;
}

// The members a cascade deletes would leave the list one by one, each through its own to-one's nullify, every
// removal shifting the rest of the list (a baseline's thousands of changes). Those that will leave so are taken
// out together first; their own nullify then finds them gone. Members that would stay (another delete rule, a
// to-one naming another object, deleted already) stay.
void Context::takeOutCascadedMembers(ManagedObject& object, int index, const RelationshipDescription& relationship,
                                     const std::vector<ObjectPtr>& related) {
    const auto* inverse = relationship.inverse;
    // The shortcut needs a to-one at the other end that nullifies, since only such members would
    // unlink themselves one by one. With fewer than two members there is no shifting to save.
    if (!inverse || inverse->toMany || inverse->deleteRule != DeleteRule::Nullify || related.size() < 2) return;
    std::unordered_set<const ManagedObject*> leaving;
    for (const auto& target : related) {
        if (!target || target->deleted_ || target->context_ != this) continue;
        const int inverseIndex = target->entity_->propertyIndex(inverse->name);
        if (inverseIndex < 0) continue;
        // The member's to-one can only be compared after its row has been read.
        target->fireFault();
        if (target->targetAt(inverseIndex).get() == &object) leaving.insert(target.get());
    }
    if (leaving.empty()) return;
    object.willChange(index);
    // `related` is the caller's own copy of the list, so shortening the object's list here does
    // not disturb the cascade that walks the copy next.
    auto& many = object.toMany(index);
    std::erase_if(many.members, [&](const ObjectPtr& member) { return leaving.count(member.get()) > 0; });
    // The index must name exactly the objects in `members`, so both are cut together.
    for (const auto* member : leaving) many.index.erase(member);
}

// Carries out what each relationship prescribes for the objects at its other end. Needs the
// object's values loaded, which `deleteObject` sees to; `save` calls it again for deleted objects
// that a merge refreshed.
void Context::applyDeleteRules(ManagedObject& object) {
    const auto& relationships = object.entity_->relationships();
    const int attributeCount = static_cast<int>(object.entity_->attributes().size());
    for (size_t r = 0; r < relationships.size(); ++r) {
        const auto* relationship = relationships[r];
        int index = attributeCount + static_cast<int>(r);
        std::vector<ObjectPtr> related;
        // Works on a copy, because deleting or unlinking the related objects changes the list they
        // came from.
        if (relationship->toMany) related = object.toMany(index).members;
        else if (auto target = object.targetAt(index)) related.push_back(target);
        switch (relationship->deleteRule) {
            case DeleteRule::Cascade:
                if (relationship->toMany) takeOutCascadedMembers(object, index, *relationship, related);
                // Recursion through `deleteObject`. A ring of cascades ends there, since an object
                // already marked deleted is passed over.
                for (const auto& target : related) deleteObject(target);
                break;
            case DeleteRule::Nullify:
                if (relationship->toMany) {
                    // Emptied at once, each member's own end then unlinked in the list's order: taken out one by
                    // one, every removal shifted the rest of a long list.
                    if (!related.empty()) {
                        object.willChange(index);
                        auto& many = object.toMany(index);
                        many.members.clear();
                        many.index.clear();
                        for (const auto& target : related) object.setInverse(relationship, target, false);
                    }
                } else if (!related.empty()) {
                    object.setToOne(index, nullptr, true);
                }
                break;
            // Neither rule touches the links at this point.
            case DeleteRule::Deny:
            case DeleteRule::NoAction: break;
        }
    }
}

// The order matters. The fault fires first because the rules need the links; the flag is set
// before the rules, so that when A cascades to B and B back to A, the second call for A returns at
// once; and the hook runs while the links are still there.
void Context::deleteObject(const ObjectPtr& object) {
    if (!object || object->context_ != this || object->deleted_) return;
    object->fireFault();
    if (object->updated_) object->updated_ = false;
    object->deleted_ = true;
    deleted_.push_back(object);
    object->prepareForDeletion();
    applyDeleteRules(*object);
}

// Takes back the mark only. What the delete rules did to links and to other objects stays done.
bool Context::undeleteObject(const ObjectPtr& object) {
    if (!object || object->context_ != this || !object->deleted_) return false;
    object->deleted_ = false;
    std::erase(deleted_, object);
    // A stored object is marked updated, so that links cut by its deletion are written with the
    // next save. An inserted one is still in the inserted list and needs no mark.
    if (!object->inserted_ && !object->updated_) {
        object->updated_ = true;
        // deleteObject left it in the list when it had been updated before.
        if (std::find(updated_.begin(), updated_.end(), object) == updated_.end()) updated_.push_back(object);
    }
    return true;
}

// The table finds objects by ID, so the object has to leave it under the old ID before the ID
// changes. `self` keeps it alive in between, when the table may have held the last reference.
void Context::rekey(ManagedObject& object, const ObjectID& id) {
    auto self = object.shared_from_this();
    registered_.erase(object.id_);
    object.id_ = id;
    registered_.insert(std::move(self));
}

// Gives the objects that still have temporary IDs their permanent ones, all in the first store.
// Others are skipped, so a save repeated after a failure does not use up new keys for the same
// objects.
bool Context::obtainPermanentIDs(const std::vector<ObjectPtr>& objects, foundation::Error* error) {
    auto coordinator = persistentStoreCoordinator();
    auto stores = coordinator ? coordinator->persistentStores() : std::vector<std::shared_ptr<PersistentStore>>{};
    if (stores.empty()) {
        if (error) *error = dataError(PersistentStoreSaveFailed, "there is no store to give permanent IDs");
        return false;
    }
    const auto& store = stores.front();
    // By entity hierarchy, in the order they first appear (few hierarchies, many objects).
    std::vector<std::pair<const EntityDescription*, std::vector<ManagedObject*>>> byRoot;
    for (const auto& object : objects) {
        if (!object || object->context_ != this || !object->id_.isTemporaryID()) continue;
        // Grouped by root entity because the members of a hierarchy draw their keys from one
        // sequence.
        const auto* root = object->entity_->rootEntity();
        auto it = std::find_if(byRoot.begin(), byRoot.end(), [root](const auto& entry) { return entry.first == root; });
        if (it == byRoot.end()) it = byRoot.insert(byRoot.end(), {root, {}});
        it->second.push_back(object.get());
    }
    std::vector<PersistentStore::KeyRequest> requests;
    requests.reserve(byRoot.size());
    for (const auto& [root, group] : byRoot) requests.emplace_back(group.front()->entity_, group.size());
    // `saveToStore` calls this while holding the same mutex on the same thread, so the mutex has
    // to be a recursive one.
    std::lock_guard lock(coordinator->mutex());
    auto keys = store->allocatePrimaryKeysOfEach(requests, error);
    // The keys of all groups are there before the first object is rekeyed, so a failure leaves all
    // the objects with their temporary IDs.
    if (!keys) return false;
    for (size_t g = 0; g < byRoot.size(); ++g) {
        const auto& group = byRoot[g].second;
        const auto& groupKeys = (*keys)[g];
        const ObjectID base = ObjectID::permanent(group.front()->entity_, store->sharedIdentifier(), 0);
        registered_.reserve(base, group.size());
        // Keys are dealt out in list order, object i taking key i. `base` carries the shared store
        // identifier, and each ID takes the object's own entity, which may be a sub-entity of the
        // group's first.
        for (size_t i = 0; i < group.size(); ++i) rekey(*group[i], base.inSameStore(group[i]->entity_, groupKeys[i]));
    }
    return true;
}

// Cuts an object loose for good. `keep` holds it while the table lets go of it; clearing the slots
// breaks links that could otherwise keep rings of objects alive; and with a null context later
// calls such as `deleteObject` pass it over.
void Context::forget(ManagedObject& object) {
    auto keep = object.shared_from_this();
    registered_.erase(object.id_);
    object.clearSlots();
    object.faulted_ = false;
    object.context_ = nullptr;
    object.owner_ = nullptr;
}

void Context::detachAll() {
    // `takeObjects` hands over the table's references, and the reset at the end of each turn lets
    // the object go right away instead of after the whole loop.
    for (auto& object : registered_.takeObjects()) {
        object->clearSlots();
        object->context_ = nullptr;
        object->owner_ = nullptr;
        object.reset();
    }
    // Objects deleted or inserted but no longer registered hold links too.
    for (auto* list : {&inserted_, &updated_, &deleted_}) {
        for (auto& object : *list) {
            object->clearSlots();
            object->context_ = nullptr;
            object->owner_ = nullptr;
        }
        list->clear();
    }
    mergedWhileDeleted_.clear();
}

// Unsaved changes go too. Objects that callers still hold remain as empty shells without a
// context.
void Context::reset() { detachAll(); }

// State ---------------------------------------------------------------------------------------------------------

namespace {
// The objects of one change list that are still in that state here.
template <class Keep>
std::vector<ObjectPtr> stillPending(const std::vector<ObjectPtr>& list, Keep keep) {
    // The lists are not tidied whenever an object changes state: a deleted object stays in the
    // updated list, a forgotten one may stay in any of them. The flags say what still holds.
    std::vector<ObjectPtr> out;
    for (const auto& object : list)
        if (keep(*object)) out.push_back(object);
    return out;
}
}  // namespace

// The three tests below leave no overlap: a new object that was also edited counts as inserted
// only, an edited one since deleted as deleted only, and one inserted and deleted again appears in
// none.
std::vector<ObjectPtr> Context::insertedObjects() const {
    return stillPending(inserted_, [this](const ManagedObject& o) {
        return o.inserted_ && !o.deleted_ && o.context_ == this;
    });
}

std::vector<ObjectPtr> Context::updatedObjects() const {
    return stillPending(updated_, [this](const ManagedObject& o) {
        return o.updated_ && !o.inserted_ && !o.deleted_ && o.context_ == this;
    });
}

std::vector<ObjectPtr> Context::deletedObjects() const {
    return stillPending(deleted_, [this](const ManagedObject& o) {
        return o.deleted_ && !o.inserted_ && o.context_ == this;
    });
}

// Gives a copy, so that the caller may register or forget objects while walking it.
std::vector<ObjectPtr> Context::registeredObjects() const {
    std::vector<ObjectPtr> out;
    out.reserve(registered_.size());
    registered_.forEach([&out](const ObjectPtr& object) { out.push_back(object); });
    return out;
}

bool Context::hasChanges() const {
    // An object inserted and deleted again is no change.
    for (const auto* list : {&inserted_, &updated_, &deleted_})
        for (const auto& object : *list)
            if (object->hasChanges() && !(object->inserted_ && object->deleted_) && object->context_ == this) return true;
    return false;
}

// Looks at the whole hierarchy, since a fetch for an entity may include its sub-entities. Fetches
// and counts ask this before leaving the window or the count to the store, which knows nothing of
// unsaved objects.
bool Context::hasPendingChangesInHierarchy(const EntityDescription* entity) const {
    const auto* root = entity->rootEntity();
    for (const auto* list : {&inserted_, &updated_, &deleted_})
        for (const auto& object : *list)
            if (object->hasChanges() && object->entity_->rootEntity()->name() == root->name()) return true;
    return false;
}

// Refreshing and merging ----------------------------------------------------------------------------------------

void Context::discardUnusedFaults() {
    // Collected first and forgotten afterwards, because forgetting removes entries from the very
    // table being walked. The plain pointers stay valid meanwhile, as the table still holds the
    // objects.
    std::vector<ManagedObject*> unused;
    registered_.forEach([&unused](const ObjectPtr& object) {
        // The table's own reference is the only one.
        if (object.use_count() == 1 && object->faulted_ && !object->inserted_ && !object->updated_ && !object->deleted_ &&
            !object->hasChanges())
            unused.push_back(object.get());
    });
    for (auto* object : unused) forget(*object);
}

// Without `mergeChanges` the object drops its changes and becomes a fault again; with it, the
// stored values replace whatever was not changed here. Inserted objects are left alone, having no
// stored row to go back to.
void Context::refreshObject(const ObjectPtr& object, bool mergeChanges) {
    if (!object || object->context_ != this || object->inserted_) return;
    if (!mergeChanges) {
        if (object->faulted_ && !object->hasChanges()) return;
        object->willTurnIntoFault();
        std::erase(updated_, object);
        std::erase(deleted_, object);
        object->updated_ = false;
        object->deleted_ = false;
        object->willSaveCalled_ = false;
        object->clearSlots();
        object->faulted_ = true;
        object->didTurnIntoFault();
        return;
    }
    if (object->faulted_) return;  // a fault reads the saved values when it fires
    foundation::Error error;
    auto row = sourceSnapshot(object->id_, &error);
    // When the row is gone or cannot be read, the object keeps what it has.
    if (!row) return;
    const auto* entity = object->entity_;
    const size_t attributeCount = entity->attributes().size();
    auto changed = [&](size_t index) { return object->changed_.test(index); };
    // Attributes changed here keep their unsaved value, and transient ones keep theirs because the
    // store does not hold them.
    for (size_t i = 0; i < attributeCount; ++i)
        if (!changed(i) && !entity->attributes()[i]->transient)
            object->slots_[i] = ManagedObject::toSlot(std::move(row->attributes[i]));
    // Another save may have taken members out of a to-many changed here, or put others in, since it was read:
    // written as read, the set would undo both. What this context added or removed is laid on the stored members
    // (in this set's order, the others' additions after it), and they become what was committed, so that the
    // next save records only this context's change. An unloaded one holds its change alone already.
    auto rebaseChangedToMany = [&](int index) {
        auto* held = std::get_if<std::unique_ptr<ManagedObject::ToMany>>(&object->slots_[static_cast<size_t>(index)]);
        // Needs a loaded list and a record of what was committed; without both there is nothing to
        // compare.
        if (!held || !*held || !(*held)->loaded || !object->committed_) return;
        ManagedObject::Committed* base = nullptr;
        for (auto& c : *object->committed_)
            if (c.index == index) base = &c;
        if (!base || !base->membersKnown) return;
        std::vector<ObjectPtr> stored = loadToMany(*object, index);
        // `was` is the membership this context started from, `now` the one stored at present. With
        // `was` A, B, C, this list A, C, D and `now` B, C, E, the first loop drops A (removed
        // elsewhere) and keeps C and D; the second passes over B (removed here) and adds E. The
        // result is C, D, E.
        std::unordered_set<const ManagedObject*> was, now;
        for (const auto& member : base->members) was.insert(member.get());
        for (const auto& member : stored) now.insert(member.get());
        const ManagedObject::ToMany& mine = **held;
        auto merged = std::make_unique<ManagedObject::ToMany>();
        auto keep = [&](const ObjectPtr& member) {
            if (merged->index.insert(member.get()).second) merged->members.push_back(member);
        };
        for (const auto& member : mine.members)
            if (!was.count(member.get()) || now.count(member.get())) keep(member);
        for (const auto& member : stored)
            if (!was.count(member.get()) && !mine.index.count(member.get())) keep(member);
        // In that example the committed members become B, C, E, so the next save sees B taken out
        // and D and E handled as this context and the store have them.
        base->members = std::move(stored);
        object->slots_[static_cast<size_t>(index)] = std::move(merged);
    };
    const auto& relationships = entity->relationships();
    for (size_t r = 0; r < relationships.size(); ++r) {
        size_t index = attributeCount + r;
        if (changed(index)) {
            if (relationships[r]->toMany) rebaseChangedToMany(static_cast<int>(index));
            continue;
        }
        // Back to the unloaded state, so that the next access reads the members as they are stored
        // now.
        if (relationships[r]->toMany) object->slots_[index] = std::monostate{};
        else object->setTargetFromRow(static_cast<int>(index), row->toOne[r]);
    }
    // The row's version is taken over together with its values, so that the next save is compared
    // with the state just merged and not with the older one.
    object->version_ = row->version;
}

// Brings in what another context has saved. The order is new objects, then updates, then
// deletions, so that links the refresh brought in can still be cleared of deleted objects.
void Context::mergeChangesFromContextDidSave(const SaveInfo& info) {
    // Objects saved as new elsewhere become known here, as faults that load when first used.
    for (const auto& id : info.inserted)
        if (ObjectID local = localID(id); local && !local.isTemporaryID()) objectWithID(local);
    for (const auto& id : info.updated) {
        // Objects not registered here need no refresh; they read the saved values when they are
        // first loaded.
        auto object = objectRegisteredForID(localID(id));
        if (!object) continue;
        refreshObject(object, true);
        // The refresh may have given it links that its delete rules have not seen. It is noted
        // here so that `save` applies them again.
        if (object->deleted_) mergedWhileDeleted_.push_back(object);
    }
    std::vector<ObjectPtr> gone;
    std::unordered_set<const ManagedObject*> goneIndex;
    for (const auto& id : info.deleted)
        if (auto object = objectRegisteredForID(localID(id)); object && goneIndex.insert(object.get()).second) gone.push_back(object);
    if (gone.empty()) return;
    // Objects here that still hold a deleted one (a changed relationship keeps its members through the refresh
    // above) would write it back with their next save: links to a row that is gone.
    auto drop = [&](const ObjectPtr& holder) {
        // Deleted objects need no cleaning of their own, since `forget` clears their slots below.
        if (!goneIndex.count(holder.get())) holder->dropRelated(goneIndex);
    };
    registered_.forEach(drop);
    for (auto* list : {&inserted_, &updated_}) std::for_each(list->begin(), list->end(), drop);
    // Comes after the links were dropped, because `forget` takes the objects out of the table.
    // `gone` keeps them alive until the end, which the plain pointers in `goneIndex` rely on.
    for (const auto& object : gone) {
        object->deleted_ = true;
        object->updated_ = false;
        forget(*object);
    }
}

// The counterpart of `post`. A key that is absent leaves its list empty.
SaveInfo Context::saveInfoFromNotification(const foundation::Notification& notification) {
    SaveInfo info;
    if (const auto* ids = notification.userInfoValue<std::vector<ObjectID>>(kInsertedObjectIDsKey)) info.inserted = *ids;
    if (const auto* ids = notification.userInfoValue<std::vector<ObjectID>>(kUpdatedObjectIDsKey)) info.updated = *ids;
    if (const auto* ids = notification.userInfoValue<std::vector<ObjectID>>(kDeletedObjectIDsKey)) info.deleted = *ids;
    return info;
}

// Saving --------------------------------------------------------------------------------------------------------

void Context::post(const char* name, std::vector<ObjectPtr> inserted, std::vector<ObjectPtr> updated,
                   std::vector<ObjectPtr> deleted) {
    foundation::UserInfo info;
    auto ids = [](const std::vector<ObjectPtr>& objects) {
        std::vector<ObjectID> out;
        out.reserve(objects.size());
        for (const auto& object : objects) out.push_back(object->objectID());
        return out;
    };
    // Compares the text, not the pointer. The IDs are copied before the object lists are moved
    // into the notification; the other way round they would come out empty. Other notifications
    // carry no lists.
    if (name == std::string(kContextDidSaveNotification)) {
        info[kInsertedObjectIDsKey] = ids(inserted);
        info[kUpdatedObjectIDsKey] = ids(updated);
        info[kDeletedObjectIDsKey] = ids(deleted);
        info[kInsertedObjectsKey] = std::move(inserted);
        info[kUpdatedObjectsKey] = std::move(updated);
        info[kDeletedObjectsKey] = std::move(deleted);
    }
    notificationCenter()->post(name, this, std::move(info));
}

// Runs in fixed steps: outstanding delete rules, the will-save notification, hooks, validation,
// writing, clearing the flags, the did-save notification. Up to the writing a failure leaves the
// changes pending, so the save can be tried again.
bool Context::save(foundation::Error* error) {
    // A hook or a will-save observer that calls `save` gets an error here instead of starting a
    // second save within the first.
    if (saving_) {
        if (error) *error = dataError(PersistentStoreSaveFailed, "a context cannot save while it is saving");
        return false;
    }
    if (!parent_ && !coordinator_) {
        if (error) *error = dataError(PersistentStoreSaveFailed, "the context has neither a coordinator nor a parent");
        return false;
    }
    if (!hasChanges()) return true;
    saving_ = true;
    // Resets the flag on every way out, failures included; otherwise the context could never save
    // again.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{saving_};
    // An object deleted here ran its delete rules on the links it had then; links another save gave it since (a
    // tag that took it in), merged in with its refresh, would outlive it with their other ends never told. The
    // rules run again over what it holds now, here rather than at the merge: it may be undeleted before this.
    if (!mergedWhileDeleted_.empty()) {
        // Moved out first, so that the noted objects are dealt with once and the member list
        // starts afresh. `seen` covers an object refreshed by several merges.
        auto merged = std::move(mergedWhileDeleted_);
        mergedWhileDeleted_.clear();
        std::unordered_set<const ManagedObject*> seen;
        for (const auto& object : merged)
            if (object->deleted_ && object->context_ == this && seen.insert(object.get()).second) applyDeleteRules(*object);
    }
    post(kContextWillSaveNotification, {}, {}, {});

    // willSave once per object, also for objects that earlier willSave calls changed.
    // The lists may grow while the hooks run, so they are walked by index until a pass calls no hook.
    for (bool again = true; again;) {
        // Another pass follows whenever a hook ran, since it may have changed or inserted objects
        // in a list already walked. It comes to an end because `willSaveCalled_` keeps an object
        // from being asked twice.
        again = false;
        for (auto* list : {&inserted_, &updated_, &deleted_}) {
            for (size_t i = 0; i < list->size(); ++i) {
                const ManagedObject& looked = *(*list)[i];
                if (looked.willSaveCalled_ || !looked.hasChanges() || looked.context_ != this) continue;
                if (looked.inserted_ && looked.deleted_) continue;
                ObjectPtr object = (*list)[i];  // held while its hook may change the lists
                object->willSaveCalled_ = true;
                object->willSave();
                again = true;
            }
        }
    }
    // Gathered only after the hooks, so that what they inserted, changed or deleted belongs to
    // this save.
    auto inserted = insertedObjects();
    auto updated = updatedObjects();
    auto deleted = deletedObjects();
    // Takes back the marks so that a later attempt calls `willSave` again.
    auto failed = [&] {
        for (auto* list : {&inserted, &updated, &deleted})
            for (auto& object : *list) object->willSaveCalled_ = false;
        return false;
    };
    for (const auto& object : inserted)
        if (!object->validateForInsert(error)) return failed();
    for (const auto& object : updated)
        if (!object->validateForUpdate(error)) return failed();
    for (const auto& object : deleted)
        if (!object->validateForDelete(error)) return failed();

    bool ok = parent_ ? parent_->saveFromChild(inserted, updated, deleted, error)
                      : saveToStore(inserted, updated, deleted, error);
    if (!ok) return failed();
    finishSave(inserted, updated, deleted);
    saving_ = false;  // observers of did-save may save again
    ++didSaveDepth_;
    struct Posted {
        int& depth;
        ~Posted() { --depth; }
    } posted{didSaveDepth_};
    post(kContextDidSaveNotification, std::move(inserted), std::move(updated), std::move(deleted));
    return true;
}

// Writes all changes while holding the coordinator's lock, opening a store's save at the first
// change that concerns it. Until the commits begin, a failure rolls back all the stores opened so
// far.
bool Context::saveToStore(const std::vector<ObjectPtr>& inserted, const std::vector<ObjectPtr>& updated,
                          const std::vector<ObjectPtr>& deleted, foundation::Error* error) {
    auto coordinator = persistentStoreCoordinator();
    std::lock_guard lock(coordinator->mutex());
    // All new objects get their permanent IDs before the first row is written, so that links
    // between them are stored with IDs that last. They keep these IDs even if the save fails
    // later.
    if (!obtainPermanentIDs(inserted, error)) return false;
    // Each change is described and written at once, so that a large save never holds a copy of every row.
    std::vector<std::shared_ptr<PersistentStore>> open;
    std::vector<std::pair<ManagedObject*, int64_t>> versions;
    versions.reserve(inserted.size() + updated.size());
    std::shared_ptr<PersistentStore> last;
    // Neighbouring objects often belong to the same store, so the last one is kept and the lookup
    // by ID is skipped while the identifier stays the same.
    auto storeOf = [&](const ObjectID& id) -> PersistentStore* {
        if (!last || last->identifier() != id.storeIdentifier()) last = storeFor(id);
        if (!last) {
            if (error) *error = dataError(PersistentStoreSaveFailed, "no store for " + id.URIRepresentation());
            return nullptr;
        }
        if (std::find(open.begin(), open.end(), last) == open.end()) {
            if (!last->beginSave(error)) return nullptr;
            open.push_back(last);
        }
        return last.get();
    };
    auto rollback = [&] {
        for (const auto& store : open) store->rollbackSave();
        return false;
    };
    // Holds a store and a position in `versions`, so that numbers handed over late still find
    // their object.
    std::vector<std::pair<PersistentStore*, size_t>> putOff;  // entries of `versions` the stores give at the end
    StoreChange change;
    // Fills the one `change` that is reused for all objects, hence the resetting of its fields.
    // Attributes are merely resized and may still hold the previous object's values, so a store
    // must go by `changed`. Returns false when there is nothing to write.
    auto describe = [&](ManagedObject& object, StoreChange::Kind kind) {
        const auto* entity = object.entity_;
        const size_t attributeCount = entity->attributes().size();
        const size_t propertyCount = static_cast<size_t>(entity->propertyCount());
        const bool all = kind == StoreChange::Kind::Insert;
        change.kind = kind;
        change.row.id = object.id_;
        change.expectedVersion = object.version_;
        change.newVersion = 0;
        change.versionPutOff = false;
        change.toMany.clear();
        change.toManyDifferences.clear();
        change.changed.assign(propertyCount, false);
        change.row.attributes.resize(attributeCount);
        change.row.toOne.assign(entity->relationships().size(), ObjectID());
        bool any = false;
        // A deletion needs no more than the ID and the expected version.
        if (kind == StoreChange::Kind::Delete) return true;
        for (size_t i = 0; i < propertyCount; ++i) {
            if (!all && !object.changed_.test(i)) continue;
            const auto* relationship = object.relationshipAt(static_cast<int>(i));
            if (relationship ? relationship->transient : entity->attributes()[i]->transient) continue;
            change.changed[i] = true;
            any = true;
            auto& slot = object.slots_[i];
            if (!relationship) {
                change.row.attributes[i] = ManagedObject::fromStored(slot);
            } else if (!relationship->toMany) {
                // An empty to-one leaves the empty ID assigned above, while its `changed` flag
                // tells the store to clear the link.
                if (const auto& target = object.targetAt(static_cast<int>(i))) change.row.toOne[i - attributeCount] = target->id_;
            } else if (const auto* pending = object.pendingToMany(static_cast<int>(i))) {
                // Changed but never loaded: the difference is written, the stored members are not read.
                StoreChange::ToManyDifference difference;
                difference.relationship = static_cast<int>(i - attributeCount);
                for (const auto& member : pending->removed) difference.removed.push_back(member->id_);
                for (const auto& member : pending->members) difference.added.push_back(member->id_);
                change.toManyDifferences.push_back(std::move(difference));
            } else {
                std::vector<ObjectID> members;
                for (const auto& member : object.toMany(static_cast<int>(i)).members) members.push_back(member->id_);
                change.toMany.emplace_back(static_cast<int>(i - attributeCount), std::move(members));
            }
        }
        return any;
    };
    auto write = [&](ManagedObject& object, StoreChange::Kind kind) {
        if (!describe(object, kind)) return true;  // only transient values changed
        PersistentStore* store = storeOf(object.id_);
        if (!store || !store->applyChange(change, mergePolicy_, error)) return false;
        // The size is taken before the line below adds the entry, so it is the position that entry
        // will get: with two versions noted already, the third goes to position 2.
        if (change.versionPutOff) putOff.emplace_back(store, versions.size());
        if (kind != StoreChange::Kind::Delete) versions.emplace_back(&object, change.newVersion);
        return true;
    };
    for (const auto& object : inserted)
        if (!write(*object, StoreChange::Kind::Insert)) return rollback();
    for (const auto& object : updated)
        if (!write(*object, StoreChange::Kind::Update)) return rollback();
    for (const auto& object : deleted)
        if (!write(*object, StoreChange::Kind::Delete)) return rollback();
    // All stores are asked before the first one commits, while everything can still be rolled
    // back.
    for (const auto& store : open)
        if (!store->checkSave(error)) return rollback();
    // A store returns its late versions in the order of its changes. If positions 0 and 2 belong
    // to store A and 1 to store B, and A returns 7 and 9, `versions[0]` becomes 7 and
    // `versions[2]` becomes 9; `next` starts again at 0 for B.
    for (const auto& store : open) {
        if (putOff.empty()) break;
        auto stored = store->takePutOffVersions();
        size_t next = 0;
        for (const auto& [owner, index] : putOff)
            if (owner == store.get() && next < stored.size()) versions[index].second = stored[next++];
    }
    for (size_t i = 0; i < open.size(); ++i) {
        if (!open[i]->commitSave(error)) {
            // The stores that have not had their turn are still in an open save and must be
            // released from it.
            for (size_t j = i + 1; j < open.size(); ++j) open[j]->rollbackSave();
            return false;
        }
    }
    // The objects take their new versions only once all commits have succeeded; after a failure
    // they still carry the ones they were read with.
    for (auto& [object, version] : versions) object->version_ = version;
    return true;
}

// Brings a child's values into this context's object. Links are looked up by ID, so that `target`
// points to objects of this context and never to the child's. With `all` false only the changed
// properties are copied.
void Context::copyChanges(ManagedObject& target, ManagedObject& source, bool all) {
    const auto* entity = source.entity_;
    const size_t attributeCount = entity->attributes().size();
    for (size_t i = 0; i < static_cast<size_t>(entity->propertyCount()); ++i) {
        if (!all && !source.changed_.test(i)) continue;
        const auto* relationship = source.relationshipAt(static_cast<int>(i));
        const int index = static_cast<int>(i);
        if (!relationship) {
            // The fault has to fire before the copy: filling it afterwards would replace all slots
            // and lose the value just copied.
            target.fireFault();
            target.willChange(index);
            ManagedObject::copyAttribute(target.slots_[i], source.slots_[i]);
        } else if (!relationship->toMany) {
            const auto& related = source.targetAt(index);
            target.setToOne(index, related ? objectWithID(related->id_) : nullptr, true);
        } else {
            std::vector<ObjectPtr> members;
            for (const auto& member : source.toMany(index).members)
                if (auto mine = objectWithID(member->id_)) members.push_back(mine);
            target.setObjectsForKey(relationship->name, members);
        }
        (void)attributeCount;
    }
}

// Takes over the child's changes as unsaved changes of this context, on its own queue. Nothing
// reaches a store until this context is saved too.
bool Context::saveFromChild(const std::vector<ObjectPtr>& inserted, const std::vector<ObjectPtr>& updated,
                            const std::vector<ObjectPtr>& deleted, foundation::Error* error) {
    (void)error;
    performAndWait([&] {
        // The child's new objects come as one batch: each group of their temporary IDs gets room for all of its
        // share at once rather than growing step by step.
        std::vector<std::pair<const ObjectID*, size_t>> groups;
        for (const auto& object : inserted) {
            auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
                return group.first->groupHash() == object->id_.groupHash();
            });
            if (it == groups.end()) groups.emplace_back(&object->id_, 1);
            else ++it->second;
        }
        for (const auto& [id, count] : groups) registered_.reserve(*id, count);
        std::vector<std::pair<ObjectPtr, ManagedObject*>> copies;
        copies.reserve(inserted.size());
        // Two passes: first all the new objects are registered, then their values and links are
        // copied. In a single pass a link to a new object further down the list would find nothing
        // registered and create a fault for a temporary ID that no store can fill.
        for (const auto& object : inserted) {
            ObjectPtr mine = objectRegisteredForID(object->id_);
            if (!mine) {
                mine = ManagedObject::makeObject(object->entity_);
                mine->attach(this, this, object->entity_, object->id_);
                mine->inserted_ = true;
                for (size_t r = 0; r < object->entity_->relationships().size(); ++r)
                    if (object->entity_->relationships()[r]->toMany)
                        mine->slots_[object->entity_->attributes().size() + r] =
                            std::make_unique<ManagedObject::ToMany>();
                registered_.insert(mine);
                inserted_.push_back(mine);
            }
            copies.emplace_back(mine, object.get());
        }
        for (auto& [mine, theirs] : copies) copyChanges(*mine, *theirs, true);
        // Only the properties the child changed are copied, which leaves other unsaved changes of
        // this context standing.
        for (const auto& object : updated)
            if (auto mine = objectWithID(object->id_)) copyChanges(*mine, *object, false);
        // Deletions come last and go through `deleteObject`, so that the delete rules also run on
        // the links as this context has them.
        for (const auto& object : deleted)
            if (auto mine = objectWithID(object->id_)) deleteObject(mine);
    });
    return true;
}

void Context::finishSave(const std::vector<ObjectPtr>& inserted, const std::vector<ObjectPtr>& updated,
                         const std::vector<ObjectPtr>& deleted) {
    // The pending to-manys are let go before `changed_` is cleared, because that is what picks
    // them out.
    for (const auto* list : {&inserted, &updated}) {
        for (const auto& object : *list) {
            // What was pending is stored now: a later read loads it.
            for (size_t i = 0; i < object->slots_.size(); ++i)
                if (object->changed_.test(i) && object->pendingToMany(static_cast<int>(i)))
                    object->slots_[i] = std::monostate{};
            object->committed_.reset();
            object->changed_.clear();
            object->inserted_ = false;
            object->updated_ = false;
            object->willSaveCalled_ = false;
        }
    }
    for (const auto& object : deleted) object->willSaveCalled_ = false;
    // Runs once the inserted and updated objects are all marked saved, so that a hook sees none
    // half done, and before the deleted ones are forgotten, so that they still have their context.
    for (const auto* list : {&inserted, &updated, &deleted})
        for (const auto& object : *list) object->didSave();
    for (const auto& object : deleted) forget(*object);
    // Objects inserted and deleted again before the save simply go.
    for (const auto& object : inserted_)
        if (object->inserted_ && object->deleted_ && object->context_ == this) forget(*object);
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
}

// Children ------------------------------------------------------------------------------------------------------

std::optional<RowSnapshot> Context::snapshotForChild(const ObjectID& id, foundation::Error* error) {
    std::optional<RowSnapshot> row;
    performAndWait([&] {
        auto object = objectRegisteredForID(id);
        if (!object) {
            // A temporary ID that is not registered here is in no store either, so there is
            // nothing to read.
            if (id.isTemporaryID()) return;
            object = existingObjectWithID(id, error);
            if (!object) return;
        }
        if (object->deleted_ && !object->context_) return;
        object->fireFault();
        const auto* entity = object->entity_;
        RowSnapshot snapshot;
        snapshot.id = id;
        snapshot.version = object->version_;
        for (size_t i = 0; i < entity->attributes().size(); ++i)
            snapshot.attributes.push_back(ManagedObject::fromStored(object->slots_[i]));
        const size_t attributeCount = entity->attributes().size();
        for (size_t r = 0; r < entity->relationships().size(); ++r) {
            const bool toOne = !entity->relationships()[r]->toMany;
            const auto& target = toOne ? object->targetAt(static_cast<int>(attributeCount + r)) : nullptr;
            // A to-many adds an empty ID, so that positions in `toOne` stay equal to the
            // relationship indices `fill` reads them by.
            snapshot.toOne.push_back(target ? target->id_ : ObjectID());
        }
        row = std::move(snapshot);
    });
    return row;
}

// Asks by name and returns the members with this context's unsaved changes. No result means that
// the object itself was not found, which differs from an empty list.
std::optional<std::vector<ObjectID>> Context::relatedIDsForChild(const ObjectID& id, const std::string& relationship,
                                                                 foundation::Error* error) {
    std::optional<std::vector<ObjectID>> ids;
    performAndWait([&] {
        auto object = objectRegisteredForID(id);
        if (!object) object = existingObjectWithID(id, error);
        if (!object) return;
        std::vector<ObjectID> out;
        for (const auto& member : object->objectsForKey(relationship)) out.push_back(member->id_);
        ids = std::move(out);
    });
    return ids;
}

std::optional<std::vector<ObjectID>> Context::fetchIDsForChild(const FetchRequest& request, foundation::Error* error) {
    std::optional<std::vector<ObjectID>> ids;
    performAndWait([&] {
        // The window is removed because the child's own changes can still shift it: with a limit
        // of 10 and three of the first ten deleted in the child, the next three must be at hand.
        // The child applies the window itself.
        FetchRequest all = request;
        all.fetchLimit = 0;
        all.fetchOffset = 0;
        all.includesPendingChanges = true;
        auto objects = matchingObjects(all, false, error);
        if (!objects) return;
        std::vector<ObjectID> out;
        out.reserve(objects->size());
        for (const auto& object : *objects) out.push_back(object->id_);
        ids = std::move(out);
    });
    return ids;
}

// Fetching ------------------------------------------------------------------------------------------------------

std::optional<std::vector<ObjectPtr>> Context::matchingObjects(const FetchRequest& request, bool window,
                                                               foundation::Error* error) {
    auto own = model();
    const auto* entity = own ? own->entityNamed(request.entityName) : nullptr;
    if (!entity) {
        if (error) *error = dataError(InvalidFetchRequest, "no entity named \"" + request.entityName + "\"");
        return std::nullopt;
    }
    const bool pending = request.includesPendingChanges;
    const Predicate* predicate = request.predicate.get();
    std::vector<ObjectPtr> candidates;
    bool exact = true, sorted = false, windowed = false;
    if (parent_) {
        auto ids = parent_->fetchIDsForChild(request, error);
        if (!ids) return std::nullopt;
        candidates.reserve(ids->size());
        for (const auto& id : *ids)
            if (auto object = objectWithID(id)) candidates.push_back(std::move(object));
        // The parent judged its own state; what this context changed is judged again here.
        exact = !hasChanges();
        sorted = true;
    } else {
        auto coordinator = persistentStoreCoordinator();
        if (!coordinator) {
            if (error) *error = dataError(InvalidFetchRequest, "the context has no coordinator");
            return std::nullopt;
        }
        // The store may cut the window only when nothing unsaved touches the hierarchy. With a
        // limit of 10 and one of those ten deleted here, only nine would be left although an
        // eleventh row matches.
        const bool pushWindow = window && !(pending && hasPendingChangesInHierarchy(entity));
        // Hooks of fetched objects run once the rows are read, outside the coordinator's lock.
        std::vector<ManagedObject*> awaken;  // held by candidates
        {
            std::lock_guard lock(coordinator->mutex());
            auto stores = coordinator->persistentStores();
            for (const auto& store : stores) {
                StoreFetch fetch;
                fetch.entity = entity;
                fetch.includesSubentities = request.includesSubentities;
                fetch.predicate = predicate;
                fetch.sortDescriptors = &request.sortDescriptors;
                // Asks about all changes, not just those in this hierarchy, because a path through
                // a to-one can depend on an unsaved object of another entity.
                fetch.followsToOnes = !(pending && hasChanges());
                // Windows cut by several stores separately could not be put together into the
                // right one, so with more than one the cut is made at the end.
                if (pushWindow && stores.size() == 1) {
                    fetch.limit = request.fetchLimit;
                    fetch.offset = request.fetchOffset;
                }
                auto file = [&](const ObjectID& id, RowSnapshot& row) {
                    ObjectPtr object = registeredOrFault(id);
                    // An object that is already loaded keeps its values, unsaved ones included;
                    // the row just read is not laid over it.
                    if (object->faulted_) {
                        fill(*object, row, false);
                        awaken.push_back(object.get());
                    }
                    candidates.push_back(std::move(object));
                };
                // A row waits while the store reads the next one, its place in the object table asked for
                // meanwhile: filing rows of keys in no order into a large table would otherwise wait on memory
                // once a row.
                RowSnapshot waiting;
                ObjectID waitingID;
                bool isWaiting = false;
                auto result = store->fetchRows(
                    fetch,
                    [&](RowSnapshot& row) {
                        ObjectID id = localID(row.id);
                        registered_.prefetch(id);
                        if (isWaiting) file(waitingID, waiting);
                        // The swap keeps the new row and hands the store back the buffers of the
                        // one just filed, so no row is copied.
                        std::swap(waiting, row);
                        waitingID = std::move(id);
                        isWaiting = true;
                    },
                    error);
                if (!result) return std::nullopt;
                // The callback files a row when the next one arrives, so the last row is still
                // waiting here.
                if (isWaiting) file(waitingID, waiting);
                exact = exact && result->exact;
                // Results of several stores are merely appended to one another, so the whole is
                // not in order even if each part is.
                sorted = stores.size() == 1 && result->sorted;
                windowed = stores.size() == 1 && result->windowed;
            }
        }
        for (auto* object : awaken) object->awakeFromFetch();
    }
    std::vector<ObjectPtr> matches;
    std::unordered_set<const ManagedObject*> seen;
    const bool trackSeen = pending && (!inserted_.empty() || !updated_.empty());
    // The predicate runs here when the store could not judge it in full, or when the object has
    // changes the store did not see. A request that leaves out pending changes is judged by the
    // committed values.
    auto accepts = [&](const ObjectPtr& object, bool mustEvaluate) {
        if (!predicate || (!mustEvaluate && exact)) return true;
        return pending ? predicate->evaluate(object) : predicate->evaluateCommitted(object);
    };
    // Rows judged in full by the store, with no change here that could add, drop or move one, are the result.
    const bool nothingPending = !pending || (inserted_.empty() && updated_.empty() && deleted_.empty());
    if ((exact || !predicate) && nothingPending) {
        matches = std::move(candidates);
    } else {
        matches.reserve(candidates.size());
        for (auto& object : candidates) {
            if (pending && object->deleted_) continue;
            if (trackSeen) seen.insert(object.get());
            if (accepts(object, pending && object->hasChanges())) matches.push_back(std::move(object));
        }
    }
    bool added = false;
    if (pending) {
        for (const auto* list : {&inserted_, &updated_}) {
            for (const auto& object : *list) {
                if (object->deleted_ || object->context_ != this || !object->hasChanges()) continue;
                if (!matchesEntity(object->entity_, entity, request.includesSubentities)) continue;
                // Candidates already looked at are skipped whether they matched or not, so that an
                // object found by the store is not added twice.
                if (!seen.insert(object.get()).second) continue;
                if (accepts(object, true)) {
                    matches.push_back(object);
                    added = true;
                }
            }
        }
    }
    // Additions were put at the end of the list, so even a list the store had sorted must then be
    // sorted again.
    if (!request.sortDescriptors.empty() && (!sorted || added)) sortObjects(matches, request.sortDescriptors);
    if (window && !windowed) applyWindow(matches, request.fetchOffset, request.fetchLimit);
    return matches;
}

// Loads one to-many for many owners with one read per entity and store, instead of one read per
// owner. It is a saving only: owners left out here load their members at first access.
void Context::prefetchToMany(const std::vector<ObjectPtr>& objects, const std::string& key) {
    auto coordinator = persistentStoreCoordinator();
    if (parent_ || !coordinator || objects.size() < 2) return;
    struct Group {
        const RelationshipDescription* relationship = nullptr;
        int index = -1;
        std::vector<ManagedObject*> owners;
        std::vector<ObjectID> ids;
    };
    // A store reads one entity's owners at a time.
    std::map<std::pair<const EntityDescription*, std::shared_ptr<PersistentStore>>, Group> groups;
    for (const auto& object : objects) {
        if (!object || object->owner_ != this || object->isFault() || object->hasChanges() || object->id_.isTemporaryID())
            continue;
        const int index = object->entity()->propertyIndex(key);
        const auto* relationship = index >= 0 ? object->relationshipAt(index) : nullptr;
        if (!relationship || !relationship->toMany || relationship->transient) continue;
        object->fireFault();
        // A list that is loaded, or holds additions and removals not yet laid on the stored
        // members, must not be replaced by what the store has.
        if (std::holds_alternative<std::unique_ptr<ManagedObject::ToMany>>(object->slots_[static_cast<size_t>(index)]))
            continue;
        auto store = storeFor(object->id_);
        if (!store) continue;
        auto& group = groups[{object->entity(), store}];
        group.relationship = relationship;
        group.index = index;
        group.owners.push_back(object.get());
        group.ids.push_back(object->id_);
    }
    for (auto& [where, group] : groups) {
        foundation::Error error;
        std::optional<std::vector<std::vector<ObjectID>>> lists;
        {
            std::lock_guard lock(coordinator->mutex());
            lists = where.second->relatedObjectIDsOfEach(group.ids, *group.relationship, &error);
        }
        // Left to load one by one, which reports what went wrong.
        if (!lists || lists->size() != group.owners.size()) continue;
        for (size_t i = 0; i < group.owners.size(); ++i) {
            // An object named twice is loaded once.
            auto& slot = group.owners[i]->slots_[static_cast<size_t>(group.index)];
            if (std::holds_alternative<std::unique_ptr<ManagedObject::ToMany>>(slot)) continue;
            auto many = std::make_unique<ManagedObject::ToMany>();
            many->members.reserve((*lists)[i].size());
            // The index admits a member once and grows together with the list, so the two stay in
            // step.
            for (const auto& id : (*lists)[i])
                if (auto member = objectWithID(id); member && many->index.insert(member.get()).second)
                    many->members.push_back(std::move(member));
            slot = std::move(many);
        }
    }
}

// Loads the objects along each key path: to-one targets and to-many members, their values too.
void Context::prefetch(const std::vector<ObjectPtr>& objects, const std::vector<std::string>& keyPaths) {
    // Goes down a path one key at a time. For "a.b" the first turn loads the objects behind "a",
    // which become `level` for the second turn, where those behind "b" are loaded.
    for (const auto& keyPath : keyPaths) {
        std::vector<ObjectPtr> level = objects;
        size_t start = 0;
        while (!level.empty() && start <= keyPath.size()) {
            size_t dot = keyPath.find('.', start);
            const std::string key = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            std::vector<ObjectPtr> next;
            std::unordered_set<const ManagedObject*> seen;
            // Comes before the loop, so that `objectsForKey` below finds most lists loaded
            // already.
            prefetchToMany(level, key);
            for (const auto& object : level) {
                const auto* relationship = object->entity()->relationshipNamed(key);
                if (!relationship) continue;
                std::vector<ObjectPtr> related;
                if (relationship->toMany) related = object->objectsForKey(key);
                else if (auto target = object->objectForKey(key)) related.push_back(target);
                for (auto& target : related)
                    if (seen.insert(target.get()).second) next.push_back(std::move(target));
            }
            // Faults are filled with one fetch per hierarchy rather than one read each.
            std::map<std::string, std::vector<ObjectID>> faults;
            for (const auto& target : next)
                if (target->isFault()) faults[target->entity()->rootEntity()->name()].push_back(target->objectID());
            for (auto& [root, ids] : faults) {
                // The result is not needed: the rows read fill the faults that are registered
                // here, and `next` holds those same objects. If the fetch fails they stay faults
                // and load when used.
                FetchRequest fill(root);
                fill.predicate = Predicate::parse("SELF IN %@", {PredicateArgument(ids)});
                foundation::Error ignored;
                matchingObjects(fill, false, &ignored);
            }
            level = std::move(next);
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
    }
}

// A failure and a search without matches both give an empty list; `error` tells them apart.
std::vector<ObjectPtr> Context::executeFetchRequest(const FetchRequest& request, foundation::Error* error) {
    auto objects = matchingObjects(request, true, error);
    if (!objects) return {};
    if (!request.relationshipKeyPathsForPrefetching.empty()) prefetch(*objects, request.relationshipKeyPathsForPrefetching);
    return std::move(*objects);
}

std::vector<ObjectID> Context::executeObjectIDFetch(const FetchRequest& request, foundation::Error* error) {
    std::vector<ObjectID> ids;
    for (const auto& object : executeFetchRequest(request, error)) ids.push_back(object->id_);
    return ids;
}

size_t Context::countForFetchRequest(const FetchRequest& request, foundation::Error* error) {
    // Saved rows that SQL can judge alone are counted there, without making objects.
    auto own = model();
    const auto* entity = own ? own->entityNamed(request.entityName) : nullptr;
    auto coordinator = persistentStoreCoordinator();
    if (entity && !parent_ && coordinator && !(request.includesPendingChanges && hasPendingChangesInHierarchy(entity))) {
        std::lock_guard lock(coordinator->mutex());
        auto stores = coordinator->persistentStores();
        if (stores.size() == 1) {
            StoreFetch fetch = wholeStoreFetch(request, entity);
            fetch.countOnly = true;
            fetch.followsToOnes = !(request.includesPendingChanges && hasChanges());
            foundation::Error countError;
            auto result = stores.front()->fetchRows(fetch, [](RowSnapshot&) {}, &countError);
            // Without a count, or after a failed read, the objects are fetched and counted
            // instead. `countError` is dropped, since that second way reports its own failure.
            if (result && result->count) return *result->count;
        }
    }
    // Offset and limit apply here as they do in the store's count. `kNotFound` stands for a failed
    // fetch, so that it is not taken for zero.
    auto objects = matchingObjects(request, true, error);
    return objects ? objects->size() : kNotFound;
}

// Passes the rows' values to `onRow` one by one, straight from the store where it can, otherwise
// by way of objects. The callback ends the reading by returning false, which still counts as
// success.
bool Context::executeValuesFetch(const FetchRequest& request,
                                 const std::function<bool(const std::vector<foundation::Value>&)>& onRow,
                                 foundation::Error* error) {
    std::vector<std::string> keyPaths;
    for (const auto& expression : request.propertiesToFetch) {
        if (!expression.function.empty()) {
            if (error) *error = dataError(InvalidFetchRequest, "values are read for plain key paths only");
            return false;
        }
        keyPaths.push_back(expression.keyPath);
    }
    auto own = model();
    const auto* entity = own ? own->entityNamed(request.entityName) : nullptr;
    auto coordinator = persistentStoreCoordinator();
    // Unsaved changes of any entity rule out the direct way, since a key path may lead to an
    // object outside the fetched hierarchy.
    if (entity && !parent_ && coordinator && !(request.includesPendingChanges && hasChanges())) {
        std::lock_guard lock(coordinator->mutex());
        auto stores = coordinator->persistentStores();
        if (stores.size() == 1) {
            StoreFetch fetch = wholeStoreFetch(request, entity);
            fetch.sortDescriptors = &request.sortDescriptors;
            // `onRow` runs while the coordinator's lock is held. A store that reports an inexact
            // result must not have called it, or the rows would be delivered a second time by the
            // objects below.
            auto result = stores.front()->fetchValues(fetch, keyPaths, onRow, error);
            if (!result) return false;
            if (result->exact) return true;
        }
    }
    foundation::Error failure;
    const auto objects = executeFetchRequest(request, &failure);
    // The list alone cannot show a failure, as it is empty then just as it is without matches.
    if (failure.code != 0) {
        if (error) *error = failure;
        return false;
    }
    // One vector serves all rows, so a callback has to copy what it wants to keep.
    std::vector<foundation::Value> row(keyPaths.size());
    for (const auto& object : objects) {
        for (size_t i = 0; i < keyPaths.size(); ++i) row[i] = valuesAtKeyPath(object, keyPaths[i]);
        if (!onRow(row)) break;
    }
    return true;
}

std::vector<foundation::Dictionary> Context::executeDictionaryFetch(const FetchRequest& request,
                                                                   foundation::Error* error) {
    std::vector<foundation::Dictionary> out;
    bool aggregates = false, plain = false;
    for (const auto& expression : request.propertiesToFetch) {
        if (expression.function.empty()) plain = true;
        else if (expression.function == "min" || expression.function == "max") aggregates = true;
        else {
            if (error) *error = dataError(InvalidFetchRequest, "unknown function \"" + expression.function + "\"");
            return out;
        }
    }
    if (aggregates && plain) {
        if (error) *error = dataError(InvalidFetchRequest, "min and max cannot be mixed with plain key paths");
        return out;
    }
    // For min and max the window is left off, so that they are taken over all the matches.
    auto objects = matchingObjects(request, !aggregates, error);
    if (!objects) return out;
    if (!aggregates) {
        for (const auto& object : *objects) {
            foundation::Dictionary row;
            for (const auto& expression : request.propertiesToFetch) {
                auto value = valueAtKeyPath(object, expression.keyPath);
                // A missing value leaves its key out of the dictionary. Without a name of its own
                // the expression is filed under its key path.
                if (!value.isNull()) row.set(expression.name.empty() ? expression.keyPath : expression.name, value);
            }
            out.push_back(std::move(row));
        }
        return out;
    }
    foundation::Dictionary row;
    for (const auto& expression : request.propertiesToFetch) {
        // Nulls are skipped, so for 3, null, 7 the maximum starts at 3 and becomes 7. If there are
        // no values at all the key is left out, and the result is still one dictionary, possibly
        // empty.
        foundation::Value best;
        const bool wantMax = expression.function == "max";
        for (const auto& object : *objects) {
            auto value = valueAtKeyPath(object, expression.keyPath);
            if (value.isNull()) continue;
            if (best.isNull()) best = value;
            else {
                int c = compareValues(value, best, foundation::CompareOptions::None);
                if (wantMax ? c > 0 : c < 0) best = value;
            }
        }
        if (!best.isNull()) row.set(expression.name, best);
    }
    out.push_back(std::move(row));
    return out;
}

}  // namespace data
