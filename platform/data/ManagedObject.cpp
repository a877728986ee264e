/*
 * Keeps an object's property values in one slot per property, attributes first and relationships
 * after them. A keyed read or write finds the index with indexOf, lets fireFault fill the slots,
 * then works on the slot; setters call willChange before they overwrite it, so that the committed
 * value is recorded in time. Links are changed in setToOne, addMember and removeMember, which
 * update the other end through setInverse with their inverse flag off, so the two ends do not call
 * each other endlessly. A to-one may wait in its slot as a row key, and a to-many as a list of
 * additions and removals, until a read needs the objects. The owner answers for the store: fault
 * contents, targets, members and counts.
 */
#include "platform/data/ManagedObject.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/foundation/Log.h"

namespace data {

// The kind is not set here, so this relies on the default of a fresh PropertyValue, unlike the two
// relationship factories below.
PropertyValue PropertyValue::attribute(foundation::Value v) {
    PropertyValue p;
    p.value = std::move(v);
    return p;
}

PropertyValue PropertyValue::toOne(ObjectPtr o) {
    PropertyValue p;
    p.kind = Kind::Object;
    p.object = std::move(o);
    return p;
}

PropertyValue PropertyValue::toMany(std::vector<ObjectPtr> members) {
    PropertyValue p;
    p.kind = Kind::Objects;
    p.objects = std::move(members);
    return p;
}

namespace {
// Guards the factory map: registerClass holds it to write, and instantiate holds it when its
// remembered lookup does not serve.
std::mutex gRegistryMutex;
std::map<std::string, ManagedObject::Factory>& registry() {
    // Built on first use, so a registration made during static initialization finds a constructed
    // map whatever the order in which the translation units are initialized.
    static std::map<std::string, ManagedObject::Factory> factories;
    return factories;
}
// Raised by every registration, so that a thread's remembered lookup is taken again after one.
std::atomic<unsigned> gRegistryGeneration{0};
}  // namespace

ManagedObject::~ManagedObject() = default;

void ManagedObject::registerClass(const std::string& className, Factory factory) {
    std::lock_guard lock(gRegistryMutex);
    // Registering a name again replaces its earlier factory. The generation is raised after the
    // map is written and still under the lock, so a thread that sees the new number and then takes
    // the lock finds the new entry.
    registry()[className] = std::move(factory);
    ++gRegistryGeneration;
}

ObjectPtr ManagedObject::makeObject(const EntityDescription* entity) { return instantiate(entity, true); }

// Makes an object of the class registered for the entity and gives it no context, owner or ID;
// attach does that. Without slots the vector stays empty until attach or fireFault sizes it.
ObjectPtr ManagedObject::instantiate(const EntityDescription* entity, bool withSlots) {
    // Objects come in runs of one entity (a fetch, a bulk insert): the last lookup is kept per thread.
    // Keyed by class name, not by entity: a model's entities may be freed and their addresses reused.
    struct Lookup {
        std::string className;
        unsigned generation = 0;
        bool valid = false;
        Factory factory;
    };
    thread_local Lookup last;
    // Read before the lookup on purpose. A registration that lands in between leaves a new factory
    // under an old number, which costs one more lookup; reading the number after the lookup could
    // mark an old factory as current.
    const unsigned generation = gRegistryGeneration;
    if (!last.valid || last.generation != generation || last.className != entity->className()) {
        std::lock_guard lock(gRegistryMutex);
        auto it = registry().find(entity->className());
        // An unregistered name is remembered too, as an empty factory, so a run of such objects
        // does not take the lock for each one.
        last.factory = it != registry().end() ? it->second : Factory();
        last.className = entity->className();
        last.generation = generation;
        last.valid = true;
    }
    // Both an empty factory and a factory that returns null end in a plain ManagedObject, so the
    // caller gets an object either way.
    ObjectPtr object = last.factory ? last.factory() : nullptr;
    if (!object) object = std::make_shared<ManagedObject>();
    object->entity_ = entity;
    if (withSlots) object->slots_.resize(static_cast<size_t>(entity->propertyCount()));
    return object;
}

// Scalars, strings and dates are stored directly in the slot. The remaining types are boxed in a
// shared constant Value, so copying such a slot shares the contents instead of duplicating them.
ManagedObject::Slot ManagedObject::toSlot(const foundation::Value& value) {
    switch (value.type()) {
        case foundation::Value::Type::Null: return std::monostate{};
        case foundation::Value::Type::Bool: return *value.boolValue();
        case foundation::Value::Type::Integer: return *value.integerValue();
        case foundation::Value::Type::Double: return *value.doubleValue();
        case foundation::Value::Type::String: return *value.asString();
        case foundation::Value::Type::Date: return *value.dateValue();
        default: return std::make_shared<const foundation::Value>(value);
    }
}

// A value about to be dropped gives its boxed contents away instead of copying them.
ManagedObject::Slot ManagedObject::toSlot(foundation::Value&& value) {
    using Type = foundation::Value::Type;
    // Taken before any move, because value must not be asked for its type once its contents are
    // gone. Types that gain nothing from a move go on to the copying overload.
    const Type type = value.type();
    if (type == Type::Data || type == Type::Array || type == Type::Dictionary)
        return std::make_shared<const foundation::Value>(std::move(value));
    if (type == Type::String) return std::move(*value.asString());
    return toSlot(static_cast<const foundation::Value&>(value));
}

// Gives the attribute content of a slot for a Committed record. Objects and member sets come out
// empty here, because the record keeps those in its own object and members fields.
ManagedObject::Stored ManagedObject::storedOf(const Slot& slot) {
    return std::visit(
        [](const auto& v) -> Stored {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ObjectPtr> || std::is_same_v<T, std::unique_ptr<ToMany>>) return {};
            else return v;
        },
        slot);
}

// Copies attribute content from one slot to another and empties the target if the source holds a
// relationship. The branch is taken at compile time because a unique_ptr cannot be copied; emplace
// names the exact alternative, so no conversion picks another one.
void ManagedObject::copyAttribute(Slot& slot, const Slot& from) {
    std::visit(
        [&slot](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ObjectPtr> || std::is_same_v<T, std::unique_ptr<ToMany>>) slot = std::monostate{};
            else slot.emplace<T>(v);
        },
        from);
}

// Turns a slot or a committed record back into a Value. Relationship contents and an empty box
// read as null. A to-one that still holds a row key would come out as an integer, so callers make
// sure that the index is an attribute first.
template <class V>
foundation::Value ManagedObject::fromStored(const V& stored) {
    return std::visit(
        [](const auto& v) -> foundation::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<const foundation::Value>>) return v ? *v : foundation::Value();
            else if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, ObjectPtr> ||
                               std::is_same_v<T, std::unique_ptr<ToMany>>)
                return {};
            else return foundation::Value(v);
        },
        stored);
}
// The template body lives in this source file, so other translation units can link only against
// the two forms instantiated here.
template foundation::Value ManagedObject::fromStored(const Slot&);
template foundation::Value ManagedObject::fromStored(const Stored&);

// Slots that already have the right count are kept, so values put in before attaching survive.
// Only a different count, such as the empty vector of an object made without slots, leads to a
// resize.
void ManagedObject::attach(Context* context, ObjectOwner* owner, const EntityDescription* entity, ObjectID id) {
    context_ = context;
    owner_ = owner;
    entity_ = entity;
    id_ = std::move(id);
    if (slots_.size() != static_cast<size_t>(entity->propertyCount()))
        slots_.resize(static_cast<size_t>(entity->propertyCount()));
}

// Must run before a slot is indexed, since the slot accesses do not check bounds. A faulted object
// is filled by its owner first; the resize then covers an object whose slots were dropped by
// clearSlots or were not yet made, which reads as empty values.
void ManagedObject::fireFault() {
    if (faulted_ && owner_) owner_->fulfillFault(*this);
    if (slots_.size() != static_cast<size_t>(entity_->propertyCount()))
        slots_.resize(static_cast<size_t>(entity_->propertyCount()));
}

// Resolves a key and checks that the property is of the kind the caller handles. Unknown keys and
// wrong kinds are logged and give -1, on which the callers return empty or do nothing. The to-many
// flag is compared only when the property is a relationship.
int ManagedObject::indexOf(const std::string& key, bool wantRelationship, bool wantToMany) const {
    int index = entity_ ? entity_->propertyIndex(key) : -1;
    if (index < 0) {
        foundation::logError("data", "no property \"" + key + "\" in " + (entity_ ? entity_->name() : "?"));
        return -1;
    }
    const auto* relationship = relationshipAt(index);
    if (wantRelationship != (relationship != nullptr) || (relationship && relationship->toMany != wantToMany)) {
        foundation::logError("data", "property \"" + key + "\" of " + entity_->name() + " is of another kind");
        return -1;
    }
    return index;
}

// With 5 attributes, index 4 gives r = -1 and so null, an attribute, while index 7 gives
// relationship 2. The upper end is not checked, so the index must come from this entity.
const RelationshipDescription* ManagedObject::relationshipAt(int index) const {
    int r = index - static_cast<int>(entity_->attributes().size());
    return r >= 0 ? entity_->relationships()[static_cast<size_t>(r)] : nullptr;
}

// Returns the loaded set, reading it from the owner if needed and merging in changes made while it
// was unloaded. With A, B, C stored, B removed and D added, the result is A, C, D. An inserted
// object or one without an owner starts from an empty set. The reference points to a heap object,
// so it outlives a resize of slots_ but not a replacement of the slot.
ManagedObject::ToMany& ManagedObject::toMany(int index) {
    fireFault();
    auto* held = std::get_if<std::unique_ptr<ToMany>>(&slots_[static_cast<size_t>(index)]);
    if (held && *held && (*held)->loaded) return **held;
    // The pending changes are taken out of the slot before the owner is called, and the slot is
    // looked up again at the end, so held is not used after that call.
    std::unique_ptr<ToMany> pending = held ? std::move(*held) : nullptr;
    auto many = std::make_unique<ToMany>();
    if (owner_ && !inserted_) {
        auto stored = owner_->loadToMany(*this, index);
        // Changed before it was loaded: what the store holds is what it was.
        if (committed_)
            for (auto& c : *committed_)
                if (c.index == index && !c.membersKnown) {
                    // Copied, and before the merge below, because that loop moves the members out
                    // of stored.
                    c.members = stored;
                    c.membersKnown = true;
                }
        for (auto& member : stored) {
            // A pending removal is left out. A pending addition that the store has as well is
            // skipped here and appended later, so it appears once and at the end.
            if (pending && (pending->removedIndex.count(member.get()) || pending->index.count(member.get()))) continue;
            if (many->index.insert(member.get()).second) many->members.push_back(std::move(member));
        }
    }
    if (pending)
        for (auto& member : pending->members)
            if (many->index.insert(member.get()).second) many->members.push_back(std::move(member));
    auto& slot = slots_[static_cast<size_t>(index)];
    slot = std::move(many);
    return *std::get<std::unique_ptr<ToMany>>(slot);
}

// Gives the list of unsaved changes of a to-many that is not loaded. Null means that the set is
// loaded or that nothing is pending.
ManagedObject::ToMany* ManagedObject::pendingToMany(int index) {
    if (static_cast<size_t>(index) >= slots_.size()) return nullptr;
    auto* held = std::get_if<std::unique_ptr<ToMany>>(&slots_[static_cast<size_t>(index)]);
    return held && *held && !(*held)->loaded ? held->get() : nullptr;
}

// Only where the store can answer for the members: a saved object's unordered to-many, not yet loaded.
bool ManagedObject::keepsChangesUnloaded(int index) const {
    const auto* relationship = relationshipAt(index);
    if (!relationship || !relationship->toMany || relationship->ordered || relationship->transient) return false;
    if (inserted_ || !owner_ || static_cast<size_t>(index) >= slots_.size()) return false;
    const auto* held = std::get_if<std::unique_ptr<ToMany>>(&slots_[static_cast<size_t>(index)]);
    return !(held && *held && (*held)->loaded);
}

// Counts without loading the members where the owner can answer, and otherwise loads the set.
// Additions are put to the store first and removals after them, and contains answers in that
// order. With 5 stored, X and Y added of which Y is stored already, and stored B removed, contains
// is false, true, true: 5 + 1 - 1 = 5.
size_t ManagedObject::memberCount(int index) {
    fireFault();
    if (keepsChangesUnloaded(index)) {
        ToMany* pending = pendingToMany(index);
        std::vector<const ManagedObject*> candidates;
        if (pending) {
            for (const auto& member : pending->members) candidates.push_back(member.get());
            for (const auto& member : pending->removed) candidates.push_back(member.get());
        }
        if (auto stored = owner_->storedMembership(*this, index, candidates, true)) {
            size_t count = stored->count;
            if (pending) {
                const size_t added = pending->members.size();
                for (size_t k = 0; k < added; ++k)
                    if (!stored->contains[k]) ++count;
                for (size_t k = 0; k < pending->removed.size(); ++k)
                    if (stored->contains[added + k] && count > 0) --count;
            }
            return count;
        }
    }
    return toMany(index).members.size();
}

// Swaps a row key for its object on the first read. The result refers to the slot itself or to a
// shared null, so a caller that goes on to change the slot must copy it first. The slots must
// exist already; this does not fire the fault.
const ObjectPtr& ManagedObject::targetAt(int index) {
    static const ObjectPtr none;
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (const auto* key = std::get_if<int64_t>(&slot)) {
        // Copied out because key points into the slot that the next line overwrites. If the owner
        // finds no object, the slot stays empty and later reads give null without asking again.
        const int64_t row = *key;
        slot = std::monostate{};
        if (owner_)
            if (auto target = owner_->objectForRow(id_, relationshipAt(index)->destination, row))
                slots_[static_cast<size_t>(index)] = std::move(target);
    }
    const auto* target = std::get_if<ObjectPtr>(&slots_[static_cast<size_t>(index)]);
    return target ? *target : none;
}

// A row key counts as a target, so the validations can test for presence without making the
// object.
bool ManagedObject::hasTarget(int index) const {
    const Slot& slot = slots_[static_cast<size_t>(index)];
    const auto* target = std::get_if<ObjectPtr>(&slot);
    return (target && *target) || std::holds_alternative<int64_t>(slot);
}

// Only a target of the relationship's own entity in the object's store is kept as a key; any other is made at once.
void ManagedObject::setTargetFromRow(int index, const ObjectID& target) {
    // Fills the slot from stored data, so it goes round willChange and the property does not count
    // as changed.
    Slot& slot = slots_[static_cast<size_t>(index)];
    slot = std::monostate{};
    if (!target) return;
    const EntityDescription* destination = relationshipAt(index)->destination;
    // A bare key says nothing of its entity or store. When targetAt resolves it later, it supplies
    // the relationship's destination and this object's own ID, so a target of a subentity or of
    // another store would be looked up in the wrong place.
    if (target.entity() == destination && target.isInSameStore(id_)) slot = target.primaryKey();
    else if (owner_)
        if (auto object = owner_->objectForRow(target, target.entity(), target.primaryKey()))
            slots_[static_cast<size_t>(index)] = std::move(object);
}

// Null means that no earlier value was recorded: the property is unchanged, or the object is newly
// inserted. A linear search serves because willChange adds at most one record per property.
const ManagedObject::Committed* ManagedObject::committedFor(int index) const {
    if (!committed_) return nullptr;
    for (const auto& c : *committed_)
        if (c.index == index) return &c;
    return nullptr;
}

// Must be called before the slot is written. Only the first change of a property records what it
// held: a title going from "A" to "B" to "C" keeps "A". An inserted object has no committed
// values, so it is marked but nothing is recorded.
void ManagedObject::willChange(int index) {
    if (!changed_.test(static_cast<size_t>(index))) {
        changed_.set(static_cast<size_t>(index));
        if (!inserted_) {
            Committed c;
            c.index = index;
            // A row key is turned into its object first; otherwise the record would hold the key
            // as a number and a null object.
            if (const auto* relationship = relationshipAt(index); relationship && !relationship->toMany) targetAt(index);
            const Slot& slot = slots_[static_cast<size_t>(index)];
            c.value = storedOf(slot);
            if (const auto* target = std::get_if<ObjectPtr>(&slot)) c.object = *target;
            // For a set that is not loaded, membersKnown stays as it was created, and toMany fills
            // in the members if it loads them later.
            if (const auto* many = std::get_if<std::unique_ptr<ToMany>>(&slot); many && *many && (*many)->loaded) {
                c.members = (*many)->members;
                c.membersKnown = true;
            }
            if (!committed_) committed_ = std::make_unique<std::vector<Committed>>();
            committed_->push_back(std::move(c));
        }
    }
    // The owner is told on repeated changes as well, and at a time when the slot still holds the
    // old value.
    if (owner_) owner_->objectDidChange(*this);
}

// Attributes -----------------------------------------------------------------------------------------------

foundation::Value ManagedObject::valueForKey(const std::string& key) { return primitiveValueForKey(key); }
void ManagedObject::setValueForKey(const std::string& key, foundation::Value value) {
    setPrimitiveValueForKey(key, std::move(value));
}

foundation::Value ManagedObject::primitiveValueForKey(const std::string& key) {
    int index = indexOf(key, false, false);
    if (index < 0) return {};
    fireFault();
    return fromStored(slots_[static_cast<size_t>(index)]);
}

// The value's type is not checked here; validateModelRules does that. Setting an equal value still
// marks the property as changed, since nothing is compared.
void ManagedObject::setPrimitiveValueForKey(const std::string& key, foundation::Value value) {
    int index = indexOf(key, false, false);
    if (index < 0) return;
    fireFault();
    // A deleted object that has left its context ignores the write. One that is deleted but still
    // has its context accepts it.
    if (deleted_ && !context_) return;
    willChange(index);
    slots_[static_cast<size_t>(index)] = toSlot(std::move(value));
}

// Relationships ----------------------------------------------------------------------------------------------

ObjectPtr ManagedObject::objectForKey(const std::string& key) { return primitiveObjectForKey(key); }
void ManagedObject::setObjectForKey(const std::string& key, ObjectPtr object) {
    setPrimitiveObjectForKey(key, std::move(object));
}

ObjectPtr ManagedObject::primitiveObjectForKey(const std::string& key) {
    int index = indexOf(key, true, false);
    if (index < 0) return nullptr;
    fireFault();
    return targetAt(index);
}

void ManagedObject::setPrimitiveObjectForKey(const std::string& key, ObjectPtr object) {
    int index = indexOf(key, true, false);
    if (index < 0) return;
    // Compared as plain pointers, so two objects that both lack a context may be related. A null
    // object skips the check and clears the relationship.
    if (object && object->context_ != context_) {
        foundation::logError("data", "cannot relate objects of different contexts (" + key + ")");
        return;
    }
    setToOne(index, object, true);
}

std::vector<ObjectPtr> ManagedObject::objectsForKey(const std::string& key) {
    int index = indexOf(key, true, true);
    if (index < 0) return {};
    // Returns a copy, so the caller may change the relationship while going through the list.
    return toMany(index).members;
}

// Changes just the difference: from A, B, C to B, D it removes A and C and adds D, and B is not
// touched. Each removal and addition also updates the inverse.
void ManagedObject::setObjectsForKey(const std::string& key, const std::vector<ObjectPtr>& members) {
    int index = indexOf(key, true, true);
    if (index < 0) return;
    // A copy, because removeMember edits the live list during the loop below. Calling toMany also
    // loads the set, so the calls that follow work on loaded members.
    auto current = toMany(index).members;
    // A set of the new members, so that long lists are not searched once per old member.
    std::unordered_set<const ManagedObject*> wanted;
    wanted.reserve(members.size());
    for (const auto& member : members) wanted.insert(member.get());
    for (const auto& old : current)
        if (!wanted.count(old.get())) removeMember(index, old.get(), true);
    for (const auto& member : members) addMember(index, member, true);
    // An ordered relationship takes the given order.
    if (relationshipAt(index)->ordered) {
        // Duplicates in the given list keep their first place, so B, A, B becomes B, A. The lists
        // are compared before willChange, so an order that is already right is not reported as a
        // change.
        auto& many = toMany(index);
        std::vector<ObjectPtr> ordered;
        std::unordered_set<const ManagedObject*> placed;
        for (const auto& member : members)
            if (many.index.count(member.get()) && placed.insert(member.get()).second) ordered.push_back(member);
        if (ordered != many.members) {
            willChange(index);
            many.members = std::move(ordered);
        }
    }
}

void ManagedObject::addObjectForKey(const std::string& key, const ObjectPtr& member) {
    int index = indexOf(key, true, true);
    if (index < 0 || !member) return;
    if (member->context_ != context_) {
        foundation::logError("data", "cannot relate objects of different contexts (" + key + ")");
        return;
    }
    addMember(index, member, true);
}

void ManagedObject::removeObjectForKey(const std::string& key, const ObjectPtr& member) {
    int index = indexOf(key, true, true);
    if (index < 0 || !member) return;
    removeMember(index, member.get(), true);
}

size_t ManagedObject::countOfObjectsForKey(const std::string& key) {
    int index = indexOf(key, true, true);
    return index < 0 ? 0 : memberCount(index);
}

// Makes the other end agree with a link that this object has just made or dropped. The calls it
// makes pass false for inverse, which stops the update from coming back here. A relationship
// without an inverse needs nothing. The object must be held by a shared_ptr for shared_from_this
// to work.
void ManagedObject::setInverse(const RelationshipDescription* relationship, const ObjectPtr& other, bool link) {
    const RelationshipDescription* inverse = relationship->inverse;
    if (!inverse || !other) return;
    // Looked up by name in the other object's own entity, which may number its properties
    // differently from this one.
    int inverseIndex = other->entity_->propertyIndex(inverse->name);
    if (inverseIndex < 0) return;
    ObjectPtr self = shared_from_this();
    if (inverse->toMany) {
        if (link) other->addMember(inverseIndex, self, false);
        else other->removeMember(inverseIndex, this, false);
    } else {
        if (link) {
            other->fireFault();
            // A copy, because the calls below change the slot that targetAt refers to.
            ObjectPtr previous = other->targetAt(inverseIndex);
            if (previous && previous.get() != this) {
                // The other end was someone else's: that link goes.
                int index = previous->entity_->propertyIndex(relationship->name);
                // Take a to-many "items" whose inverse is a to-one "folder". Adding an item to F2
                // while its folder is F1 first takes the item out of F1's items, and then sets its
                // folder to F2. For one-to-one relationships the previous partner's end is set to
                // null instead.
                if (relationship->toMany) previous->removeMember(index, other.get(), false);
                else previous->setToOne(index, nullptr, false);
            }
            other->setToOne(inverseIndex, self, false);
        } else {
            other->fireFault();
            // Cleared only while it still points here; an end that has meanwhile been given to
            // another object keeps its new target.
            if (other->targetAt(inverseIndex).get() == this)
                other->setToOne(inverseIndex, nullptr, false);
        }
    }
}

// Does nothing when the target is unchanged, so no change is reported. With inverse true the old
// target is unlinked before the new one is linked; with false only this end is written, as
// setInverse needs.
void ManagedObject::setToOne(int index, const ObjectPtr& target, bool inverse) {
    fireFault();
    if (targetAt(index) == target) return;
    // Held as a copy because the slot is overwritten below and the old target is still needed to
    // undo its inverse.
    ObjectPtr old = targetAt(index);
    willChange(index);
    if (target) slots_[static_cast<size_t>(index)] = target;
    else slots_[static_cast<size_t>(index)] = std::monostate{};
    if (!inverse) return;
    const auto* relationship = relationshipAt(index);
    if (old) setInverse(relationship, old, false);
    if (target) setInverse(relationship, target, true);
}

// An unloaded to-many asks the store whether the member is one already (one row looked up, not all read); only
// what changes is kept, so a read after a load and a save give what a loaded set would.
void ManagedObject::addMember(int index, const ObjectPtr& member, bool inverse) {
    fireFault();
    if (keepsChangesUnloaded(index)) {
        ToMany* pending = pendingToMany(index);
        if (pending && pending->index.count(member.get())) return;
        // A member removed earlier and now added back needs no question to the store: its removal
        // is taken off the list and it becomes an addition. If the store still has it, toMany and
        // memberCount do not count it twice.
        const bool wasRemoved = pending && pending->removedIndex.count(member.get());
        std::optional<StoredMembership> stored;
        if (!wasRemoved) stored = owner_->storedMembership(*this, index, {member.get()}, false);
        // When the owner gives no answer, control drops to the loading path below.
        if (wasRemoved || stored) {
            if (stored && stored->contains.front()) return;
            willChange(index);
            // Fetched only after willChange, since that calls the owner; pending is not used past
            // that point.
            ToMany& many = unloadedToMany(index);
            if (wasRemoved) {
                std::erase_if(many.removed, [&](const ObjectPtr& m) { return m == member; });
                many.removedIndex.erase(member.get());
            }
            many.index.insert(member.get());
            many.members.push_back(member);
            if (inverse) setInverse(relationshipAt(index), member, true);
            return;
        }
    }
    auto& many = toMany(index);
    // The index makes this test quick for long lists. It must hold the same objects as members, so
    // additions and removals update both.
    if (many.index.count(member.get())) return;
    willChange(index);
    auto& fresh = toMany(index);
    fresh.index.insert(member.get());
    fresh.members.push_back(member);
    if (inverse) setInverse(relationshipAt(index), member, true);
}

// Mirror of addMember, given a raw pointer. Without loading, it returns early if the removal is
// already pending or the store says that the object is no member. Otherwise the member moves to
// the removed list, which toMany leaves out on loading and memberCount subtracts if the store has
// it.
void ManagedObject::removeMember(int index, const ManagedObject* member, bool inverse) {
    fireFault();
    if (keepsChangesUnloaded(index)) {
        ToMany* pending = pendingToMany(index);
        if (pending && pending->removedIndex.count(member)) return;
        const bool wasAdded = pending && pending->index.count(member);
        std::optional<StoredMembership> stored;
        if (!wasAdded) stored = owner_->storedMembership(*this, index, {member}, false);
        if (wasAdded || stored) {
            if (stored && !stored->contains.front()) return;
            willChange(index);
            ToMany& many = unloadedToMany(index);
            ObjectPtr removed;
            auto it = std::find_if(many.members.begin(), many.members.end(),
                                   [&](const ObjectPtr& m) { return m.get() == member; });
            if (it != many.members.end()) {
                // The shared pointer is taken before the erase, which might otherwise drop the
                // last reference while the object is still needed for the removed list and the
                // inverse.
                removed = *it;
                many.members.erase(it);
                many.index.erase(member);
            } else {
                // The member is known to the store but not to the pending list, so there is no
                // shared pointer to copy. One is made from the object itself, and the removed list
                // then keeps it alive.
                removed = const_cast<ManagedObject*>(member)->shared_from_this();
            }
            // An addition taken back is written as a removal too: another context may have stored the link since.
            many.removed.push_back(removed);
            many.removedIndex.insert(member);
            if (inverse) setInverse(relationshipAt(index), removed, false);
            return;
        }
    }
    auto& many = toMany(index);
    if (!many.index.count(member)) return;
    willChange(index);
    auto& fresh = toMany(index);
    auto it = std::find_if(fresh.members.begin(), fresh.members.end(),
                           [&](const ObjectPtr& m) { return m.get() == member; });
    // The index test above is what allows this dereference without a check for the end, as members
    // and index are kept in step.
    ObjectPtr removed = *it;
    fresh.members.erase(it);
    fresh.index.erase(member);
    if (inverse) setInverse(relationshipAt(index), removed, false);
}

// Gives the to-many record in the slot, creating one if there is none. A new record is marked as
// not loaded, meaning that its members and removed lists hold only the differences from the store.
ManagedObject::ToMany& ManagedObject::unloadedToMany(int index) {
    auto& slot = slots_[static_cast<size_t>(index)];
    auto* held = std::get_if<std::unique_ptr<ToMany>>(&slot);
    if (held && *held) return **held;
    auto many = std::make_unique<ToMany>();
    many->loaded = false;
    slot = std::move(many);
    return *std::get<std::unique_ptr<ToMany>>(slot);
}

// Generic access -------------------------------------------------------------------------------------------

PropertyValue ManagedObject::slotValue(int index) {
    // Expects a valid index and slots already filled by fireFault. For a to-many it loads the
    // whole set, and for a to-one it makes the target from its row key.
    const auto* relationship = relationshipAt(index);
    if (!relationship) return PropertyValue::attribute(fromStored(slots_[static_cast<size_t>(index)]));
    if (!relationship->toMany) return PropertyValue::toOne(targetAt(index));
    return PropertyValue::toMany(toMany(index).members);
}

// Goes through the keyed accessors, where primitivePropertyValue reads the slot directly. An
// unknown key is passed on as if it were an attribute.
PropertyValue ManagedObject::valueForProperty(const std::string& key) {
    int index = entity_->propertyIndex(key);
    const auto* relationship = index >= 0 ? relationshipAt(index) : nullptr;
    if (!relationship) return PropertyValue::attribute(valueForKey(key));
    if (!relationship->toMany) return PropertyValue::toOne(objectForKey(key));
    return PropertyValue::toMany(objectsForKey(key));
}

void ManagedObject::setValueForProperty(const std::string& key, const PropertyValue& value) {
    // The kind of the value picks the setter, not the kind of the property.
    switch (value.kind) {
        case PropertyValue::Kind::Attribute: setValueForKey(key, value.value); break;
        case PropertyValue::Kind::Object: setObjectForKey(key, value.object); break;
        case PropertyValue::Kind::Objects: setObjectsForKey(key, value.objects); break;
    }
}

PropertyValue ManagedObject::primitivePropertyValue(const std::string& key) {
    int index = entity_->propertyIndex(key);
    if (index < 0) return {};
    fireFault();
    return slotValue(index);
}

foundation::Value ManagedObject::primitiveValueAtIndex(int index) {
    // The bound is the number of attributes, not of properties, so a relationship index gives an
    // empty value and not a row key read as an integer.
    if (index < 0 || static_cast<size_t>(index) >= entity_->attributes().size()) return {};
    fireFault();
    return fromStored(slots_[static_cast<size_t>(index)]);
}

std::optional<foundation::Date> ManagedObject::primitiveDateAtIndex(int index) {
    if (index < 0 || static_cast<size_t>(index) >= entity_->attributes().size()) return std::nullopt;
    fireFault();
    // Reads the date straight from the slot without building a Value. Null and contents of another
    // type both give no date.
    const auto* date = std::get_if<foundation::Date>(&slots_[static_cast<size_t>(index)]);
    return date ? std::optional<foundation::Date>(*date) : std::nullopt;
}

// Gives the current values of the properties marked by willChange; the earlier ones come from
// committedValuesForKeys. A to-many with pending changes is loaded here, since slotValue returns
// full member lists.
std::map<std::string, PropertyValue> ManagedObject::changedValues() {
    std::map<std::string, PropertyValue> values;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!changed_.test(i)) continue;
        int index = static_cast<int>(i);
        const auto* relationship = relationshipAt(index);
        // The slot number serves directly as the attribute number because attributes come first.
        values[relationship ? relationship->name : entity_->attributes()[i]->name] = slotValue(index);
    }
    return values;
}

std::map<std::string, PropertyValue> ManagedObject::committedValuesForKeys(const std::vector<std::string>& keys) {
    std::map<std::string, PropertyValue> values;
    // An empty list of keys stands for the entity's whole property list. A name that the entity
    // lacks is left out of the result without an error.
    std::vector<std::string> names = keys.empty() ? entity_->propertyNames() : keys;
    fireFault();
    for (const auto& name : names) {
        int index = entity_->propertyIndex(name);
        if (index < 0) continue;
        values[name] = committedSlotValue(index);
    }
    return values;
}

PropertyValue ManagedObject::committedValueAtIndex(int index) {
    if (index < 0 || index >= entity_->propertyCount()) return {};
    fireFault();
    return committedSlotValue(index);
}

// Gives the value before unsaved changes. After a saved title "A" is set to "B", changedValues
// gives "B" and this gives "A". An inserted object answers with an empty value of the right kind.
PropertyValue ManagedObject::committedSlotValue(int index) {
    const auto* relationship = relationshipAt(index);
    if (inserted_) {
        // Nothing is committed yet.
        return relationship ? (relationship->toMany ? PropertyValue::toMany({}) : PropertyValue::toOne(nullptr))
                            : PropertyValue::attribute({});
    }
    const Committed* c = committedFor(index);
    // No record means that the property has not changed, so the current value is also the
    // committed one.
    if (!c) return slotValue(index);
    if (!relationship) return PropertyValue::attribute(fromStored(c->value));
    if (!relationship->toMany) return PropertyValue::toOne(c->object);
    // Changed while unloaded: the store still holds what it was.
    return PropertyValue::toMany(c->membersKnown ? c->members
                                 : owner_    ? owner_->loadToMany(*this, index)
                                             : std::vector<ObjectPtr>{});
}

// The slots go whole, freed here rather than emptied here and freed again with the object; whatever reads the
// object later gets fresh empty slots through fireFault.
void ManagedObject::dropRelated(const std::unordered_set<const ManagedObject*>& gone) {
    // Lets go of objects in the given set without calling willChange, so this object is not marked
    // as changed. A to-one still held as a row key refers to no object and is left as it is.
    for (auto& slot : slots_) {
        if (auto* target = std::get_if<ObjectPtr>(&slot); target && *target && gone.count(target->get())) {
            slot = std::monostate{};
        } else if (auto* held = std::get_if<std::unique_ptr<ToMany>>(&slot); held && *held) {
            ToMany& many = **held;
            // Lists without a match are passed over first, so the filtering runs only where
            // something has to go.
            if (std::none_of(many.members.begin(), many.members.end(), [&](const ObjectPtr& m) { return gone.count(m.get()); }))
                continue;
            // The index entry goes along with the member; a leftover pointer would make addMember
            // take a later object at the same address for a member.
            std::erase_if(many.members, [&](const ObjectPtr& m) {
                if (!gone.count(m.get())) return false;
                many.index.erase(m.get());
                return true;
            });
        }
    }
}

void ManagedObject::clearSlots() {
    // Swapped into a local vector, so slots_ is already empty when the old contents are destroyed
    // on return, which may in turn free related objects.
    std::vector<Slot> gone;
    gone.swap(slots_);
    committed_.reset();
    changed_.clear();
}

// Validation -------------------------------------------------------------------------------------------------

namespace {
// Whether a value may be stored in an attribute of this type without changing it.
bool fitsType(foundation::Value::Type value, AttributeType type) {
    using V = foundation::Value::Type;
    // Integers and booleans stand in for each other, and both fit a Double, but a Double does not
    // fit an integer attribute even when it is whole: 3 passes for Double, 3.0 fails for
    // Integer64.
    switch (type) {
        case AttributeType::String: return value == V::String;
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
        case AttributeType::Boolean: return value == V::Integer || value == V::Bool;
        case AttributeType::Double: return value == V::Integer || value == V::Double || value == V::Bool;
        case AttributeType::Date: return value == V::Date;
        case AttributeType::Binary: return value == V::Data;
        case AttributeType::Transformable: return true;
    }
    return false;
}
}  // namespace

// The type a stored value has as a Value, read without copying it.
foundation::Value::Type ManagedObject::storedType(const Slot& stored) {
    using V = foundation::Value::Type;
    // The numbers follow the order of the alternatives in Slot and must be changed together with
    // it. Meant for attributes: a to-one that holds a row key would be reported as an integer.
    switch (stored.index()) {
        case 0: return V::Null;
        case 1: return V::Bool;
        case 2: return V::Integer;
        case 3: return V::Double;
        case 4: return V::String;
        case 5: return V::Date;
        case 6: {
            const auto& boxed = std::get<std::shared_ptr<const foundation::Value>>(stored);
            return boxed ? boxed->type() : V::Null;
        }
        default: return V::Null;
    }
}

// Checks types, required values and member counts against the entity and stops at the first
// failure. The error pointer may be null, in which case only the result tells. Transient
// attributes are skipped.
bool ManagedObject::validateModelRules(foundation::Error* error) {
    fireFault();
    const auto& attributes = entity_->attributes();
    for (size_t i = 0; i < attributes.size(); ++i) {
        const auto* attribute = attributes[i];
        if (attribute->transient) continue;
        const foundation::Value::Type type = storedType(slots_[i]);
        // Null passes the type test and is left to the test for required values below.
        if (type != foundation::Value::Type::Null && !fitsType(type, attribute->type)) {
            if (error)
                *error = dataError(ValidationError, entity_->name() + "." + attribute->name + " must be " +
                                                        attributeTypeName(attribute->type) + ", not " +
                                                        foundation::valueTypeName(type));
            return false;
        }
        if (attribute->optional) continue;
        if (type == foundation::Value::Type::Null) {
            if (error)
                *error = dataError(ValidationMissingMandatoryProperty,
                                   entity_->name() + "." + attribute->name + " is required");
            return false;
        }
    }
    const auto& relationships = entity_->relationships();
    for (size_t r = 0; r < relationships.size(); ++r) {
        const auto* relationship = relationships[r];
        // Relationship slots follow the attributes: with 4 attributes, relationship 1 is at index
        // 5.
        const int index = static_cast<int>(attributes.size() + r);
        if (!relationship->toMany) {
            if (!relationship->optional && !hasTarget(index)) {
                if (error)
                    *error = dataError(ValidationMissingMandatoryProperty,
                                       entity_->name() + "." + relationship->name + " is required");
                return false;
            }
            continue;
        }
        // Without bounds nothing is counted (a count can cost a read of the store).
        if (relationship->minCount <= 0 && relationship->maxCount <= 0) continue;
        auto count = static_cast<int64_t>(memberCount(index));
        // An optional relationship may be empty even if it has a minimum. With a minimum of 2, a
        // count of 0 passes when optional and fails when not, and a count of 1 fails in both
        // cases.
        if ((count > 0 || !relationship->optional) && count < relationship->minCount) {
            if (error)
                *error = dataError(ValidationRelationshipLacksMinimumCount,
                                   entity_->name() + "." + relationship->name + " has too few members");
            return false;
        }
        // A maximum of zero or less means that there is no upper bound.
        if (relationship->maxCount > 0 && count > relationship->maxCount) {
            if (error)
                *error = dataError(ValidationRelationshipExceedsMaximumCount,
                                   entity_->name() + "." + relationship->name + " has too many members");
            return false;
        }
    }
    return true;
}

bool ManagedObject::validateForInsert(foundation::Error* error) { return validateModelRules(error); }
bool ManagedObject::validateForUpdate(foundation::Error* error) { return validateModelRules(error); }

// Refuses deletion while a relationship with the Deny rule still has something in it; other delete
// rules are not handled here. A to-many is loaded to see whether it is empty, while a to-one is
// tested without making its target.
bool ManagedObject::validateForDelete(foundation::Error* error) {
    fireFault();
    for (const auto* relationship : entity_->relationships()) {
        if (relationship->deleteRule != DeleteRule::Deny) continue;
        int index = entity_->propertyIndex(relationship->name);
        bool related = relationship->toMany ? !toMany(index).members.empty()
                                            : hasTarget(index);
        if (related) {
            if (error)
                *error = dataError(ValidationRelationshipDeniedDelete,
                                   entity_->name() + " cannot be deleted while " + relationship->name + " is set");
            return false;
        }
    }
    return true;
}

}  // namespace data
