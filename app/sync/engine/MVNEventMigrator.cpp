/*
 * Carries sync events between the event store and stand-alone event files, in both directions. On
 * the way out, an event and the objects it reaches become rows written straight to a binary file,
 * or copies saved through a file context for another store type. On the way in, each file is
 * opened in its own context, checked against its name when the caller gives one, copied into the
 * event store's context and saved in batches. The asynchronous entry points do their work in a
 * block of that context and report on the event store's main queue. Copies stay unsaved until the
 * import loop saves them, so a failing file can be taken back whole.
 */
#include "app/sync/engine/MVNEventMigrator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/BinaryStore.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"

using foundation::Error;
using foundation::Value;

namespace {

// An absent key means false, and so does a value outside the four spellings compared below. Letter
// case is ignored but spaces are not trimmed: "YES" counts as true, while "on" or " true" does
// not.
bool isTrue(const std::map<std::string, std::string>& userInfo) {
    auto it = userInfo.find(kMVNExcludeFromMigrationKey);
    if (it == userInfo.end()) return false;
    std::string v = it->second;
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "yes" || v == "true" || v == "1" || v == "y";
}

bool copiesAttribute(const data::AttributeDescription& attribute) {
    return !attribute.transient && !isTrue(attribute.userInfo);
}
// A relationship that is not followed only stops the walk from this side. The link can still
// appear in the copy when its inverse is followed, so excluding a link altogether takes the mark
// on both sides.
bool followsRelationship(const data::RelationshipDescription& relationship) {
    return !relationship.transient && !isTrue(relationship.userInfo);
}

// Keeps the order of the fetch and drops whatever does not cast to an event, so the count that
// refusalOf checks is a count of real events.
std::vector<MVNEventPtr> allEvents(const std::vector<data::ObjectPtr>& objects) {
    std::vector<MVNEventPtr> out;
    for (const auto& object : objects)
        if (auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object)) out.push_back(std::move(event));
    return out;
}

Error genericError(const std::string& description) { return MVNError(MVNErrorCodeGeneric, description); }

// The object copy with one map per file: each object is copied once, and the pair is recorded before its
// relationships are followed, so cycles end.
// Why another device's file cannot be taken, found while copying it.
struct Refusal {
    // Worded as the end of a sentence, since copyFile puts it after "Refused event file <name>: ".
    // Start it in lower case.
    std::string reason;
};

// Copies by walking relationships depth first. The map gives a second visit the first visit's
// copy, and the list of inserted objects lets a failed file be undone. Objects given through seed
// are in the map but not in that list.
class ObjectCopier {
public:
    explicit ObjectCopier(data::Context& destination) : destination_(destination) {}

    // For another device's file: every object reached must be one the file holds, and no event but `event`.
    void verifySourcesAgainst(const data::ObjectPtr& event) {
        // Call this before the first insert of a checked file: copyFile also inserts global
        // identifiers through insertCopyOfAttributes, and verifying_ must be set by then for their
        // attribute types to be checked. onlyEvent_ switches on the further checks made in copy.
        onlyEvent_ = event;
        verifying_ = true;
    }

    // Pairs a source with an object that stands for it already. copy then returns that object at
    // once, without setting its attributes or following the source's relationships.
    void seed(const data::ObjectPtr& source, const data::ObjectPtr& copy) { map_[source.get()] = copy; }
    const data::ManagedObject* copyOf(const data::ManagedObject* source) const {
        auto it = map_.find(source);
        return it == map_.end() ? nullptr : it->second.get();
    }
    const std::vector<data::ObjectPtr>& inserted() const { return inserted_; }

    data::ObjectPtr insertCopyOfAttributes(const data::ObjectPtr& source) {
        data::ObjectPtr copy;
        {
            // Every attribute is set below, the identifiers among them.
            MVNInsertingCopies copying;
            copy = destination_.insertNewObject(source->entity()->name());
        }
        if (!copy) throw MVNException("Could not insert an object of " + source->entity()->name());
        // Listed before its attributes are filled in, because a refusal can be thrown from the
        // loop below and discard must then find this half-made copy too.
        inserted_.push_back(copy);
        for (const auto* attribute : source->entity()->attributes()) {
            if (!copiesAttribute(*attribute)) continue;
            Value value = source->valueForKey(attribute->name);
            if (verifying_ && !holdsKindOf(value, attribute->type))
                throw Refusal{"its " + source->entity()->name() + "." + attribute->name + " is not of its type"};
            copy->setValueForKey(attribute->name, std::move(value));
        }
        return copy;
    }

    // Another device's file may hold any kind of value under any attribute.
    static bool holdsKindOf(const Value& value, data::AttributeType type) {
        using T = data::AttributeType;
        // The match is strict, with no conversion between kinds: an integer 1 under a Boolean or
        // Double attribute is refused, and 40000 passes for Integer32 but not for Integer16, which
        // ends at 32767. Null passes for every type; whether the attribute is optional is not
        // asked here.
        switch (value.type()) {
            case Value::Type::Null: return true;
            case Value::Type::String: return type == T::String;
            case Value::Type::Integer: {
                // Within the attribute's width: a wider number would read back cut (a type of 2^63 + 200 as 200).
                const int64_t n = value.integerOr(0);
                if (type == T::Integer16) return n >= INT16_MIN && n <= INT16_MAX;
                if (type == T::Integer32) return n >= INT32_MIN && n <= INT32_MAX;
                return type == T::Integer64;
            }
            case Value::Type::Double: return type == T::Double;
            case Value::Type::Bool: return type == T::Boolean;
            case Value::Type::Date: return type == T::Date;
            case Value::Type::Data: return type == T::Binary || type == T::Transformable;
            default: return false;
        }
    }

    // Take an event A whose change B points back at A. Copying A records its copy, then reaches B,
    // and B's link back finds A's unfinished copy in the map instead of starting again. The
    // recursion goes as deep as the longest chain of objects not yet copied.
    data::ObjectPtr copy(const data::ObjectPtr& source) {
        if (!source) return nullptr;
        if (auto it = map_.find(source.get()); it != map_.end()) return it->second;
        if (onlyEvent_) {
            foundation::Error missing;
            // A link can name a row that the file does not contain. Asking for the object by its
            // ID shows this before a copy is made of something with no data behind it.
            if (!source->managedObjectContext() ||
                !source->managedObjectContext()->existingObjectWithID(source->objectID(), &missing))
                throw Refusal{"it names a " + source->entity()->name() + " it does not hold"};
            if (source->entity()->name() == "MVNStoreModificationEvent" && source != onlyEvent_)
                throw Refusal{"it reaches a second event"};
        }
        auto copy = insertCopyOfAttributes(source);
        map_[source.get()] = copy;
        for (const auto* relationship : source->entity()->relationships()) {
            if (!followsRelationship(*relationship)) continue;
            if (relationship->toMany) {
                std::vector<data::ObjectPtr> members;
                for (const auto& member : source->objectsForKey(relationship->name)) members.push_back(this->copy(member));
                copy->setObjectsForKey(relationship->name, members);
            } else {
                copy->setObjectForKey(relationship->name, this->copy(source->objectForKey(relationship->name)));
            }
        }
        return copy;
    }

    // Drops every copy made: nothing of a failed file reaches a later save.
    void discard() {
        // Goes from the newest copy to the oldest and passes over those already deleted or no
        // longer in a context. Seeded objects are not in this list, so global identifiers the
        // event store held before stay.
        for (auto it = inserted_.rbegin(); it != inserted_.rend(); ++it)
            if (!(*it)->isDeleted() && (*it)->managedObjectContext()) destination_.deleteObject(*it);
        inserted_.clear();
        map_.clear();
    }

private:
    data::Context& destination_;
    data::ObjectPtr onlyEvent_;
    bool verifying_ = false;
    // Keyed by the address of the source, which the map does not keep alive. The sources must
    // therefore outlive the copying, or a new object at a reused address would be taken for one
    // already copied.
    std::unordered_map<const data::ManagedObject*, data::ObjectPtr> map_;
    std::vector<data::ObjectPtr> inserted_;
};

// The members of one to-many of many saved objects, keyed by owner and relationship.
using PreloadedMembers =
    std::map<std::pair<const data::ManagedObject*, const data::RelationshipDescription*>, std::vector<data::ObjectPtr>>;

// Reads the members of one to-many of many saved objects in one fetch, rather than one read each as the
// copy would. Objects with changes of their own, and every object when a member has changes, are left to
// the copy: only there can the context's members differ from the store's.
void preloadMembers(const std::vector<data::ObjectPtr>& owners, const std::string& relationshipName,
                    PreloadedMembers& preloaded) {
    // The single fetch finds members through their inverse, so it only works where that inverse is
    // a to-one naming the owner. Each early return just leaves the owners out of the preloaded
    // map, and fill then reads their members one by one. A failure here costs time, not
    // correctness.
    if (owners.empty() || !owners.front()->managedObjectContext()) return;
    const auto* relationship = owners.front()->entity()->relationshipNamed(relationshipName);
    if (!relationship || !relationship->toMany || relationship->ordered || !relationship->inverse ||
        relationship->inverse->toMany || !relationship->destination)
        return;
    std::vector<data::ObjectPtr> saved;
    // Only owners of the first owner's entity are taken, since the relationship description, which
    // is part of the map's key, was looked up on that entity.
    for (const auto& owner : owners)
        if (owner->entity() == owners.front()->entity() && !owner->isInserted() && !owner->hasChanges())
            saved.push_back(owner);
    if (saved.empty()) return;
    data::FetchRequest request(relationship->destination->name());
    request.includesPendingChanges = false;
    request.predicate = data::Predicate::parse(relationship->inverse->name + " IN %@", {data::PredicateArgument(saved)});
    foundation::Error error;
    auto members = owners.front()->managedObjectContext()->executeFetchRequest(request, &error);
    if (!error.domain.empty()) return;
    std::unordered_map<const data::ManagedObject*, std::vector<data::ObjectPtr>> found;
    // Gives each saved owner an entry even if no member turns up. An owner without members is then
    // known to have an empty list, and fill does not ask the store about it again.
    for (const auto& owner : saved) found[owner.get()];
    for (const auto& member : members) {
        // Nothing has been put in the preloaded map yet at this point, so giving up here, or below
        // on a member whose owner is not among those asked for, leaves no partial lists behind.
        if (member->hasChanges()) return;
        auto owner = member->objectForKey(relationship->inverse->name);
        auto it = owner ? found.find(owner.get()) : found.end();
        if (it == found.end()) return;
        it->second.push_back(member);
    }
    // In the store's order of a to-many that is not ordered.
    for (auto& [owner, list] : found) {
        std::sort(list.begin(), list.end(), [](const data::ObjectPtr& a, const data::ObjectPtr& b) {
            return a->objectID().primaryKey() < b->objectID().primaryKey();
        });
        preloaded[{owner, relationship}] = std::move(list);
    }
}

// The rows of an event file, made straight from the objects the events reach (each once, keyed in the order
// reached): the attributes the rules copy (the others at their defaults), the followed relationships naming
// the copies, and a relationship not followed holding what its followed inverse says, as a context copying
// the objects would keep both sides in step.
class EventFileRows {
public:
    using Row = data::BinaryStore::Row;

    // Works through a queue instead of recursing: visit gives an object its key and an empty row,
    // and fill sets the row's contents and may queue more objects. Links can thus name a row
    // before it is filled. A later call goes on with the same keys and copies.
    void add(const data::ObjectPtr& source) {
        visit(source);
        while (next_ < pending_.size()) {
            // Taken by value on purpose: fill calls visit, which appends to pending_ and may move
            // its elements, so a reference into the vector could dangle halfway through.
            const auto item = pending_[next_++];
            fill(item);
        }
    }
    // To be filled before the first add. An owner and relationship found here are not read from
    // the context again.
    PreloadedMembers preloaded;
    std::map<std::string, data::BinaryStore::Table> tables;

private:
    // The row pointer is kept while other rows are added, so the table's rows must stay in a
    // container that does not move its elements. A null row marks the copy of a null source.
    struct Copy {
        data::ObjectID id;
        Row* row = nullptr;
    };
    struct Pending {
        data::ObjectPtr source;
        Copy copy;
    };

    Copy visit(const data::ObjectPtr& source) {
        if (!source) return {};
        if (auto it = copies_.find(source.get()); it != copies_.end()) return it->second;
        const auto* entity = source->entity();
        // Entities with a common root share one table and one run of keys. If two of them are
        // reached in turn when lastKey is 4, they get 5 and 6, so a key names one row within the
        // whole table.
        auto& table = tables[entity->rootEntity()->name()];
        const int64_t key = ++table.lastKey;
        // Keys only rise, so the end is the right place for each new row and the hint spares a
        // search.
        Row& row = table.rows.emplace_hint(table.rows.end(), key, Row{})->second;
        row.entity = entity;
        row.version = 1;
        // Each list is sized for the whole entity up front, because fill and linkInverse write by
        // index, in the order of the entity's own attribute and relationship lists.
        row.attributes.resize(entity->attributes().size());
        row.toOne.resize(entity->relationships().size());
        row.toMany.resize(entity->relationships().size());
        Copy copy{data::ObjectID::permanent(entity, store_, key), &row};
        copies_.emplace(source.get(), copy);
        pending_.push_back({source, copy});
        return copy;
    }

    // The rules of one entity, read once: a copy of thousands of objects asks them for every property.
    struct Rules {
        std::vector<bool> copies;   // by attribute index
        std::vector<bool> follows;  // by relationship index
    };
    // The returned reference stays good while rules for other entities are added, as growing an
    // unordered_map does not move its elements. fill depends on this: it holds one entity's rules
    // while linkInverse asks for another's.
    const Rules& rulesOf(const data::EntityDescription* entity) {
        auto [it, made] = rules_.try_emplace(entity);
        if (made) {
            for (const auto* attribute : entity->attributes()) it->second.copies.push_back(copiesAttribute(*attribute));
            for (const auto* relationship : entity->relationships()) it->second.follows.push_back(followsRelationship(*relationship));
        }
        return it->second;
    }

    void fill(const Pending& item) {
        const auto* entity = item.source->entity();
        const Rules& rules = rulesOf(entity);
        const auto& attributes = entity->attributes();
        for (size_t a = 0; a < attributes.size(); ++a) {
            // A transient attribute leaves its slot as the resize made it. An attribute left out
            // by its user info gets the model's default instead, so the row still has a value
            // where the model provides one.
            if (attributes[a]->transient) continue;
            item.copy.row->attributes[a] =
                rules.copies[a] ? item.source->valueForKey(attributes[a]->name) : attributes[a]->defaultValue;
        }
        const auto& relationships = entity->relationships();
        for (size_t r = 0; r < relationships.size(); ++r) {
            const auto* relationship = relationships[r];
            // The slot is not cleared here. linkInverse may have written to it already, if an
            // object linking to this one was filled earlier.
            if (!rules.follows[r]) continue;
            if (relationship->toMany) {
                auto known = preloaded.find({item.source.get(), relationship});
                const auto members = known != preloaded.end() ? known->second : item.source->objectsForKey(relationship->name);
                auto& list = item.copy.row->toMany[r];
                list.reserve(members.size());
                for (const auto& member : members) {
                    const Copy target = visit(member);
                    list.push_back(target.id);
                    linkInverse(*relationship, item.copy.id, target);
                }
            } else if (const Copy target = visit(item.source->objectForKey(relationship->name)); target.row) {
                // A to-one without a target leaves its slot untouched, as visit returns a null row
                // for a null object.
                item.copy.row->toOne[r] = target.id;
                linkInverse(*relationship, item.copy.id, target);
            }
        }
    }

    // The side a context fills in for a relationship the rules do not follow.
    void linkInverse(const data::RelationshipDescription& relationship, const data::ObjectID& owner, const Copy& target) {
        // An inverse that is followed is skipped below, since fill sets it from the target's own
        // side and writing it here as well would list a to-many member twice.
        const auto* inverse = relationship.inverse;
        if (!inverse) return;
        const int index = target.row->entity->propertyIndex(inverse->name);
        if (index < 0) return;
        // Property indexes count the attributes first and the relationships after them. With 5
        // attributes, property 7 is relationship slot 2.
        const size_t slot = static_cast<size_t>(index) - target.row->entity->attributes().size();
        if (rulesOf(target.row->entity).follows[slot]) return;
        // A to-many gains one owner per link, in the order the owners are filled. A to-one keeps
        // the last owner written.
        if (inverse->toMany) target.row->toMany[slot].push_back(owner);
        else target.row->toOne[slot] = owner;
    }

    // The file's store is named in its own header; the IDs here only carry entity and key.
    std::shared_ptr<const std::string> store_ = std::make_shared<const std::string>();
    std::unordered_map<const data::ManagedObject*, Copy> copies_;
    std::vector<Pending> pending_;
    // The first entry of pending_ not yet filled. It is kept between calls of add, so rows
    // finished for one event are not filled again for the next.
    size_t next_ = 0;
    std::unordered_map<const data::EntityDescription*, Rules> rules_;
};

// The order is part of the key. The saved, unsaved and per-file lookups compare strings built from
// this same list, so they have to change together.
const std::vector<std::string> kIdentifierKeys{"nameOfEntity", "globalIdentifier"};

// With the names above, an identifier "42" of entity "Note" gives "Note__42__". A value that is
// null or not text is written as "(null)", so such objects still get a key and can match one
// another.
std::string keyOf(const data::ObjectPtr& object, const std::vector<std::string>& attributes) {
    std::string key;
    for (const auto& name : attributes) {
        Value value = object->valueForKey(name);
        const std::string* text = value.asString();
        key += (text ? *text : std::string("(null)")) + "__";
    }
    return key;
}

// The coordinator is new for each file and has no store yet; the caller adds one. This keeps the
// file's rows apart from the event store's. The context is confined, so it is to be used only on
// the thread that made it.
std::shared_ptr<data::Context> makeFileContext(const std::shared_ptr<const data::Model>& model) {
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// The folder decides and the file name counts only when the folder is unknown. A file with a
// baseline name in another known folder is still expected to hold a save or merge event.
std::vector<int16_t> typesOfFolder(MVNEventFileFolder folder, bool baselineName) {
    if (folder == MVNEventFileFolder::Baselines || (folder == MVNEventFileFolder::Unknown && baselineName))
        return {MVNStoreModificationEventTypeBaseline};
    return {MVNStoreModificationEventTypeSave, MVNStoreModificationEventTypeMerge};
}

// Why a downloaded file's one event cannot be taken, or nothing. The values of a change in `decoded` were
// checked already (the copy's archive is the same bytes) and are not decoded again; each change whose values
// pass joins `checked` when given.
using ChangeSet = std::unordered_set<const data::ManagedObject*>;
// Gives the first reason found. The event's own numbers are compared before the changes are
// decoded, so a misnamed file is turned down without that work. It runs twice for a checked file:
// on the file's event, and on its copy in the event store's context.
std::optional<std::string> refusalOf(const std::vector<MVNEventPtr>& events, const MVNEventFile& name,
                                     MVNEventFileFolder folder, const ChangeSet* decoded = nullptr,
                                     ChangeSet* checked = nullptr) {
    if (events.size() != 1) return "it holds " + std::to_string(events.size()) + " events";
    auto& event = *events.front();
    auto allowed = typesOfFolder(folder, name.isBaseline());
    if (std::find(allowed.begin(), allowed.end(), event.type()) == allowed.end())
        return "its event has type " + std::to_string(event.type());
    if (event.globalCount() != name.globalCount()) return "its global count is " + std::to_string(event.globalCount());
    if (event.globalCount() > MVNEventMigrator::kMaximumGlobalCount)
        return "its global count " + std::to_string(event.globalCount()) + " is beyond any history";
    auto revision = event.eventRevision();
    if (!revision) return "its event has no revision";
    if (const auto stores = event.revisionSet().persistentStoreIdentifiers().size(); stores > MVNEventMigrator::kMaximumStoresPerEvent)
        return "it names " + std::to_string(stores) + " stores";
    auto store = revision->persistentStoreIdentifier();
    if (event.type() == MVNStoreModificationEventTypeBaseline) {
        if (event.uniqueIdentifier() != name.uniqueIdentifier().value_or("")) return "its identifier differs";
        // A search from the end limited to position 0 is a starts-with test: prefix "3F2A" accepts
        // a store "3F2A-77" but not "A3F2A". A name without a prefix leaves the store unchecked.
        if (name.persistentStorePrefix() && (!store || store->rfind(*name.persistentStorePrefix(), 0) != 0))
            return "its store differs";
    } else {
        // Save and merge files name the whole store identifier and the revision, so both must be
        // equal, not merely begin alike.
        if (store != name.persistentStoreIdentifier()) return "its store differs";
        if (revision->revisionNumber() != name.revisionNumber())
            return "its revision is " + std::to_string(revision->revisionNumber());
    }
    for (const auto& change : event.objectChanges()) {
        if (!decoded || !decoded->count(change.get())) {
            Error decodeError;
            auto values = change->propertyChangeValues(&decodeError);
            if (!values) return "a change does not decode: " + decodeError.localizedDescription();
            for (const auto& value : *values)
                if (value && value->filename && !MVNIsValidDataFileName(*value->filename))
                    return "a change names the data file \"" + *value->filename + "\"";
            if (checked) checked->insert(change.get());
        }
        // Done even for changes whose values were decoded before. These records hang on
        // relationships, which can differ between the file and its copy, whereas the archive's
        // bytes cannot.
        for (const auto& file : change->dataFiles())
            if (!file->filename() || !MVNIsValidDataFileName(*file->filename()))
                return "a data-file record names \"" + file->filename().value_or("") + "\"";
    }
    return std::nullopt;
}

}  // namespace

// Keeps only a hash and a primary key per row, so a long history needs neither the strings nor the
// objects in memory. anySaved lends its store and entity to rebuild the full ID, so the IDs added
// must belong to one store and one entity.
void MVNEventMigrator::KnownIdentifiers::addSaved(const std::string& key, const data::ObjectID& id) {
    if (!anySaved) anySaved = id;
    saved.emplace(std::hash<std::string>{}(key), id.primaryKey());
}

// Two different keys can share a hash, so each candidate's own key is read and compared before it
// is returned. With nothing saved the loop does not run, and the empty anySaved is not used.
data::ObjectPtr MVNEventMigrator::KnownIdentifiers::findSaved(const std::string& key, data::Context& context) const {
    auto [first, last] = saved.equal_range(std::hash<std::string>{}(key));
    for (auto it = first; it != last; ++it) {
        auto object = context.objectWithID(anySaved.inSameStore(anySaved.entity(), it->second));
        if (object && keyOf(object, kIdentifierKeys) == key) return object;
    }
    return nullptr;
}

MVNEventMigrator::MVNEventMigrator(std::shared_ptr<MVNEventStore> eventStore)
    : storeTypeForNewFiles(data::kBinaryStoreType), eventStore_(std::move(eventStore)) {}

// The completion is queued, not called here, so it does not run inside the caller's block on the
// event context. An empty completion is dropped.
void MVNEventMigrator::complete(Completion completion, std::optional<Error> error) {
    if (!completion) return;
    eventStore_->mainQueue()->async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

void MVNEventMigrator::migrateLocalEventWithRevision(int64_t revisionNumber, const std::string& path,
                                                     const std::vector<int16_t>& allowedTypes, Completion completion) {
    auto context = eventStore_->managedObjectContext();
    if (!context) return complete(std::move(completion), genericError("The event store is not open"));
    // The block holds its own copy of the migrator, so the caller may let go of this one at once.
    // Changing storeTypeForNewFiles after this call does not affect the file being written.
    context->perform([self = std::make_shared<MVNEventMigrator>(*this), context, revisionNumber, path, allowedTypes, completion = std::move(completion)]() mutable {
        // The store can be closed or reopened between queuing the block and running it, so the
        // context is checked again before anything is fetched from it.
        if (!self->eventStore_->isOpenContext(context)) return self->complete(std::move(completion), MVNEventStoreClosedError());
        auto event = MVNStoreModificationEvent::fetchStoreModificationEventWithAllowedTypes(
            allowedTypes, self->eventStore_->persistentStoreIdentifier(), revisionNumber, *context);
        if (!event)
            return self->complete(std::move(completion),
                            genericError("Failed to fetch local event in migrateLocalEventToTemporaryFilesForRevision..."));
        self->migrateStoreModificationEvents({event}, path, std::move(completion));
    });
}

void MVNEventMigrator::migrateLocalBaselineWithUniqueIdentifier(const std::string& uniqueIdentifier, int64_t globalCount,
                                                                const std::string& persistentStorePrefix,
                                                                const std::string& path, Completion completion) {
    auto context = eventStore_->managedObjectContext();
    if (!context) return complete(std::move(completion), genericError("The event store is not open"));
    context->perform([=, self = std::make_shared<MVNEventMigrator>(*this), completion = std::move(completion)]() mutable {
        if (!self->eventStore_->isOpenContext(context)) return self->complete(std::move(completion), MVNEventStoreClosedError());
        auto event = MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(
            uniqueIdentifier, globalCount, persistentStorePrefix, *context);
        // The fetch goes by identifier, global count and store prefix, not by type, so the type is
        // checked here to keep any other event out of a baseline file.
        if (!event || event->type() != MVNStoreModificationEventTypeBaseline)
            return self->complete(std::move(completion),
                            genericError("Failed to fetch local event in migrateLocalBaselineWithUniqueIdentifier..."));
        self->migrateStoreModificationEvents({event}, path, std::move(completion));
    });
}

// Reads the events' objects directly, so it must run on the queue of their context. With readAhead
// the related objects and the data files of all changes are fetched together first; without it the
// rows are the same but are read as they are reached.
std::map<std::string, data::BinaryStore::Table> MVNEventMigrator::eventFileTables(const std::vector<MVNEventPtr>& events,
                                                                                 bool readAhead) {
    EventFileRows rows;
    if (readAhead) {
        MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(events);
        std::vector<data::ObjectPtr> changes;
        for (const auto& event : events)
            for (auto& change : event->objectChanges()) changes.push_back(std::move(change));
        preloadMembers(changes, "dataFiles", rows.preloaded);
    }
    // One set of rows serves all events, so an object that two events share, such as a global
    // identifier, is written once and named by both.
    for (const auto& event : events) rows.add(event);
    return std::move(rows.tables);
}

// Call this from within a block of the event store's context, as both local migrations above do:
// it reads the events where it stands and does not change queue. Any failure is collected and
// reported once, at the end.
void MVNEventMigrator::migrateStoreModificationEvents(const std::vector<MVNEventPtr>& events, const std::string& path,
                                                      Completion completion) {
    MVN_LOG_VERBOSE("Migrating event store events to file");
    std::optional<Error> failure;
    // Taken once: the store may be dismantled between two questions.
    auto eventContext = eventStore_->managedObjectContext();
    auto model = eventContext ? eventContext->model() : nullptr;
    std::shared_ptr<data::Context> fileContext;
    try {
        // Reached when the event store has no open context, or its context has no model. The
        // handler below turns it into an ordinary generic error, so the completion is still
        // called.
        if (!model) throw MVNException("");
        Error error;
        // A written file is staged for an upload, which flushes the copy it places; the staged one is never
        // read after a restart.
        data::StoreOptions options;
        options.flushesWrites = false;
        if (storeTypeForNewFiles == data::kBinaryStoreType) {
            // Written straight from the events' objects, without a context's copy of each of them.
            if (events.empty()) failure = genericError("");
            else if (!data::BinaryStore::writeNewFile(path, *model, eventFileTables(events), options, &error)) failure = error;
        } else {
            fileContext = makeFileContext(model);
            if (!fileContext->persistentStoreCoordinator()->addPersistentStore(storeTypeForNewFiles, path, options, &error)) {
                failure = error;
            } else if (events.empty()) {
                failure = genericError("");
            } else {
                MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(events);
                ObjectCopier copier(*fileContext);
                // The copier is shared by the events, so an object reached from several of them is
                // inserted once in the file.
                for (const auto& event : events) copier.copy(event);
                if (!fileContext->save(&error)) failure = error;
            }
        }
    } catch (const MVNException& exception) {
        failure = genericError(exception.reason());
    }
    if (failure) MVN_LOG_ERROR("Failed to migrate modification events out to file: " + failure->localizedDescription());
    if (fileContext) fileContext->reset();
    complete(std::move(completion), std::move(failure));
}

// On success the copies are in the context but unsaved, and touched has gained them along with the
// identifiers they use; saving is left to importFiles. On failure the copies are deleted and
// touched is unchanged. refused is set only when an expectation was given and the file itself is
// at fault, which lets the run go on with the next file.
std::optional<Error> MVNEventMigrator::copyFile(const std::shared_ptr<data::Context>& context, const std::string& path,
                                                const Expectation* expectation, bool& refused, KnownIdentifiers* known,
                                                std::vector<data::ObjectPtr>& touched) {
    Error error;
    // A binary store is known by its first bytes, and adding it reads and checks its header: the metadata is
    // read on its own only to say what else a file is.
    struct stat status {};
    const bool regular = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);  // never a pipe's open
    if (!regular || !data::BinaryStore::hasSignature(path)) {
        auto metadata = data::PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
        if (!metadata) {
            refused = expectation != nullptr;
            return error.domain.empty() ? genericError("No store metadata in " + path) : error;
        }
        // Event files are binary stores; a file of any other type (SQLite among them) is never opened.
        if (metadata->storeType != data::kBinaryStoreType) {
            refused = expectation != nullptr;
            return genericError("The file is a store of type " + metadata->storeType + ", not an event file");
        }
    }
    auto fileContext = makeFileContext(context->model());
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    auto store = fileContext->persistentStoreCoordinator()->addPersistentStore(data::kBinaryStoreType, path, options, &error);
    if (!store) {
        refused = expectation != nullptr;
        return error;
    }
    ObjectCopier copier(*context);
    // Identifiers of events registered as incomplete and not yet released. A throw while copying
    // leaves its event in this list, and the cleanup at the end releases it.
    std::vector<std::string> registered;
    std::optional<Error> failure;
    try {
        // Global identifiers first, matched by entity name and identifier, so imported changes point at the
        // ones the event store already has.
        data::FetchRequest sourceRequest("MVNGlobalIdentifier");
        auto sources = fileContext->executeFetchRequest(sourceRequest, &error);
        if (!error.domain.empty()) throw error;
        std::unordered_map<std::string, data::ObjectPtr> existing;
        if (!sources.empty() && known) {
            // The store's identifiers are read once a run: asking the store for each file's list compares
            // every saved row, and the run's files together reach them all anyway.
            if (!known->loaded) {
                data::FetchRequest all("MVNGlobalIdentifier");
                // Only saved rows belong in this list. Identifiers copied during the run but not
                // yet saved are found through known->unsaved instead.
                all.includesPendingChanges = false;
                auto saved = context->executeFetchRequest(all, &error);
                if (!error.domain.empty()) throw error;
                for (const auto& object : saved) known->addSaved(keyOf(object, kIdentifierKeys), object->objectID());
                // Their keys have been taken, so the rows become faults again and free their data.
                // An object with changes is passed over, because refreshing without merging would
                // throw those changes away.
                for (const auto& object : saved)
                    if (!object->hasChanges()) context->refreshObject(object, false);
                known->loaded = true;
            }
            for (const auto& source : sources) {
                std::string key = keyOf(source, kIdentifierKeys);
                if (existing.count(key)) continue;
                if (auto found = known->findSaved(key, *context)) {
                    existing.emplace(std::move(key), std::move(found));
                } else if (auto copy = known->unsaved.find(key); copy != known->unsaved.end()) {
                    // The entry may be out of date: when a file fails, its copies are deleted but
                    // stay listed in known->unsaved. Only a copy still inserted in this context is
                    // reused. Otherwise a new one is made further down and takes over the entry.
                    const auto& object = copy->second;
                    if (object->isInserted() && !object->isDeleted() && object->managedObjectContext() == context.get())
                        existing.emplace(std::move(key), object);
                }
            }
        } else if (!sources.empty()) {
            std::vector<data::PredicateArgument> identifiers;
            for (const auto& source : sources) identifiers.emplace_back(source->valueForKey("globalIdentifier"));
            data::FetchRequest destinationRequest("MVNGlobalIdentifier");
            // The fetch goes by identifier alone, so it can also return the same identifier under
            // another entity. The keys built from the results include the entity name and tell the
            // two apart.
            destinationRequest.predicate =
                data::Predicate::parse("globalIdentifier IN %@", {data::PredicateArgument::list(identifiers)});
            for (const auto& object : context->executeFetchRequest(destinationRequest, &error))
                existing.emplace(keyOf(object, kIdentifierKeys), object);
            if (!error.domain.empty()) throw error;
        }

        data::FetchRequest eventRequest("MVNStoreModificationEvent");
        auto events = allEvents(fileContext->executeFetchRequest(eventRequest, &error));
        if (!error.domain.empty()) throw error;
        ChangeSet checked;
        if (expectation) {
            // Checked before the first insert, so a file that fails here has put nothing in the
            // event store's context. The changes that decode are noted in checked and need not be
            // decoded again on the copy.
            if (auto reason = refusalOf(events, expectation->name, expectation->folder, nullptr, &checked)) {
                refused = true;
                throw genericError("Refused event file " + foundation::lastPathComponent(path) + ": " + *reason);
            }
            copier.verifySourcesAgainst(events.front());
        }
        for (const auto& source : sources) {
            const std::string key = keyOf(source, kIdentifierKeys);
            auto found = existing.find(key);
            if (found != existing.end()) {
                copier.seed(source, found->second);
            } else {
                auto copy = copier.insertCopyOfAttributes(source);
                // Added to existing as well, so a second source with the same key in this file is
                // paired with this copy instead of getting a duplicate.
                existing.emplace(key, copy);
                if (known) known->unsaved.insert_or_assign(key, copy);
                copier.seed(source, copy);
            }
        }
        MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(events);
        for (const auto& event : events) {
            const std::string identifier = event->uniqueIdentifier();
            // Copied and saved within one block of the context: the registration need not reach the file.
            eventStore_->registerIncompleteEventIdentifier(identifier, false, false);
            registered.push_back(identifier);
            auto copied = std::dynamic_pointer_cast<MVNStoreModificationEvent>(copier.copy(event));
            // The copy is checked again: links a file gives one way and its inverse another read back otherwise.
            if (expectation) {
                if (!copied) throw Refusal{"its event did not copy"};
                // checked holds the file's change objects, but the second check walks the copies.
                // Each source is therefore exchanged for its copy; without this no address would
                // match and every archive would be decoded again.
                ChangeSet decoded;
                for (const auto* source : checked)
                    if (const auto* copy = copier.copyOf(source)) decoded.insert(copy);
                if (auto reason = refusalOf({copied}, expectation->name, expectation->folder, &decoded))
                    throw Refusal{"once copied, " + *reason};
            }
            // Released only once the copy has passed its check. The entry leaves registered too,
            // so the cleanup does not release the same identifier twice.
            eventStore_->deregisterIncompleteEventIdentifier(identifier);
            registered.pop_back();
        }
        // The last step that can fail. If it does, the file counts as failed and its copies are
        // discarded, although they were complete.
        if (!fileContext->persistentStoreCoordinator()->removePersistentStore(store, &error)) throw error;
        for (const auto& [key, object] : existing) touched.push_back(object);
    } catch (const Refusal& refusal) {
        refused = true;
        failure = genericError("Refused event file " + foundation::lastPathComponent(path) + ": " + refusal.reason);
    } catch (const Error& thrown) {
        failure = thrown;
    } catch (const MVNException& exception) {
        failure = genericError(exception.reason());
    }
    // An identifier inserted for this file is in both existing and the copier's list, so touched
    // can hold an object twice. Its users cope: they test each object's state before deleting or
    // refreshing it.
    if (!failure) touched.insert(touched.end(), copier.inserted().begin(), copier.inserted().end());
    if (failure) {
        copier.discard();
        for (const auto& identifier : registered) eventStore_->deregisterIncompleteEventIdentifier(identifier);
    }
    // Comes after the last use of the copier, whose map is keyed by the addresses of this
    // context's objects.
    fileContext->reset();
    return failure;
}

// Gives an error only when the run had to stop. A refused file or one already present is noted in
// results and the run goes on. With three files of which the second is refused, the outcomes are
// Imported, Refused, Imported, and nothing is returned. After a stop, files not reached keep the
// default result.
std::optional<Error> MVNEventMigrator::importFiles(const std::shared_ptr<data::Context>& context,
                                                   const std::vector<std::string>& paths,
                                                   const std::vector<Expectation>* expectations,
                                                   const PresenceCheck& present, std::vector<FileResult>& results) {
    results.assign(paths.size(), FileResult{});
    // Asked here, on the context's queue, because the store may have closed since the block was
    // queued. Both import entry points rely on this check.
    if (!eventStore_->isOpenContext(context)) return MVNEventStoreClosedError();  // every file left unread
    std::vector<size_t> pending;  // copied, not saved yet
    std::vector<data::ObjectPtr> touched;
    // The run's map of global identifiers; only when the context held no changes of its own before, so that
    // saved rows and the run's copies are all there is.
    std::optional<KnownIdentifiers> known;
    if (!context->hasChanges()) known.emplace();
    // Deletes only objects that are still unsaved inserts. touched also holds identifiers that
    // were saved rows before the run, and those must stay.
    auto discardTouched = [&] {
        for (auto it = touched.rbegin(); it != touched.rend(); ++it)
            if ((*it)->isInserted() && !(*it)->isDeleted() && (*it)->managedObjectContext()) context->deleteObject(*it);
        touched.clear();
    };
    // The saved copies turn back into faults and are let go, so the context does not grow with the files.
    auto release = [&] {
        // Only objects without changes are refreshed, since refreshing without merging would lose
        // unsaved work.
        for (const auto& object : touched)
            if (object->managedObjectContext() == context.get() && !object->hasChanges()) context->refreshObject(object, false);
        touched.clear();
        if (known) {
            // The saved copies are saved rows now.
            for (const auto& [key, object] : known->unsaved)
                if (object->managedObjectContext() == context.get() && !object->objectID().isTemporaryID())
                    known->addSaved(key, object->objectID());
            // Copies that got a permanent ID were moved to the saved index just above. Left here
            // as well, they would keep the objects in memory for the rest of the run.
            known->unsaved.clear();
        }
        context->discardUnusedFaults();
    };
    // One save for the files copied so far. When it fails, they are copied and saved again one by one, so
    // that the files before the one that cannot be saved stay saved and nothing of that one is kept.
    auto save = [&]() -> std::optional<Error> {
        if (pending.empty()) return std::nullopt;
        Error error;
        if (context->save(&error)) {
            MVNCheckpoint(kMVNCheckpointImportSaved);
            for (size_t index : pending) results[index].outcome = Outcome::Imported;
            pending.clear();
            release();
            return std::nullopt;
        }
        discardTouched();
        // The list is taken over and pending emptied first, so this batch is not saved a second
        // time by a later call. Each file is then copied afresh, because its first copies were
        // just deleted.
        const std::vector<size_t> again = std::move(pending);
        pending.clear();
        for (size_t index : again) {
            const Expectation* expectation = expectations ? &(*expectations)[index] : nullptr;
            bool refused = false;
            // In this second pass any failure ends the run, a refusal included. The files saved
            // before it keep their Imported result, and those after it in the batch are left with
            // the default one.
            auto failure = copyFile(context, paths[index], expectation, refused, known ? &*known : nullptr, touched);
            Error saveError;
            if (!failure && !context->save(&saveError))
                failure = saveError.domain.empty() ? genericError("The imported events could not be saved") : saveError;
            if (failure) {
                discardTouched();
                results[index] = FileResult{Outcome::Failed, failure};
                return failure;
            }
            MVNCheckpoint(kMVNCheckpointImportSaved);
            results[index].outcome = Outcome::Imported;
            release();
        }
        return std::nullopt;
    };
    for (size_t index = 0; index < paths.size(); ++index) {
        if (index > 0) MVNCheckpoint(kMVNCheckpointImportBetweenFiles);
        const Expectation* expectation = expectations ? &(*expectations)[index] : nullptr;
        // Asked just before each file is opened, so a file whose event is already held costs no
        // reading. The check needs the file's name, so it is passed over when there are no
        // expectations.
        if (present && expectation && present(expectation->name, *context)) {
            results[index].outcome = Outcome::Present;
            continue;
        }
        bool refused = false;
        auto failure = copyFile(context, paths[index], expectation, refused, known ? &*known : nullptr, touched);
        // copyFile has already deleted what it copied of this file, so the pending files before it
        // are unaffected and can still be saved together.
        if (failure && refused && expectation) {
            MVN_LOG_VERBOSE(failure->description);
            results[index] = FileResult{Outcome::Refused, failure};
            continue;
        }
        if (failure) {
            // The files before it stay: they are saved now, unless one of them fails first.
            if (auto earlier = save()) return earlier;
            results[index] = FileResult{Outcome::Failed, failure};
            return failure;
        }
        MVNCheckpoint(kMVNCheckpointImportCopied);
        pending.push_back(index);
        // Limits how many files' copies are held unsaved, and how many must be copied again one by
        // one if a save fails.
        if (pending.size() >= kFilesPerSave)
            if (auto saveFailure = save()) return saveFailure;
    }
    // Saves the last, possibly short, batch. With none pending it does nothing and reports
    // success.
    return save();
}

// Passes no expectations, so the files are not compared with their names and none is refused: the
// first file that cannot be copied ends the run with its error.
void MVNEventMigrator::migrateEventsInFromFiles(const std::vector<std::string>& paths, Completion completion) {
    MVN_LOG_VERBOSE([&] {
        std::string list;
        for (const auto& path : paths) list += (list.empty() ? "" : ", ") + path;
        return "Migrating file events to event store from paths: (" + list + ")";
    }());
    auto context = eventStore_->managedObjectContext();
    if (!context) return complete(std::move(completion), genericError("The event store is not open"));
    context->perform([self = std::make_shared<MVNEventMigrator>(*this), context, paths, completion = std::move(completion)]() mutable {
        std::vector<FileResult> results;
        auto failure = self->importFiles(context, paths, nullptr, nullptr, results);
        if (failure) MVN_LOG_ERROR("Failed to migrate modification events: " + failure->localizedDescription());
        self->complete(std::move(completion), std::move(failure));
    });
}

void MVNEventMigrator::importDownloadedEventFiles(std::vector<DownloadedFile> files, MVNEventFileFolder folder,
                                                  PresenceCheck present, RunCompletion completion) {
    auto context = eventStore_->managedObjectContext();
    if (!context) {
        // The caller still gets one result per file, each at its default, so it can pair results
        // with files by index as after a real run.
        if (completion)
            eventStore_->mainQueue()->async([completion, count = files.size()] {
                completion(genericError("The event store is not open"), std::vector<FileResult>(count));
            });
        return;
    }
    context->perform([self = std::make_shared<MVNEventMigrator>(*this), context, files = std::move(files), folder,
                      present = std::move(present), completion = std::move(completion)]() mutable {
        std::vector<std::string> paths;
        std::vector<Expectation> expectations;
        for (const auto& file : files) {
            paths.push_back(file.path);
            // Built in step with paths: importFiles finds a file's expectation by the same index.
            expectations.push_back(Expectation{file.name, folder});
        }
        std::vector<FileResult> results;
        auto failure = self->importFiles(context, paths, &expectations, present, results);
        if (failure) MVN_LOG_ERROR("Failed to migrate modification events: " + failure->localizedDescription());
        // The error speaks for the run as a whole. Refusals do not show in it, so the receiver has
        // to look at each result as well.
        if (completion)
            self->eventStore_->mainQueue()->async([completion = std::move(completion), failure, results = std::move(results)] {
                completion(failure, results);
            });
    });
}

// Runs the single file as a list of one, without a presence check, and folds its result back into
// one error and a flag for refusal.
void MVNEventMigrator::importDownloadedEventFile(const std::string& path, const MVNEventFile& name,
                                                 MVNEventFileFolder folder, ImportCompletion completion) {
    importDownloadedEventFiles({DownloadedFile{path, name}}, folder, nullptr,
                               [completion = std::move(completion)](std::optional<Error> error, std::vector<FileResult> results) {
                                   if (!completion) return;
                                   const bool refused = !results.empty() && results.front().outcome == Outcome::Refused;
                                   // A refusal leaves the run's own error empty, so the reason is
                                   // taken from the file's result. Without this the completion
                                   // would be told of a refusal with no error.
                                   if (refused) error = results.front().error;
                                   completion(error, refused);
                               });
}
