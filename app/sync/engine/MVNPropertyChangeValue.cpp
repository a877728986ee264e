/*
 * Builds change records for the properties of managed objects, merges the records of one to-many
 * relationship, and moves them to and from keyed archives. A record filled before a save notes the
 * old to-many membership, and the members stored later are compared with it. Photo bytes and large
 * data go into files of the event store, which a record holds weakly, so file access fails once
 * the store is gone. Identifiers start as object IDs and must have become global identifier
 * strings before encoding. Archives are read by a quick in-place reader first and by the general
 * unarchiver when that one declines, so a change to the archived fields has to be made in the
 * encoder and in both readers.
 */
#include "app/sync/engine/MVNPropertyChangeValue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/ValueTransformer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListBinaryReader.h"

using foundation::Value;

namespace {

// Keeps the order of first appearance: adding a to [a, b] leaves [a, b]. The set is a plain list,
// so its uniqueness rests on the code that fills it, and each call searches the whole of it.
void addUnique(MVNIdentifierSet& set, MVNIdentifier identifier) {
    if (std::find(set.begin(), set.end(), identifier) == set.end()) set.push_back(std::move(identifier));
}

// Hashes whichever form the identifier holds, its text or its object ID. One with neither, the
// null marker, gets 0, so it can still sit in a hashed set such as the merge's set of removals.
struct IdentifierHash {
    size_t operator()(const MVNIdentifier& identifier) const {
        if (const auto* text = identifier.string()) return std::hash<std::string>()(*text);
        if (const auto* id = identifier.objectID()) return id->hash();
        return 0;
    }
};

// The merge logs this for a null among the added identifiers and for a null among the positions.
// In both places the null is dropped and the merge goes on.
constexpr const char* kNullMergeMessage =
    "Encountered NSNull in relationship merge. This should not arise. It usually indicates that at some point, "
    "multiple objects were saved at once with the same global id.";

// Members' object IDs, made permanent first where the members have a context.
std::vector<data::ObjectID> permanentIDs(const std::vector<data::ObjectPtr>& members, const data::ObjectPtr& inContextOf) {
    // Saved members have theirs: the store is not asked (and its lock not taken) for every relationship read.
    const bool anyTemporary =
        std::any_of(members.begin(), members.end(), [](const data::ObjectPtr& m) { return m && m->objectID().isTemporaryID(); });
    // One request covers the whole list. A failure is logged and not passed on, so the IDs
    // returned below may still be temporary ones.
    if (anyTemporary && inContextOf && inContextOf->managedObjectContext()) {
        foundation::Error error;
        if (!inContextOf->managedObjectContext()->obtainPermanentIDs(members, &error))
            MVN_LOG_ERROR("Failed to get permanent ids: " + error.localizedDescription());
    }
    // Null members are left out, so the result can be shorter than `members`, and positions are
    // later counted over what remains: [a, null, b] gives [a, b], with b at 1.
    std::vector<data::ObjectID> ids;
    ids.reserve(members.size());
    for (const auto& member : members)
        if (member) ids.push_back(member->objectID());
    return ids;
}

// Gives nothing when the transformer is missing or has no forward direction. The callers then
// store a null value rather than the untransformed one, since a reader would hand whatever is
// stored to the reverse transformer.
std::optional<foundation::Bytes> forwardTransformed(const std::string& transformerName, const Value& value) {
    auto transformer = data::valueTransformerNamed(transformerName);
    if (!transformer || !transformer->toData) return std::nullopt;
    return transformer->toData(value);
}

}  // namespace

// The leading digit orders the kinds: null before object IDs, object IDs before texts. The merge
// breaks ties with this key, and description() cuts the digit off again, so it has to stay exactly
// one character long.
std::string MVNIdentifier::sortKey() const {
    if (const auto* text = string()) return "2" + *text;
    if (const auto* id = objectID()) return "1" + id->URIRepresentation();
    return "0";
}

// Making values -------------------------------------------------------------------------------------------------

std::vector<MVNPropertyChangeValuePtr> MVNPropertyChangeValue::propertyChangesForObject(
    const data::ObjectPtr& object, const std::shared_ptr<MVNEventStore>& eventStore,
    const std::vector<std::string>& propertyNames, bool isPreSave, bool storeValues) {
    std::vector<MVNPropertyChangeValuePtr> values;
    values.reserve(propertyNames.size());
    for (const auto& name : propertyNames) {
        MVNPropertyDescription description{name, object->entity()->attributeNamed(name),
                                           object->entity()->relationshipNamed(name)};
        // A name the entity does not know is passed over, so the result may be shorter than
        // `propertyNames` and must not be matched to it by index. The photo pseudo-property is let
        // through because it has no description of its own to be found.
        if (!description.attribute && !description.relationship && name != kMVNPhotoDataPropertyName) continue;
        values.push_back(make(object, description, eventStore, isPreSave, storeValues));
    }
    return values;
}

MVNPropertyChangeValuePtr MVNPropertyChangeValue::make(const data::ObjectPtr& object,
                                                       const MVNPropertyDescription& description,
                                                       const std::shared_ptr<MVNEventStore>& store, bool isPreSave,
                                                       bool storeValues) {
    auto value = std::make_shared<MVNPropertyChangeValue>(propertyChangeTypeForPropertyDescription(description),
                                                          description.name);
    // The store has to be set before updateWithObject runs: the storing methods lock it to write
    // large data and photos to files, and without it the bytes would stay inline.
    value->eventStore = store;
    value->objectID = object->objectID();
    value->updateWithObject(object, isPreSave, storeValues);
    return value;
}

// Whatever is not a relationship counts as an attribute, which also covers the photo
// pseudo-property with neither description. Both archive readers refuse types outside Attribute to
// OrderedToMany, so a new type means widening their range checks too.
int64_t MVNPropertyChangeValue::propertyChangeTypeForPropertyDescription(const MVNPropertyDescription& description) {
    if (!description.relationship) return Attribute;
    if (description.relationship->toMany) return description.relationship->ordered ? OrderedToMany : ToMany;
    return ToOne;
}

// Can serve one record twice. A pre-save call without `storeValues` notes just the old membership
// of a to-many relationship; a call after the save with `storeValues` then finds it in
// relatedObjectIDs, which the post-save path leaves alone, and works out the added and removed
// members from it.
void MVNPropertyChangeValue::updateWithObject(const data::ObjectPtr& object, bool isPreSave, bool storeValues) {
    const auto* entity = object->entity();
    const data::RelationshipDescription* relationship = entity->relationshipNamed(propertyName);
    const data::AttributeDescription* attribute = entity->attributeNamed(propertyName);
    const bool toMany = relationship && relationship->toMany;
    bool photoRule = false;
    if (toMany && isPreSave) {
        // The membership before the save, against which added and removed members are computed later.
        auto committed = object->committedValuesForKeys({propertyName});
        std::vector<data::ObjectID> ids;
        if (auto it = committed.find(propertyName); it != committed.end())
            for (const auto& member : it->second.objects)
                if (member) ids.push_back(member->objectID());
        // Set even when the snapshot has no entry for the property: the list is then empty, and
        // every member stored later counts as added.
        relatedObjectIDs = std::move(ids);
    } else if (propertyName == kMVNPhotoDataPropertyName && entity->name() == kMVNPhotoEntityName) {
        // Under the photo rule the photo's name attribute stands in for the pseudo-property, so
        // its description, transformer included, is the one used. If the entity lacks that
        // attribute the rule stays off and `attribute` is null.
        attribute = entity->attributeNamed(kMVNPhotoNameAttributeName);
        photoRule = attribute != nullptr;
    }
    if (!storeValues) return;

    data::PropertyValue newValue;
    const std::string key = photoRule ? kMVNPhotoNameAttributeName : propertyName;
    if (isPreSave) {
        auto changed = object->changedValues();
        if (auto it = changed.find(propertyName); it != changed.end()) newValue = it->second;
    } else {
        // Once the save is done the committed values are the new state. Under the photo rule `key`
        // is the name attribute, so the value read here is what storeAttributeChangeForPhotoData
        // takes.
        auto committed = object->committedValuesForKeys({key});
        if (auto it = committed.find(key); it != committed.end()) newValue = it->second;
    }
    storeNewValue(attribute, relationship, photoRule, std::move(newValue));
}

// The order of the tests matters. The photo rule comes first because it also carries an attribute
// and would otherwise be stored as a plain one; the ordered test comes before the plain to-many
// test, which would match as well. With neither description the record is left as it was.
void MVNPropertyChangeValue::storeNewValue(const data::AttributeDescription* attribute,
                                           const data::RelationshipDescription* relationship, bool photoRule,
                                           data::PropertyValue newValue) {
    if (photoRule) storeAttributeChangeForPhotoData(attribute, std::move(newValue.value));
    else if (attribute) storeAttributeChange(attribute, std::move(newValue.value));
    else if (relationship && relationship->toMany && relationship->ordered) storeOrderedToManyRelationshipChange(newValue.objects);
    else if (relationship && relationship->toMany) storeToManyRelationshipChange(newValue.objects);
    else if (relationship) storeToOneRelationshipChange(newValue.object);
}

std::vector<std::vector<MVNPropertyChangeValuePtr>> MVNPropertyChangeValue::propertyChangesForSavedObjects(
    const std::vector<data::ObjectPtr>& objects, const std::shared_ptr<MVNEventStore>& eventStore,
    const std::vector<bool>& withPhotoData) {
    // The bulk form of making values after a save: lists[i] belongs to objects[i]. It reads
    // committed values by index instead of asking for them by name, and sets no relatedObjectIDs,
    // so every member of a to-many relationship is recorded as added.
    std::vector<std::vector<MVNPropertyChangeValuePtr>> lists(objects.size());
    // The values of neighbouring objects share one allocation: a baseline makes hundreds of thousands, and each
    // one allocated alone was most of their cost (a thread's heap grows a page at a time).
    constexpr size_t kValuesPerBlock = 4096;
    // The flags may be fewer than the objects; a missing flag counts as false.
    auto photo = [&](size_t i) { return i < withPhotoData.size() && withPhotoData[i]; };
    for (size_t first = 0; first < objects.size();) {
        size_t last = first, count = 0;
        // Whole objects are gathered until the count reaches the limit, so an object's values are
        // not split between blocks and a block may exceed 4096. With 1500 values per object the
        // count goes 1500, 3000, 4500, and the block holds three objects.
        for (; last < objects.size() && (count == 0 || count < kValuesPerBlock); ++last)
            count += static_cast<size_t>(objects[last]->entity()->propertyCount()) + (photo(last) ? 1 : 0);
        auto block = std::make_shared<MVNPropertyChangeValue[]>(count);
        size_t next = 0;
        for (size_t i = first; i < last; ++i) {
            const data::ObjectPtr& object = objects[i];
            const data::EntityDescription* entity = object->entity();
            auto& list = lists[i];
            list.reserve(static_cast<size_t>(entity->propertyCount()) + (photo(i) ? 1 : 0));
            // Hands out the next unused slot of the block. The calls made for one object must
            // match what was counted for it above, one per attribute, one per relationship and one
            // for a requested photo, or `next` would run past the end of the block.
            auto take = [&](int64_t type, const std::string& name) -> MVNPropertyChangeValue& {
                MVNPropertyChangeValue& value = block[next++];
                value.type = type;
                value.propertyName = name;
                value.eventStore = eventStore;
                value.objectID = object->objectID();
                // The pointer addresses a single value but shares ownership of the whole block, so
                // one surviving value keeps all its neighbours in memory.
                list.emplace_back(block, &value);
                return value;
            };
            // A property named like the photo's pseudo-property still takes the photo rule, as updateWithObject has it.
            const bool photoEntity = entity->name() == kMVNPhotoEntityName;
            const data::AttributeDescription* photoName = photoEntity ? entity->attributeNamed(kMVNPhotoNameAttributeName) : nullptr;
            // The index is used only where `photoName` is set, so the -1 is not passed on to
            // committedValueAtIndex.
            const int photoIndex = photoName ? entity->propertyIndex(kMVNPhotoNameAttributeName) : -1;
            auto storePhoto = [&](MVNPropertyChangeValue& value) {
                // The photo record is filled from the name attribute's committed value. On an
                // entity without that attribute the call in the other branch matches no case in
                // storeNewValue, and the record keeps just its name, type, store and object ID.
                if (photoName) value.storeNewValue(photoName, nullptr, true, object->committedValueAtIndex(photoIndex));
                else value.storeNewValue(nullptr, nullptr, false, {});
            };
            const auto& attributes = entity->attributes();
            for (size_t a = 0; a < attributes.size(); ++a) {
                MVNPropertyChangeValue& value = take(Attribute, attributes[a]->name);
                if (photoEntity && attributes[a]->name == kMVNPhotoDataPropertyName) storePhoto(value);
                else value.storeNewValue(attributes[a], nullptr, false, object->committedValueAtIndex(static_cast<int>(a)));
            }
            const auto& relationships = entity->relationships();
            // Committed values are numbered with the attributes first and the relationships after
            // them: with 5 attributes, the relationship at r = 2 is read at index 7. The loops
            // must follow the entity's own order for the indices to fit.
            for (size_t r = 0; r < relationships.size(); ++r) {
                const data::RelationshipDescription* relationship = relationships[r];
                MVNPropertyChangeValue& value =
                    take(propertyChangeTypeForPropertyDescription({relationship->name, nullptr, relationship}), relationship->name);
                // Tests `photoName`, where the attribute loop tests `photoEntity`: without a name
                // attribute a relationship of this name is still stored as a relationship, which
                // is also what updateWithObject ends up doing.
                if (photoName && relationship->name == kMVNPhotoDataPropertyName) storePhoto(value);
                else
                    value.storeNewValue(nullptr, relationship, false,
                                        object->committedValueAtIndex(static_cast<int>(attributes.size() + r)));
            }
            // This record comes on top of the entity's own properties and stands last in the list;
            // the extra 1 in the count and in the reservation is for it.
            if (photo(i)) storePhoto(take(Attribute, kMVNPhotoDataPropertyName));
        }
        first = last;
    }
    return lists;
}

// Leaves the content in one place, either inline in `value` or in the file that `filename` names,
// and clears the other. A record that is stored again therefore keeps no trace of its earlier
// content.
void MVNPropertyChangeValue::storeAttributeChange(const data::AttributeDescription* attribute, Value newValue) {
    if (attribute && !attribute->valueTransformerName.empty()) {
        // The transformer runs before the size test, because it is the transformed bytes that get
        // stored and whose size counts.
        auto bytes = forwardTransformed(attribute->valueTransformerName, newValue);
        newValue = bytes ? Value(std::move(*bytes)) : Value();
    }
    // Data of exactly the limit stays inline; one byte more goes to a file. When the store is gone
    // or the file cannot be written, the code falls through and keeps the bytes inline, so the
    // content is not lost.
    if (const auto* bytes = newValue.asData(); bytes && bytes->size() > kMVNInlineDataLimit) {
        if (auto store = eventStore.lock()) {
            if (auto name = store->storeDataInFile(*bytes)) {
                filename = *name;
                value = Value();
                return;
            }
        }
    }
    value = std::move(newValue);
    filename.reset();
}

// The new value is either the photo's bytes or the name of its file in the image store. The bytes
// go to a file whatever their size, unlike those of ordinary attributes.
void MVNPropertyChangeValue::storeAttributeChangeForPhotoData(const data::AttributeDescription* attribute, Value newValue) {
    std::optional<foundation::Bytes> bytes;
    std::optional<std::string> photoName;
    if (const auto* data = newValue.asData()) {
        bytes = *data;
    } else if (const auto* name = newValue.asString()) {
        photoName = *name;
        // A name that is refused, an image store that is not available or a file that cannot be
        // read leaves `bytes` unset, and the record then falls back to holding the name inline,
        // transformed if the attribute asks for it.
        if (auto path = photoURL(*name)) bytes = foundation::contentsOfFile(*path, nullptr, UINT64_MAX);
    }
    // Affects just the inline fallback: `bytes` was taken before this step, so a file receives the
    // photo as it was, without the transformer.
    if (attribute && !attribute->valueTransformerName.empty()) {
        auto transformed = forwardTransformed(attribute->valueTransformerName, newValue);
        newValue = transformed ? Value(std::move(*transformed)) : Value();
    }
    auto store = eventStore.lock();
    if (bytes && store) {
        // A photo known by name is offered to the store under that name, while bare bytes leave
        // the naming to the store. In both cases the record keeps the name that the store returns.
        auto written = photoName ? store->storeDataInFile(*bytes, *photoName) : store->storeDataInFile(*bytes);
        if (written) {
            filename = *written;
            value = Value();
            return;
        }
    }
    value = std::move(newValue);
    filename.reset();
}

// An empty relationship is an unset relatedIdentifier. The encoder writes no key for it, so after
// decoding it looks the same as a record whose target was never stored.
void MVNPropertyChangeValue::storeToOneRelationshipChange(const data::ObjectPtr& target) {
    if (!target) {
        relatedIdentifier.reset();
        return;
    }
    // Asks for a permanent ID before the target's ID is copied into the record, since the copy
    // would not follow a later change. A failure is logged and the ID is stored as it stands.
    if (auto* context = target->managedObjectContext(); context && target->objectID().isTemporaryID()) {
        foundation::Error error;
        if (!context->obtainPermanentIDs({target}, &error))
            MVN_LOG_ERROR("Could not get permanent ID for object: " + error.localizedDescription());
    }
    relatedIdentifier = MVNIdentifier(target->objectID());
}

// Turns the current members into added and removed identifiers. Duplicates collapse and the order
// of first appearance is kept, so the lists do not depend on the order of a hashed set.
void MVNPropertyChangeValue::storeToManyRelationshipChange(const std::vector<data::ObjectPtr>& members) {
    std::vector<data::ObjectID> ids = permanentIDs(members, members.empty() ? nullptr : members.front());
    MVNIdentifierSet added, removed;
    // Looked up in sets: a tag's thousands of entries made this quadratic.
    using IDSet = std::unordered_set<data::ObjectID, data::ObjectIDHash>;
    // A few members are compared in place; a hashed set is made only past that.
    constexpr size_t kSmall = 16;
    // While `set` has fewer than 16 entries it is searched directly and `seen` stays empty. The
    // 17th distinct ID finds 16 entries and an empty `seen`, so the 16 are copied there first;
    // from then on `seen` is not empty and decides alone. Reading objectID() without a test is
    // fine here because these lists are filled with object IDs only.
    auto addNew = [](MVNIdentifierSet& set, IDSet& seen, const data::ObjectID& id) {
        if (set.size() < kSmall && seen.empty()) {
            if (std::none_of(set.begin(), set.end(), [&](const MVNIdentifier& known) { return *known.objectID() == id; }))
                set.emplace_back(id);
            return;
        }
        if (seen.empty())
            for (const auto& known : set) seen.insert(*known.objectID());
        if (seen.insert(id).second) set.emplace_back(id);
    };
    IDSet addedSeen;
    if (relatedObjectIDs) {
        // With A and B before and B and C now, C is added and A removed; B appears in neither
        // list. Both sides are hashed once so that each test below costs the same however many
        // members there are.
        const IDSet before(relatedObjectIDs->begin(), relatedObjectIDs->end());
        const IDSet now(ids.begin(), ids.end());
        IDSet removedSeen;
        for (const auto& id : ids)
            if (!before.count(id)) addNew(added, addedSeen, id);
        for (const auto& id : *relatedObjectIDs)
            if (!now.count(id)) addNew(removed, removedSeen, id);
    } else {
        for (const auto& id : ids) addNew(added, addedSeen, id);
    }
    addedIdentifiers = std::move(added);
    removedIdentifiers = std::move(removed);
    // Positions from an earlier call would not fit the new members. The ordered variant relies on
    // this order: it calls this method first and sets its positions afterwards.
    movedIdentifiersByIndex.reset();
}

// Records the position of every current member, not just of those that moved: [A, B, C] gives 0:
// A, 1: B, 2: C. Added and removed members come from the unordered variant, which must run first
// because it clears the positions.
void MVNPropertyChangeValue::storeOrderedToManyRelationshipChange(const std::vector<data::ObjectPtr>& members) {
    storeToManyRelationshipChange(members);
    std::vector<data::ObjectID> ids = permanentIDs(members, members.empty() ? nullptr : members.back());
    std::map<int64_t, MVNIdentifier> moved;
    for (size_t i = 0; i < ids.size(); ++i) moved[static_cast<int64_t>(i)] = MVNIdentifier(ids[i]);
    movedIdentifiersByIndex = std::move(moved);
}

// The reverse of the storing methods: content comes from the file if one is named, else from
// `value`, and then goes through the attribute's transformer. Without a description the stored
// content is returned as it is.
Value MVNPropertyChangeValue::attributeValueForAttributeDescription(const data::AttributeDescription* attribute) const {
    Value result = value;
    if (filename) {
        auto store = eventStore.lock();
        // When the store is gone or has no such file the result is a null value, with nothing
        // logged here, so a caller cannot tell it from a stored null.
        auto bytes = store ? store->dataForFile(*filename) : std::nullopt;
        result = bytes ? Value(std::move(*bytes)) : Value();
    }
    if (attribute && !attribute->valueTransformerName.empty()) {
        auto transformer = data::valueTransformerNamed(attribute->valueTransformerName);
        if (!transformer || !transformer->fromData) {
            MVN_LOG_WARNING("Failed to retrieve value transformer: " + attribute->valueTransformerName);
            return Value();
        }
        // The reverse transformer takes bytes only. A null left by a missing file or by a failed
        // forward transform ends here as null.
        const auto* bytes = result.asData();
        if (!bytes) return Value();
        auto reversed = transformer->fromData(*bytes);
        return reversed ? *reversed : Value();
    }
    return result;
}

// Folds `other` into this record, with this one taking precedence: its removals cancel the other's
// additions, while the other's removals are not looked at. If this record adds A and removes B,
// and the other adds B and C, the result adds A and C.
void MVNPropertyChangeValue::mergeToManyRelationshipFromSubordinatePropertyChangeValue(const MVNPropertyChangeValue& other) {
    MVNIdentifierSet added;
    const MVNIdentifierSet none;
    const MVNIdentifierSet& removed = removedIdentifiers ? *removedIdentifiers : none;
    bool sawNull = false;
    // Sets beside the lists: a tag's thousands of members made the merge quadratic.
    const std::unordered_set<MVNIdentifier, IdentifierHash> removedSet(removed.begin(), removed.end());
    std::unordered_set<MVNIdentifier, IdentifierHash> addedSet;
    // The receiver's additions go first and so lead the merged list. The const view gives both
    // pointers the same type, which the braced list needs.
    for (const std::optional<MVNIdentifierSet>* source : {&std::as_const(addedIdentifiers), &other.addedIdentifiers}) {
        if (!*source) continue;
        for (const auto& identifier : **source) {
            if (identifier.isNull()) {
                sawNull = true;
                continue;
            }
            // The removals also apply to the receiver's own additions. The insertion into the set
            // doubles as the duplicate test, so an identifier added on both sides appears once.
            if (!removedSet.count(identifier) && addedSet.insert(identifier).second) added.push_back(identifier);
        }
    }
    // Logged once for the additions, however many nulls there were; the positions below log each
    // null on its own.
    if (sawNull) MVN_LOG_ERROR(kNullMergeMessage);
    // Depends on the other's type, not on the receiver's. If the other is not ordered, the
    // receiver's positions stay as they are.
    if (other.type == OrderedToMany) {
        // The other's positions first, then the receiver's, which win.
        std::vector<std::pair<MVNIdentifier, int64_t>> positions;
        // Overwrites the position of a known identifier, which is how the source visited last
        // wins. Within one source the map runs upwards, so an identifier listed at 1 and 4 ends at
        // 4.
        auto setPosition = [&](const MVNIdentifier& identifier, int64_t position) {
            for (auto& [known, at] : positions)
                if (known == identifier) {
                    at = position;
                    return;
                }
            positions.emplace_back(identifier, position);
        };
        for (const std::optional<std::map<int64_t, MVNIdentifier>>* source :
             {&other.movedIdentifiersByIndex, &std::as_const(movedIdentifiersByIndex)}) {
            if (!*source) continue;
            for (const auto& [position, identifier] : **source) {
                if (identifier.isNull()) {
                    MVN_LOG_ERROR(kNullMergeMessage);
                    continue;
                }
                setPosition(identifier, position);
            }
        }
        // An added identifier without a known position counts as 0 and so lands among the first,
        // where the sort key decides.
        auto positionOf = [&](const MVNIdentifier& identifier) {
            for (const auto& [known, at] : positions)
                if (known == identifier) return at;
            return int64_t(0);
        };
        std::vector<MVNIdentifier> ordered = added;
        // If the other has A at 0, B at 1 and C at 2 and the receiver puts C at 0, then A and C
        // tie. Their sort keys put A first, giving A, C, B when all three are added texts.
        // Breaking ties by key keeps the outcome independent of the order in which the additions
        // were listed.
        std::stable_sort(ordered.begin(), ordered.end(), [&](const MVNIdentifier& a, const MVNIdentifier& b) {
            int64_t pa = positionOf(a), pb = positionOf(b);
            if (pa != pb) return pa < pb;
            return a.sortKey() < b.sortKey();
        });
        // Positions are renumbered from 0 without gaps and cover exactly the merged additions; an
        // identifier that had a position but is not among them drops out.
        std::map<int64_t, MVNIdentifier> moved;
        for (size_t i = 0; i < ordered.size(); ++i) moved[static_cast<int64_t>(i)] = ordered[i];
        movedIdentifiersByIndex = std::move(moved);
    }
    addedIdentifiers = std::move(added);
    // The removals have already been applied to the additions above. The set is left empty rather
    // than unset, so the encoder still writes an empty array for it.
    removedIdentifiers = MVNIdentifierSet();
}

// Photos -------------------------------------------------------------------------------------------------------

std::optional<std::string> MVNPropertyChangeValue::imageStore() const {
    // Creates the directory on first need. There is no result when the store is gone, has no image
    // directory set, or the directory cannot be made; callers treat all three alike.
    auto store = eventStore.lock();
    if (!store || store->imageStoreDirectory().empty()) return std::nullopt;
    const std::string& directory = store->imageStoreDirectory();
    if (!foundation::isDirectory(directory)) {
        foundation::Error error;
        if (!foundation::createDirectory(directory, true, &error)) {
            MVN_LOG_ERROR("Could not create imageStore: " + error.localizedDescription());
            return std::nullopt;
        }
    }
    return directory;
}

std::optional<std::string> MVNPropertyChangeValue::photoURL(const std::string& photoName) const {
    // A name from another device may point anywhere; only the form the diary gives its photos is joined.
    if (!MVNIsPhotoFileName(photoName)) return std::nullopt;
    // Asked for only after the name has passed, so a refused name does not cause the directory to
    // be created.
    auto directory = imageStore();
    if (!directory) return std::nullopt;
    return foundation::joinPath(*directory, photoName);
}

// Archive ------------------------------------------------------------------------------------------------------

namespace {

// Identifiers are archived as global identifier strings; an ID not yet converted, or the null marker, cannot be.
std::optional<Value> archivedIdentifier(const MVNIdentifier& identifier) {
    if (const auto* text = identifier.string()) return Value(*text);
    return std::nullopt;
}

// A single identifier without a text fails the whole set, since leaving it out would silently
// change the membership that other devices read.
std::optional<Value> archivedIdentifierSet(const MVNIdentifierSet& set) {
    // Pointers are sorted instead of copies of the texts. They point into `set`, which must stay
    // unchanged until the array is built.
    std::vector<const std::string*> strings;
    strings.reserve(set.size());
    for (const auto& identifier : set) {
        const auto* text = identifier.string();
        if (!text) return std::nullopt;
        strings.push_back(text);
    }
    // Sorted, so every device writes the same bytes for the same set.
    std::sort(strings.begin(), strings.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    foundation::Array array;
    array.reserve(strings.size());
    for (const std::string* text : strings) array.emplace_back(*text);
    return Value(std::move(array));
}

// No result can mean either an absent key or a malformed one. The second also marks the decoder as
// failed, so the caller has to check failed() before trusting an unset field.
std::optional<MVNIdentifierSet> decodedIdentifierSet(foundation::KeyedDecoder& decoder, const char* key) {
    auto value = decoder.decodeValue(key);
    if (!value) return std::nullopt;
    const auto* array = value->asArray();
    if (!array) {
        decoder.fail(std::string(key) + " is not an array");
        return std::nullopt;
    }
    MVNIdentifierSet set;
    for (const auto& item : *array) {
        const auto* text = item.asString();
        if (!text) {
            decoder.fail(std::string(key) + " holds an identifier that is not a string");
            return std::nullopt;
        }
        addUnique(set, *text);
    }
    return set;
}

// Accepts just the form std::to_string gives a non-negative number: "0" and "12" pass, while "",
// "007", "-1", "12x" and a number too large for 64 bits are refused. Refusing leading zeros keeps
// two different keys, such as "1" and "01", from naming the same position.
std::optional<int64_t> decimalPosition(std::string_view text) {
    int64_t position = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), position);
    if (ec != std::errc() || end != text.data() + text.size() || position < 0) return std::nullopt;
    return position;
}

}  // namespace

// Unset fields and a null value get no key, and the readers leave those fields unset. The object
// ID, the event store and relatedObjectIDs are not written, so a decoded record needs its store
// set before content held in a file can be read.
void MVNPropertyChangeValue::encodeWithCoder(foundation::KeyedEncoder& coder) const {
    coder.encodeInteger("classVersion", 1);
    coder.encodeValue("propertyName", Value(propertyName));
    coder.encodeInteger("type", type);
    if (!value.isNull()) coder.encodeValue("value", value);
    if (filename) coder.encodeValue("filename", Value(*filename));
    // Marks the archive as failed instead of skipping the field, because a record with a missing
    // field would still decode and would mean something else.
    auto unconvertible = [&](const char* key) {
        coder.fail("the " + std::string(key) + " of " + propertyName + " are not global identifiers");
    };
    if (relatedIdentifier) {
        if (auto archived = archivedIdentifier(*relatedIdentifier)) coder.encodeValue("relatedIdentifier", std::move(*archived));
        else unconvertible("relatedIdentifier");
    }
    if (addedIdentifiers) {
        if (auto archived = archivedIdentifierSet(*addedIdentifiers)) coder.encodeValue("addedIdentifiers", std::move(*archived));
        else unconvertible("addedIdentifiers");
    }
    if (removedIdentifiers) {
        if (auto archived = archivedIdentifierSet(*removedIdentifiers)) coder.encodeValue("removedIdentifiers", std::move(*archived));
        else unconvertible("removedIdentifiers");
    }
    if (movedIdentifiersByIndex) {
        // Positions become decimal texts because dictionary keys are strings; decimalPosition
        // turns them back when reading.
        foundation::Dictionary moved;
        for (const auto& [position, identifier] : *movedIdentifiersByIndex) {
            auto archived = archivedIdentifier(identifier);
            if (!archived) return unconvertible("movedIdentifiersByIndex");
            moved.set(std::to_string(position), *archived);
        }
        coder.encodeValue("movedIdentifiersByIndex", Value(std::move(moved)));
    }
}

// Describes to the general unarchiver how one record is decoded. ArchiveInPlace::decodeValueEntry
// applies the same rules to the raw bytes, so a rule changed here has to be changed there too.
foundation::KeyedClassSet MVNPropertyChangeValue::archiveClasses() {
    foundation::KeyedClassSet classes;
    classes.add<MVNPropertyChangeValuePtr>(
        "MVNPropertyChangeValue", [](foundation::KeyedDecoder& decoder) -> std::optional<MVNPropertyChangeValuePtr> {
            auto result = std::make_shared<MVNPropertyChangeValue>();
            auto name = decoder.decodeValue("propertyName");
            // The name is the one field that must be present; the others may be absent.
            if (!name || !name->isString()) {
                decoder.fail("a value without a property name");
                return std::nullopt;
            }
            result->propertyName = *name->asString();
            // A missing type reads as Attribute. The range check below matters because the type
            // later decides how the merge treats positions.
            result->type = decoder.decodeInteger("type", Attribute);
            if (result->type < Attribute || result->type > OrderedToMany) {
                decoder.fail("a value of type " + std::to_string(result->type));
                return std::nullopt;
            }
            if (auto filename = decoder.decodeValue("filename")) {
                if (!filename->isString()) {
                    decoder.fail("a file name that is not a string");
                    return std::nullopt;
                }
                result->filename = *filename->asString();
            }
            if (auto value = decoder.decodeValue("value")) result->value = std::move(*value);
            if (auto related = decoder.decodeValue("relatedIdentifier")) {
                if (!related->isString()) {
                    decoder.fail("a related identifier that is not a string");
                    return std::nullopt;
                }
                result->relatedIdentifier = MVNIdentifier(*related->asString());
            }
            result->addedIdentifiers = decodedIdentifierSet(decoder, "addedIdentifiers");
            result->removedIdentifiers = decodedIdentifierSet(decoder, "removedIdentifiers");
            if (auto moved = decoder.decodeValue("movedIdentifiersByIndex")) {
                const auto* dictionary = moved->asDictionary();
                if (!dictionary) {
                    decoder.fail("moved identifiers that are not a dictionary");
                    return std::nullopt;
                }
                std::map<int64_t, MVNIdentifier> byIndex;
                for (const auto& [key, identifier] : *dictionary) {
                    auto position = decimalPosition(key);
                    if (!position || !identifier.isString()) {
                        decoder.fail("a moved identifier at \"" + key + "\"");
                        return std::nullopt;
                    }
                    byIndex[*position] = MVNIdentifier(*identifier.asString());
                }
                result->movedIdentifiersByIndex = std::move(byIndex);
            }
            // Catches the malformed identifier sets from above, whose empty result looks just like
            // an absent field.
            if (decoder.failed()) return std::nullopt;
            return result;
        });
    return classes;
}

std::optional<foundation::Bytes> MVNPropertyChangeValue::archivedData(const std::vector<MVNPropertyChangeValuePtr>& values,
                                                                      foundation::Error* error) {
    // The archiver receives bare pointers, so the values have to stay alive and unchanged until it
    // returns. The order of the list is the order of the archive's root objects.
    std::vector<const foundation::KeyedArchivable*> objects;
    objects.reserve(values.size());
    for (const auto& value : values) objects.push_back(value.get());
    return foundation::KeyedArchiver::archivedDataWithRootObjects(objects, error);
}

namespace {

// `each(i)` for every i below `count` on up to four threads, one for every `perThread` items; each thread takes
// runs of `chunk` neighbours, so results written side by side seldom share a cache line.
template <class Each>
void inParallel(size_t count, size_t chunk, size_t perThread, const Each& each) {
    // Threads claim runs by raising this counter. The last claims push it past `count`, which just
    // ends their loops. `each` must not throw: an exception leaving a helper thread would end the
    // process.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t start; (start = next.fetch_add(chunk)) < count;)
            for (size_t i = start; i < std::min(start + chunk, count); ++i) each(i);
    };
    // The number includes the calling thread. 1000 items at 512 per thread round up to 2, so one
    // helper is started. The inner maximum covers hardware_concurrency() returning 0 when it
    // cannot tell.
    const size_t threads =
        std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()), (count + perThread - 1) / perThread});
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers only take longer.
    }
    // The caller works too, so all items are done even if no helper could be started. Joining
    // afterwards is what makes the results complete, and visible to the caller, on return.
    work();
    for (auto& helper : helpers) helper.join();
}

}  // namespace

std::vector<std::optional<foundation::Bytes>> MVNPropertyChangeValue::archivedDataOfEach(
    const std::vector<std::vector<MVNPropertyChangeValuePtr>>& lists) {
    // The consumer runs on the calling thread, so filling the vector needs no lock. An entry
    // without a value marks a list that could not be archived.
    std::vector<std::optional<foundation::Bytes>> archives(lists.size());
    archivedDataOfEachInOrder(lists, [&](size_t i, std::optional<foundation::Bytes> archive) { archives[i] = std::move(archive); });
    return archives;
}

void MVNPropertyChangeValue::archivedDataOfEachInOrder(
    const std::vector<std::vector<MVNPropertyChangeValuePtr>>& lists,
    const std::function<void(size_t, std::optional<foundation::Bytes>)>& consume) {
    // Helpers make archives ahead while the calling thread hands them to `consume` strictly by
    // index. Whenever the next one is not claimed yet, the caller makes archives itself, so the
    // work also completes without helpers.
    const size_t count = lists.size();
    constexpr size_t kChunk = 8;
    // Below 256 lists the caller works alone. 600 lists on 8 cores give the smallest of 3, 7 and
    // 2, so two helpers; a single core gives none.
    const size_t helperCount =
        count < 256 ? 0 : std::min<size_t>({3, std::max(1u, std::thread::hardware_concurrency()) - 1, count / 256});
    std::vector<std::optional<foundation::Bytes>> archives(count);
    // One flag per list guards its slot in `archives`. The thread that made the archive sets the
    // flag with release order and the consumer reads it with acquire order, so the finished bytes
    // are visible once the flag is seen.
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[count]);
    // Relaxed order is enough, as no helper exists yet; starting a thread makes these writes
    // visible to it.
    for (size_t i = 0; i < count; ++i) ready[i].store(false, std::memory_order_relaxed);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    // Claims run in increasing order, so an item not yet ready is either being made or not claimed yet.
    auto claim = [&]() -> bool {
        const size_t start = next.fetch_add(kChunk);
        if (start >= count) return false;
        // Leaving early on `stop` can strand claimed items that are not ready. That is harmless
        // because `stop` is set only once the caller has finished or given up consuming, and
        // nobody waits for them any more.
        for (size_t i = start; i < std::min(start + kChunk, count) && !stop.load(std::memory_order_relaxed); ++i) {
            archives[i] = archivedData(lists[i]);
            // The flag must be set after the archive is in its slot and before the wake-up, or the
            // consumer could read an unfinished slot or go back to sleep.
            ready[i].store(true, std::memory_order_release);
            ready[i].notify_one();
        }
        return true;
    };
    std::vector<std::thread> helpers;
    // Helpers finish the list they are on and then leave. They use this function's local variables
    // by reference, so each way out has to pass through here first.
    auto joinAll = [&] {
        stop = true;
        for (auto& helper : helpers) helper.join();
        helpers.clear();
    };
    try {
        for (size_t t = 0; t < helperCount; ++t)
            helpers.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed) && claim()) {
                }
            });
    } catch (const std::system_error&) {
        // Fewer helpers only take longer.
    }
    try {
        for (size_t i = 0; i < count; ++i) {
            while (!ready[i].load(std::memory_order_acquire)) {
                // If the counter has not passed i, nobody has claimed that item, and waiting for
                // it could last forever, so the caller takes a run itself. A helper may claim i in
                // between; the caller then makes a later run and the loop tests again. Without
                // helpers the caller makes items 0 to 7, consumes them, then makes 8 to 15.
                if (next.load() <= i) claim();
                else ready[i].wait(false, std::memory_order_acquire);
            }
            // The list goes to its consumer only once its archive is made: nothing else reads it then.
            consume(i, std::move(archives[i]));
        }
    } catch (...) {
        // Reached when `consume` or the archiving on this thread throws. Destroying a thread that
        // has not been joined would end the process, so the helpers are joined before the
        // exception goes on.
        joinAll();
        throw;
    }
    joinAll();
}

namespace {

using ListView = foundation::BinaryPropertyListView;
// Stands for an absent field or a reference that leads nowhere, as distinct from 0, which as a
// table index means nil.
constexpr uint64_t kNoObject = UINT64_MAX;

// The keys the reading looks for.
enum Name : int8_t {
    ArchiverKey, VersionKey, TopKey, ObjectsKey, RootKey, ClassKey, ItemsKey, ValueKey, PropertyNameKey, TypeKey,
    FilenameKey, ValueFieldKey, RelatedKey, AddedKey, RemovedKey, MovedKey, NameCount
};
// Must stay in the order of the enum above: nameOf returns the position of the matching text as
// the name.
constexpr std::array<std::string_view, NameCount> kNames = {
    "$archiver", "$version", "$top", "$objects", "root", "$class", "$items", "$value", "propertyName", "type",
    "filename", "value", "relatedIdentifier", "addedIdentifiers", "removedIdentifiers", "movedIdentifiersByIndex"};
constexpr int8_t kOtherName = NameCount;
// Means a key not looked at yet, while kOtherName is one that was looked at and matches none of
// the names. Keeping them apart saves comparing the unknown keys again.
constexpr int8_t kUnnamed = -1;

// Gives false for an absent object, so the result of fieldsOf can be tested directly without a
// check for kNoObject first.
bool isText(const ListView& list, uint64_t object, std::string_view expected, std::string& scratch) {
    return object != kNoObject && list.kind(object) == ListView::Kind::String && list.text(object, scratch) == expected;
}

// As the unarchiver tells a stored value that holds a reference.
bool holdsReference(const Value& value) {
    if (const auto* dictionary = value.asDictionary()) {
        // A dictionary counts as a reference itself only if the UID key is its sole key. A larger
        // one is searched item by item, since a reference may sit at any depth.
        if (dictionary->size() == 1)
            if (const Value* index = dictionary->find(foundation::kPropertyListUIDKey); index && index->isInteger()) return true;
        for (const auto& [key, item] : *dictionary)
            if (holdsReference(item)) return true;
    } else if (const auto* items = value.asArray()) {
        for (const auto& item : *items)
            if (holdsReference(item)) return true;
    }
    return false;
}

// The archive read from the list's bytes into values, without a Value tree of the whole list: the
// unarchiver's walk of it, for the one class it holds. It answers only where that walk would give these same
// values; anything it does not take as read there (a damaged archive among them) is declined, and the caller
// reads the archive the general way, which then gives the verdict.
class ArchiveInPlace {
public:
    // Checks the archive from the outside in: the frame, the object table, the root array, then
    // each record. No result means declined, not necessarily damaged, and a single record that
    // cannot be read here declines the whole archive, so no partial list gets out.
    std::optional<std::vector<MVNPropertyChangeValuePtr>> read(const foundation::Bytes& data) {
        if (!list_.open(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) return std::nullopt;
        // Sized by the number of objects in the list, since a key is itself an object. A key
        // string shared by many records is thus compared with the names once.
        names_.assign(list_.objectCount(), kUnnamed);
        const uint64_t top = list_.top();
        if (list_.kind(top) != Kind::Dictionary) return std::nullopt;
        const auto frame = fieldsOf<4>(top, {ArchiverKey, VersionKey, TopKey, ObjectsKey});
        if (!isText(list_, frame[0], foundation::kKeyedArchiverName, scratch_) || !isVersion(frame[1]) ||
            frame[2] == kNoObject || list_.kind(frame[2]) != Kind::Dictionary || frame[3] == kNoObject ||
            list_.kind(frame[3]) != Kind::Array)
            return std::nullopt;
        objects_ = frame[3];
        objectCount_ = list_.count(objects_);
        // Entry 0 has to be the null marker, because the rest of the reader takes index 0 as nil
        // without looking at the entry.
        if (objectCount_ == 0 || !isText(list_, list_.item(objects_, 0), "$null", scratch_)) return std::nullopt;
        const uint64_t root = fieldsOf<1>(frame[2], {RootKey})[0];
        const uint64_t rootEntry = entry(root);
        if (rootEntry == kNoObject || rootEntry == 0) return std::nullopt;
        const auto array = fieldsOf<2>(rootEntry, {ClassKey, ItemsKey});
        if (!isText(list_, array[0], "$array", scratch_) || array[1] == kNoObject || list_.kind(array[1]) != Kind::Array)
            return std::nullopt;
        const uint64_t count = list_.count(array[1]);
        std::vector<MVNPropertyChangeValuePtr> values;
        values.reserve(count);
        std::vector<std::pair<uint64_t, MVNPropertyChangeValuePtr>> decoded;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t reference = list_.item(array[1], i);
            const uint64_t index = entryIndex(reference);
            // A nil element is declined along with a broken reference, so the list returned has no
            // null pointers.
            if (index == kNoObject || index == 0) return std::nullopt;
            // An entry named twice is one shared value, as the unarchiver decodes it once.
            auto known = std::find_if(decoded.begin(), decoded.end(), [&](const auto& d) { return d.first == index; });
            if (known != decoded.end()) {
                values.push_back(known->second);
                continue;
            }
            const uint64_t object = entry(reference);
            auto value = object == kNoObject ? nullptr : decodeValueEntry(object);
            if (!value) return std::nullopt;
            decoded.emplace_back(index, value);
            values.push_back(std::move(value));
        }
        return values;
    }

private:
    using Kind = ListView::Kind;

    bool isVersion(uint64_t object) const {
        if (object == kNoObject) return false;
        if (list_.kind(object) == Kind::Integer) return list_.integer(object) == foundation::kKeyedArchiveVersion;
        return list_.kind(object) == Kind::Real && list_.real(object) == static_cast<double>(foundation::kKeyedArchiveVersion);
    }

    // The table index a reference names: 0 for nil; kNoObject when it is no UID or leads outside the table.
    uint64_t entryIndex(uint64_t reference) const {
        // The bound is checked before the table is touched, so an index as large as the table or
        // larger is turned away instead of being read.
        if (reference == kNoObject || list_.kind(reference) != Kind::UID) return kNoObject;
        const uint64_t index = list_.uid(reference);
        return index < objectCount_ ? index : kNoObject;
    }

    // The entry a reference names (a dictionary; its caller checks its class name), 0 for nil, kNoObject
    // otherwise.
    uint64_t entry(uint64_t reference) const {
        const uint64_t index = entryIndex(reference);
        if (index == kNoObject || index == 0) return index;
        const uint64_t object = list_.item(objects_, index);
        return list_.kind(object) == Kind::Dictionary ? object : kNoObject;
    }

    int8_t nameOf(uint64_t key) {
        int8_t& name = names_[key];
        if (name == kUnnamed) {
            const std::string_view text = list_.text(key, scratch_);
            name = kOtherName;
            for (int8_t k = 0; k < NameCount; ++k)
                if (text == kNames[static_cast<size_t>(k)]) {
                    name = k;
                    break;
                }
        }
        return name;
    }

    // The objects under the keys of a dictionary; of equal keys the last, as a Dictionary read from the list
    // keeps.
    template <size_t N>
    std::array<uint64_t, N> fieldsOf(uint64_t dictionary, const std::array<Name, N>& wanted) {
        // The results stand in the order of `wanted`, and callers pick them by position: in
        // decodeValueEntry fields[3] is the file name because FilenameKey is fourth in its list.
        // Reordering the wanted names means renumbering their uses.
        std::array<uint64_t, N> found;
        found.fill(kNoObject);
        const uint64_t count = list_.count(dictionary);
        for (uint64_t i = 0; i < count; ++i) {
            const int8_t name = nameOf(list_.key(dictionary, i));
            for (size_t k = 0; k < N; ++k)
                if (name == wanted[k]) {
                    found[k] = list_.value(dictionary, i);
                    break;
                }
        }
        return found;
    }

    // What the "$value" entry a field names holds, kNoObject for an absent or nil field; false when the field
    // names anything else.
    bool storedValue(uint64_t field, uint64_t& content) {
        // Reset first, because decodeValueEntry passes the same variable twice and an absent field
        // must not show the content of the one before. A true result with kNoObject tells the
        // caller to leave its field unset.
        content = kNoObject;
        if (field == kNoObject) return true;
        const uint64_t object = entry(field);
        if (object == kNoObject) return false;
        if (object == 0) return true;
        const auto stored = fieldsOf<2>(object, {ClassKey, ValueKey});
        if (!isText(list_, stored[0], "$value", scratch_) || stored[1] == kNoObject) return false;
        content = stored[1];
        return true;
    }

    bool storedString(uint64_t field, std::optional<std::string>& out) {
        uint64_t content = kNoObject;
        if (!storedValue(field, content)) return false;
        if (content == kNoObject) return true;
        if (list_.kind(content) != Kind::String) return false;
        out = list_.string(content);
        return true;
    }

    bool storedIdentifiers(uint64_t field, std::optional<MVNIdentifierSet>& out) {
        uint64_t content = kNoObject;
        if (!storedValue(field, content)) return false;
        if (content == kNoObject) return true;
        if (list_.kind(content) != Kind::Array) return false;
        const uint64_t count = list_.count(content);
        MVNIdentifierSet set;
        set.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t item = list_.item(content, i);
            if (list_.kind(item) != Kind::String) return false;
            // Drops duplicates just as decodedIdentifierSet does, so both ways of reading give the
            // same set in the same order.
            addUnique(set, MVNIdentifier(list_.string(item)));
        }
        out = std::move(set);
        return true;
    }

    // Follows the decoder in archiveClasses field by field. A null result says that the archive
    // should be read the general way, which then also words the error.
    MVNPropertyChangeValuePtr decodeValueEntry(uint64_t object) {
        const auto fields = fieldsOf<9>(object, {ClassKey, PropertyNameKey, TypeKey, FilenameKey, ValueFieldKey, RelatedKey,
                                                 AddedKey, RemovedKey, MovedKey});
        if (!isText(list_, fields[0], "MVNPropertyChangeValue", scratch_)) return nullptr;
        auto result = std::make_shared<MVNPropertyChangeValue>();
        std::optional<std::string> name;
        if (!storedString(fields[1], name) || !name) return nullptr;
        result->propertyName = std::move(*name);
        // The type sits in the record's own entry as an integer, while the other fields read below
        // lead through a reference to a stored value.
        if (fields[2] != kNoObject) {
            if (list_.kind(fields[2]) != Kind::Integer) return nullptr;
            result->type = list_.integer(fields[2]);
            if (result->type < MVNPropertyChangeValue::Attribute || result->type > MVNPropertyChangeValue::OrderedToMany)
                return nullptr;
        }
        if (!storedString(fields[3], result->filename)) return nullptr;
        uint64_t content = kNoObject;
        if (!storedValue(fields[4], content)) return nullptr;
        if (content != kNoObject) {
            result->value = list_.value(content);
            // A reference inside the content would be followed by the general unarchiver but would
            // stay a raw dictionary here, so such an archive is declined.
            if (holdsReference(result->value)) return nullptr;
        }
        std::optional<std::string> related;
        if (!storedString(fields[5], related)) return nullptr;
        if (related) result->relatedIdentifier = MVNIdentifier(std::move(*related));
        if (!storedIdentifiers(fields[6], result->addedIdentifiers) || !storedIdentifiers(fields[7], result->removedIdentifiers))
            return nullptr;
        if (!storedValue(fields[8], content)) return nullptr;
        if (content != kNoObject) {
            if (list_.kind(content) != Kind::Dictionary) return nullptr;
            std::map<int64_t, MVNIdentifier> byIndex;
            const uint64_t count = list_.count(content);
            for (uint64_t i = 0; i < count; ++i) {
                // Positions go through the same strict parser as in the general reader, so a key
                // such as "01" is refused by both.
                auto position = decimalPosition(list_.text(list_.key(content, i), scratch_));
                const uint64_t identifier = list_.value(content, i);
                if (!position || list_.kind(identifier) != Kind::String) return nullptr;
                byIndex[*position] = MVNIdentifier(list_.string(identifier));
            }
            result->movedIdentifiersByIndex = std::move(byIndex);
        }
        return result;
    }

    ListView list_;
    std::string scratch_;
    // By object: which of the names a key is, once looked at.
    std::vector<int8_t> names_;
    uint64_t objects_ = 0;
    uint64_t objectCount_ = 0;
};

}  // namespace

std::optional<std::vector<MVNPropertyChangeValuePtr>> MVNPropertyChangeValue::valuesFromArchivedData(
    const foundation::Bytes& data, foundation::Error* error) {
    // Nearly every archive is read in place; building the list's whole Value tree and walking it cost several
    // times the values themselves in a merge, which decodes every change it applies.
    if (auto values = valuesReadInPlace(data)) return values;
    // Reached whenever the in-place reader declined, so `error` is filled by the general reader
    // alone. A damaged archive is read twice, which costs time only in that rare case.
    return valuesFromArchivedDataThroughValueTree(data, error);
}

std::vector<std::optional<std::vector<MVNPropertyChangeValuePtr>>> MVNPropertyChangeValue::valuesFromArchivedDataOfEach(
    const std::vector<const foundation::Bytes*>& archives, std::vector<foundation::Error>* errors) {
    std::vector<std::optional<std::vector<MVNPropertyChangeValuePtr>>> values(archives.size());
    // Both vectors get their full size before any thread starts, so each thread writes to its own
    // slots and nothing is moved while others write. 1300 archives use up to three threads, each
    // taking 64 at a time.
    if (errors) errors->assign(archives.size(), foundation::Error());
    // A merge decodes every change it applies before applying any: its largest single cost on one thread.
    inParallel(archives.size(), 64, 512, [&](size_t i) {
        // Off the caller's thread nothing may escape: what would have been thrown fails that archive.
        try {
            values[i] = valuesFromArchivedData(*archives[i], errors ? &(*errors)[i] : nullptr);
        } catch (const std::exception& exception) {
            // A result that may have been stored before the exception is cleared, so a failed
            // archive has no values and, if errors were asked for, one error at its index.
            values[i].reset();
            if (errors) (*errors)[i] = MVNError(MVNErrorCodeGeneric, exception.what());
        }
    });
    return values;
}

std::optional<std::vector<MVNPropertyChangeValuePtr>> MVNPropertyChangeValue::valuesReadInPlace(const foundation::Bytes& data) {
    // A fresh reader for every call, because its name cache and table position belong to a single
    // archive. This also lets several threads read archives at the same time.
    return ArchiveInPlace().read(data);
}

std::optional<std::vector<MVNPropertyChangeValuePtr>> MVNPropertyChangeValue::valuesFromArchivedDataThroughValueTree(
    const foundation::Bytes& data, foundation::Error* error) {
    // Built once, on first use. The language guards the initialisation of a local static, which
    // matters because valuesFromArchivedDataOfEach gets here from several threads.
    static const foundation::KeyedClassSet classes = archiveClasses();
    return foundation::KeyedUnarchiver::unarchivedObjects<MVNPropertyChangeValuePtr>(data, classes, error);
}

// Meant for logs. An unset field prints as (null) and an empty set as {}, so the two can be told
// apart, while the count of related IDs is 0 for both. Of the value just the type is shown, which
// keeps large or private content out of the text.
std::string MVNPropertyChangeValue::description() const {
    auto identifiers = [](const std::optional<MVNIdentifierSet>& set) {
        if (!set) return std::string("(null)");
        std::string out = "{";
        // Cutting the first character removes the kind digit of sortKey: "2abc" prints as abc, and
        // the null marker prints as nothing.
        for (const auto& identifier : *set) out += identifier.sortKey().substr(1) + " ";
        return out + "}";
    };
    std::string moved = "(null)";
    if (movedIdentifiersByIndex) {
        moved = "{";
        for (const auto& [position, identifier] : *movedIdentifiersByIndex)
            moved += std::to_string(position) + ": " + identifier.sortKey().substr(1) + " ";
        moved += "}";
    }
    return "Name: " + propertyName + ", Type: " + std::to_string(type) + ", Object ID: " +
           (objectID ? objectID.URIRepresentation() : "(null)") + ", Value: " +
           foundation::valueTypeName(value.type()) + ", Filename: " + filename.value_or("(null)") +
           ", Related: " + (relatedIdentifier ? relatedIdentifier->sortKey().substr(1) : "(null)") +
           ", Added: " + identifiers(addedIdentifiers) + ", Removed: " + identifiers(removedIdentifiers) +
           ", Moved: " + moved + ", Related IDs: " + std::to_string(relatedObjectIDs ? relatedObjectIDs->size() : 0);
}
