#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/data/Model.h"
#include "platform/data/ObjectID.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace data {

class Context;
class ManagedObject;
using ObjectPtr = std::shared_ptr<ManagedObject>;

// How a to-many of a saved object stands where its members are kept, asked without loading it.
struct StoredMembership {
    size_t count = 0;            // its members (when asked for)
    std::vector<bool> contains;  // per candidate: whether it is one of them
};

// What an object asks of the context that owns it.
class ObjectOwner {
public:
    virtual void fulfillFault(ManagedObject& object) = 0;
    virtual std::vector<std::shared_ptr<ManagedObject>> loadToMany(ManagedObject& object, int propertyIndex) = 0;
    // Nothing when only loading the members can tell.
    virtual std::optional<StoredMembership> storedMembership(ManagedObject& object, int propertyIndex,
                                                             const std::vector<const ManagedObject*>& candidates,
                                                             bool withCount) = 0;
    virtual void objectDidChange(ManagedObject& object) = 0;
    // The object of a row that a to-one read from the store names (in the store of `id`).
    virtual std::shared_ptr<ManagedObject> objectForRow(const ObjectID& id, const EntityDescription* entity,
                                                        int64_t key) = 0;

protected:
    ~ObjectOwner() = default;
};

// A property's value where attributes and relationships meet: change lists, committed values, key paths.
struct PropertyValue {
    enum class Kind { Attribute, Object, Objects };
    Kind kind = Kind::Attribute;
    foundation::Value value;        // Attribute
    ObjectPtr object;               // Object (null: no target)
    std::vector<ObjectPtr> objects; // Objects (the members; in order for an ordered relationship)

    static PropertyValue attribute(foundation::Value v);
    static PropertyValue toOne(ObjectPtr o);
    static PropertyValue toMany(std::vector<ObjectPtr> members);
};

// One object of an entity, living in one context. App classes derive from it and register a factory under
// the entity's class name; key-value access goes through their own overrides, primitive access does not.
class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    using Factory = std::function<ObjectPtr()>;

    ManagedObject() = default;
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    static void registerClass(const std::string& className, Factory factory);
    template <class T>
    static void registerClass(const std::string& className) {
        registerClass(className, [] { return std::make_shared<T>(); });
    }
    // A new, unattached object of the entity's registered class (the plain class when none is registered).
    static ObjectPtr makeObject(const EntityDescription* entity);

    const EntityDescription* entity() const { return entity_; }
    const ObjectID& objectID() const { return id_; }
    // The owning context; null once the object has been removed from it (a saved delete, a reset).
    Context* managedObjectContext() const { return context_; }
    bool isInserted() const { return inserted_; }
    bool isUpdated() const { return updated_; }
    bool isDeleted() const { return deleted_; }
    bool isFault() const { return faulted_; }
    bool hasChanges() const { return inserted_ || updated_ || deleted_; }

    // Key-value access: subclasses override these for keys with accessors of their own and call up for the rest.
    virtual foundation::Value valueForKey(const std::string& key);
    virtual void setValueForKey(const std::string& key, foundation::Value value);
    virtual ObjectPtr objectForKey(const std::string& key);
    virtual void setObjectForKey(const std::string& key, ObjectPtr object);
    // To-many relationships as a mutable set (or ordered set): inverses follow on both sides.
    std::vector<ObjectPtr> objectsForKey(const std::string& key);
    void setObjectsForKey(const std::string& key, const std::vector<ObjectPtr>& members);
    void addObjectForKey(const std::string& key, const ObjectPtr& member);
    void removeObjectForKey(const std::string& key, const ObjectPtr& member);
    // The number of members, without loading them where the store can count them.
    size_t countOfObjectsForKey(const std::string& key);
    // Any property by name, through the key-value accessors above.
    PropertyValue valueForProperty(const std::string& key);
    void setValueForProperty(const std::string& key, const PropertyValue& value);

    // Primitive access: the stored value, no subclass accessor involved. Relationship inverses still follow.
    foundation::Value primitiveValueForKey(const std::string& key);
    void setPrimitiveValueForKey(const std::string& key, foundation::Value value);
    ObjectPtr primitiveObjectForKey(const std::string& key);
    void setPrimitiveObjectForKey(const std::string& key, ObjectPtr object);
    PropertyValue primitivePropertyValue(const std::string& key);
    // An attribute by its index in the entity (`EntityDescription::propertyIndex`), for a reader of one attribute
    // of many objects: no lookup of the name. Null for an index that is not an attribute's.
    foundation::Value primitiveValueAtIndex(int index);
    // The same for a date attribute, without making a value; nothing when it holds no date.
    std::optional<foundation::Date> primitiveDateAtIndex(int index);

    // Properties changed since the last save (or since insert), with their current values.
    std::map<std::string, PropertyValue> changedValues();
    // The values as last saved or fetched; every property when keys is empty. A to-many gives its members then.
    std::map<std::string, PropertyValue> committedValuesForKeys(const std::vector<std::string>& keys = {});
    // One property's value as last saved or fetched, by its index in the entity (`EntityDescription::
    // propertyIndex`), for a reader of every property of many objects; empty for an index out of range.
    PropertyValue committedValueAtIndex(int index);

    // Hooks.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    // Called once per save; may set properties (the object is not asked again in the same save).
    virtual void willSave() {}
    virtual void didSave() {}
    virtual void prepareForDeletion() {}
    virtual void willTurnIntoFault() {}
    virtual void didTurnIntoFault() {}
    // Validation before a save; the defaults check the model's rules. Overrides call up first.
    virtual bool validateForInsert(foundation::Error* error);
    virtual bool validateForUpdate(foundation::Error* error);
    virtual bool validateForDelete(foundation::Error* error);

private:
    friend class Context;
    // A loaded to-many holds its members. An unordered one of a saved object also takes members added and
    // removed before it is loaded: `members` are then the additions in their order (none of them a member when
    // added), `removed` the removals. A load puts the stored members first, less the removed and added ones,
    // then the additions, as a loaded set would have them; a save writes the difference.
    struct ToMany {
        std::vector<ObjectPtr> members;
        std::unordered_set<const ManagedObject*> index;
        bool loaded = true;
        std::vector<ObjectPtr> removed;
        std::unordered_set<const ManagedObject*> removedIndex;
    };
    // Attributes are kept compact: binary and transformable values sit behind a pointer.
    using Stored = std::variant<std::monostate, bool, int64_t, double, std::string, foundation::Date,
                                std::shared_ptr<const foundation::Value>>;
    // A slot holds its property's state alone: an attribute's value (the alternatives of Stored, in its order), a
    // to-one's target, or a loaded to-many. A to-one read from the store keeps its target's row key (int64_t)
    // until it is first used, so that a fetch makes no object for targets nobody asks for.
    using Slot = std::variant<std::monostate, bool, int64_t, double, std::string, foundation::Date,
                              std::shared_ptr<const foundation::Value>, ObjectPtr, std::unique_ptr<ToMany>>;
    struct Committed {
        int index;
        Stored value;
        ObjectPtr object;
        std::vector<ObjectPtr> members;
        bool membersKnown = false;
    };
    // Which properties changed since the last save: one word inside the object, more only past 64 properties.
    class ChangeFlags {
    public:
        bool test(size_t index) const {
            if (index < 64) return (first_ >> index) & 1u;
            const size_t word = index / 64 - 1;
            return more_ && word < more_->size() && (((*more_)[word] >> (index % 64)) & 1u);
        }
        void set(size_t index) {
            if (index < 64) {
                first_ |= uint64_t{1} << index;
                return;
            }
            const size_t word = index / 64 - 1;
            if (!more_) more_ = std::make_unique<std::vector<uint64_t>>();
            if (word >= more_->size()) more_->resize(word + 1);
            (*more_)[word] |= uint64_t{1} << (index % 64);
        }
        void clear() {
            first_ = 0;
            more_.reset();
        }

    private:
        uint64_t first_ = 0;
        std::unique_ptr<std::vector<uint64_t>> more_;
    };

    // A fault gets its slots when it is fulfilled.
    static ObjectPtr instantiate(const EntityDescription* entity, bool withSlots);
    static Slot toSlot(const foundation::Value& value);
    static Slot toSlot(foundation::Value&& value);
    // An attribute slot's value, as kept for committed values.
    static Stored storedOf(const Slot& slot);
    // Copies an attribute slot's value (another kind of slot copies as empty).
    static void copyAttribute(Slot& slot, const Slot& from);
    // The attribute value of a slot or a committed value; null for a relationship's slot.
    template <class V>
    static foundation::Value fromStored(const V& stored);
    static foundation::Value::Type storedType(const Slot& slot);

    void attach(Context* context, ObjectOwner* owner, const EntityDescription* entity, ObjectID id);
    void fireFault();
    int indexOf(const std::string& key, bool wantRelationship, bool wantToMany) const;
    const RelationshipDescription* relationshipAt(int index) const;
    ToMany& toMany(int index);
    // The pending changes of an unloaded to-many; null when it is loaded or changes are not kept unloaded there.
    ToMany* pendingToMany(int index);
    // The slot's to-many as it is, made as an unloaded one with nothing pending when there is none.
    ToMany& unloadedToMany(int index);
    bool keepsChangesUnloaded(int index) const;
    size_t memberCount(int index);
    void willChange(int index);
    void setToOne(int index, const ObjectPtr& target, bool inverse);
    void addMember(int index, const ObjectPtr& member, bool inverse);
    void removeMember(int index, const ManagedObject* member, bool inverse);
    void setInverse(const RelationshipDescription* relationship, const ObjectPtr& other, bool link);
    void clearSlots();
    // Lets go of related objects deleted in the store by another context, without counting it as a change.
    void dropRelated(const std::unordered_set<const ManagedObject*>& gone);
    bool validateModelRules(foundation::Error* error);
    const Committed* committedFor(int index) const;
    // A to-one's target, made into an object when only its row key was read.
    const ObjectPtr& targetAt(int index);
    bool hasTarget(int index) const;
    void setTargetFromRow(int index, const ObjectID& target);
    PropertyValue slotValue(int index);
    // The committed value of a property of a fulfilled object.
    PropertyValue committedSlotValue(int index);

    Context* context_ = nullptr;
    ObjectOwner* owner_ = nullptr;
    const EntityDescription* entity_ = nullptr;
    ObjectID id_;
    std::vector<Slot> slots_;
    // One entry per property changed since the last save; made only for a saved object's first change, so that the
    // many objects never changed carry a pointer rather than an empty list.
    std::unique_ptr<std::vector<Committed>> committed_;
    ChangeFlags changed_;
    int64_t version_ = 0;               // the row version the values were read at
    bool faulted_ = false;
    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
    bool willSaveCalled_ = false;
};

}  // namespace data
