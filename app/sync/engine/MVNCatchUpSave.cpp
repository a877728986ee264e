/*
 * Records what the entry store holds but its event history does not, as one new save event. The
 * history is replayed into a final state per object, the store file is read through a separate
 * stack, and the two are compared. Objects the history lacks become inserts, differing ones
 * updates, and those gone from the store deletes. Two keys join the sides: an entry's store URI
 * leads to its global identifier record, and the record's URI to the replayed state. The steps run
 * synchronously in that order, and an error before the event is built leaves the history
 * unchanged.
 */
#include "app/sync/engine/MVNCatchUpSave.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventBuilder.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNPersistentStoreImporter.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "app/sync/engine/MVNRevisionManager.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"

using foundation::Error;
using foundation::Value;

namespace {

// One object as its history tells it.
struct Folded {
    // Set by a delete and cleared by a later insert; an update arriving after a delete leaves it
    // set.
    bool deleted = false;
    std::map<std::string, Value> attributes;
    std::map<std::string, std::optional<std::string>> toOne;
    std::map<std::string, std::set<std::string>> toMany;
};

// A missing set counts as empty, and identifiers without a string are left out.
std::set<std::string> strings(const std::optional<MVNIdentifierSet>& identifiers) {
    std::set<std::string> out;
    if (identifiers)
        for (const auto& identifier : *identifiers)
            if (const auto* s = identifier.string()) out.insert(*s);
    return out;
}

// Applies one change to the state, so changes must come in event order. Insert and delete both
// start from a blank state: after insert, delete, insert, just the values of the last insert and
// what follows it remain.
void fold(Folded& state, const MVNObjectChangePtr& change) {
    if (change->type() == MVNObjectChangeTypeDelete) {
        state = Folded();
        state.deleted = true;
        return;
    }
    if (change->type() == MVNObjectChangeTypeInsert) state = Folded();
    auto values = change->propertyChangeValues();
    if (!values) return;
    for (const auto& value : *values) {
        switch (value->type) {
            case MVNPropertyChangeValue::Attribute:
                // A value kept in a data file (a photo, a large binary) is judged by the names beside it.
                if (!value->filename) state.attributes[value->propertyName] = value->value;
                break;
            // A cleared relationship is stored as an entry without a target, which overwrites an
            // earlier target.
            case MVNPropertyChangeValue::ToOne: {
                std::optional<std::string> target;
                if (value->relatedIdentifier)
                    if (const auto* s = value->relatedIdentifier->string()) target = *s;
                state.toOne[value->propertyName] = target;
                break;
            }
            // Any other type is taken as a to-many change. Added members go in before removed ones
            // go out, so an identifier in both ends up absent: {a, b} with c added and a removed
            // gives {b, c}.
            default: {
                auto& members = state.toMany[value->propertyName];
                for (const auto& s : strings(value->addedIdentifiers)) members.insert(s);
                for (const auto& s : strings(value->removedIdentifiers)) members.erase(s);
                break;
            }
        }
    }
}

}  // namespace

// Returns true when a save was written, when nothing differed and when there is no event context;
// false means failure, with the reason in `error` if the caller passed one. Blocks the calling
// thread while the contexts do their work.
bool MVNCatchUpSave::write(MVNPersistentStoreMervion& mervion, Error* error) {
    auto store = mervion.eventStore();
    auto events = store ? store->managedObjectContext() : nullptr;
    if (!events) return true;
    const std::string storePath = mervion.storeURL();
    if (!foundation::fileExists(storePath)) {
        if (error) *error = MVNError(MVNErrorCodeMissingStore, "No store file to compare with its history");
        return false;
    }
    const auto localStore = store->persistentStoreIdentifier();

    // The history, folded per global identifier; the records by the store URI they name.
    std::map<std::string, Folded> folded;                 // record URI in the event store -> state
    std::map<std::string, std::string> recordByStoreURI;  // entry store URI -> record URI
    std::map<std::string, std::string> stringByStoreURI;  // entry store URI -> global identifier string
    bool readHistory = true;
    events->performAndWait([&] {
        MVNRevisionManager revisionManager(store, events);
        // Events left out of the replay. Their changes have not reached the entry store, so
        // counting them would make the store look as if it had reverted them.
        std::set<std::string> uncommitted;
        for (const auto& event : revisionManager.fetchUncommittedStoreModificationEvents()) {
            auto own = event->eventRevision();
            // This store's own saves are in the entry store already; other stores' events wait for a merge.
            if (own && localStore && own->persistentStoreIdentifier() == localStore) continue;
            uncommitted.insert(event->uniqueIdentifier());
        }
        std::vector<MVNEventPtr> ordered;
        // The baseline goes first, as the starting state on which the later events build.
        if (auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*events))
            ordered.push_back(baseline);
        auto rest = MVNStoreModificationEvent::fetchNonBaselineEvents(*events);
        if (!rest) {
            readHistory = false;
            return;
        }
        for (const auto& event : MVNSortStoreModificationEvents(*rest))
            if (!uncommitted.count(event->uniqueIdentifier())) ordered.push_back(event);
        MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(ordered);
        // Records are keyed by their own URI in the event store, since a change leads to its
        // record and not directly to the entry.
        for (const auto& event : ordered)
            for (const auto& change : event->objectChanges())
                if (auto record = change->globalIdentifier()) fold(folded[record->objectID().URIRepresentation()], change);
        data::FetchRequest request("MVNGlobalIdentifier");
        Error fetchError;
        for (const auto& object : events->executeFetchRequest(request, &fetchError)) {
            auto record = std::dynamic_pointer_cast<MVNGlobalIdentifier>(object);
            if (!record || !record->storeURI()) continue;
            recordByStoreURI[*record->storeURI()] = record->objectID().URIRepresentation();
            if (auto string = record->globalIdentifier()) stringByStoreURI[*record->storeURI()] = *string;
        }
        // A failed fetch would leave the URI maps incomplete and make known objects look new, so
        // the whole reading is given up.
        if (!fetchError.domain.empty()) readHistory = false;
    });
    if (!readHistory) {
        if (error) *error = MVNError(MVNErrorCodeGeneric, "Could not read the history to catch up with");
        return false;
    }

    // The entry store, read through a stack of its own and never saved.
    auto entries = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
    // Declared outside the block because the delete search further down needs it again to turn
    // URIs into object IDs.
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
    Error openError;
    bool opened = false;
    entries->performAndWait([&] {
        coordinator = data::PersistentStoreCoordinator::make(mervion.managedObjectModel());
        entries->setPersistentStoreCoordinator(coordinator);
        const data::StoreOptions options =
            mervion.persistentStoreOptions() ? *mervion.persistentStoreOptions() : MVNPersistentStoreImporter::defaultStoreOptions();
        opened = coordinator->addPersistentStore(data::kSQLiteStoreType, storePath, options, &openError) != nullptr;
    });
    if (!opened) {
        if (error) *error = openError;
        return false;
    }

    // The objects collected here belong to `entries`, which has to stay alive until the builder
    // has read them.
    std::vector<data::ObjectPtr> inserted, updated;
    auto updates = std::make_shared<MVNPropertyChangeValuesByObjectID>();
    std::vector<data::ObjectID> deleted;
    bool readEntries = true;
    entries->performAndWait([&] {
        // The URIs found in the store; a recorded object missing from it is a candidate for a
        // delete.
        std::set<std::string> present;
        for (const auto* entity : mervion.managedObjectModel()->entities()) {
            if (entity->isAbstract()) continue;
            data::FetchRequest request(entity->name());
            // The loop visits subentities by themselves, so including them here would fetch their
            // objects again under the parent and record them twice.
            request.includesSubentities = false;
            Error fetchError;
            auto objects = entries->executeFetchRequest(request, &fetchError);
            // Stopping at once also skips the delete search, which with a half-filled `present`
            // would take existing objects for deleted ones.
            if (!fetchError.domain.empty()) {
                readEntries = false;
                return;
            }
            for (const auto& object : objects) {
                const std::string uri = object->objectID().URIRepresentation();
                present.insert(uri);
                auto record = recordByStoreURI.find(uri);
                // Either lookup can fail: the entry may have no record, or the record no replayed
                // change. Both count as unknown to the history, and so does an object the history
                // has deleted, since it evidently exists.
                auto state = record == recordByStoreURI.end() ? folded.end() : folded.find(record->second);
                if (state == folded.end() || state->second.deleted) {
                    inserted.push_back(object);
                    continue;
                }
                const Folded& history = state->second;
                std::vector<std::string> differing;
                for (const auto* attribute : entity->attributes()) {
                    if (attribute->transient) continue;
                    const Value now = object->valueForKey(attribute->name);
                    auto known = history.attributes.find(attribute->name);
                    // An attribute the history never mentions counts as null, so one that is null
                    // in the store too does not differ.
                    const Value before = known == history.attributes.end() ? Value() : known->second;
                    if (!(now == before)) differing.push_back(attribute->name);
                }
                for (const auto* relationship : entity->relationships()) {
                    if (relationship->transient) continue;
                    // Relationship values are compared by the global identifiers of their targets; a target the
                    // history does not know differs from everything.
                    auto recordOf = [&](const data::ObjectPtr& target) -> std::optional<std::string> {
                        if (!target) return std::nullopt;
                        const std::string targetURI = target->objectID().URIRepresentation();
                        auto found = stringByStoreURI.find(targetURI);
                        return found == stringByStoreURI.end() ? std::optional<std::string>("?" + targetURI) : found->second;
                    };
                    if (!relationship->toMany) {
                        auto known = history.toOne.find(relationship->name);
                        // Stays empty both for a relationship never recorded and for one recorded
                        // as cleared; either matches an entry without a target.
                        std::optional<std::string> before;
                        if (known != history.toOne.end() && known->second) before = known->second;
                        if (recordOf(object->objectForKey(relationship->name)) != before) differing.push_back(relationship->name);
                    } else {
                        // Compared as sets, so order plays no part: {a, b} matches {b, a}, while
                        // {a, c} makes the relationship differ.
                        std::set<std::string> now;
                        for (const auto& member : object->objectsForKey(relationship->name))
                            if (auto r = recordOf(member)) now.insert(*r);
                        auto known = history.toMany.find(relationship->name);
                        const std::set<std::string> before = known == history.toMany.end() ? std::set<std::string>() : known->second;
                        if (now != before) differing.push_back(relationship->name);
                    }
                }
                if (differing.empty()) continue;
                // Photo data is not compared itself; a changed name is the sign of it, so the data
                // property is added for the change values built below.
                if (std::find(differing.begin(), differing.end(), kMVNPhotoNameAttributeName) != differing.end() &&
                    MVNEventBuilder::isDescriptionWithPhoto(object))
                    differing.emplace_back(kMVNPhotoDataPropertyName);
                updated.push_back(object);
                (*updates)[object->objectID()] =
                    MVNPropertyChangeValue::propertyChangesForObject(object, store, differing, false, false);
            }
        }
        // Finds deletes from the history's side: the record names an entry that is no longer
        // there, while the replay ends with the object alive. Records without replayed changes, or
        // already deleted, need no further delete.
        for (const auto& [uri, recordURI] : recordByStoreURI) {
            if (present.count(uri)) continue;
            auto state = folded.find(recordURI);
            if (state == folded.end() || state->second.deleted) continue;
            if (auto id = coordinator->managedObjectIDForURIRepresentation(uri)) deleted.push_back(*id);
        }
    });
    if (!readEntries) {
        if (error) *error = MVNError(MVNErrorCodeGeneric, "Could not read the entry store to catch up with");
        return false;
    }
    // Without a difference no event is made, so repeated calls do not pile up empty saves.
    if (inserted.empty() && updated.empty() && deleted.empty()) return true;

    MVN_LOG_WARNING("Recording a catch-up save of " + std::to_string(inserted.size()) + " inserts, " +
                    std::to_string(updated.size()) + " updates and " + std::to_string(deleted.size()) + " deletes");
    const std::string identifier = foundation::uuidString();
    // Registered before the event is built and deregistered after its save succeeded, so a stop in
    // between leaves the identifier marked as incomplete.
    store->registerIncompleteEventIdentifier(identifier, true);
    MVNEventBuilder builder(store, events);
    builder.setMervion(mervion.shared_from_this());
    builder.makeNewEventOfType(MVNStoreModificationEventTypeSave, identifier);
    if (!inserted.empty()) builder.addChangesForInsertedObjects(inserted, true, *entries);
    // The values worked out in the comparison are handed over with the objects, keyed by object
    // ID.
    if (!updated.empty()) builder.addChangesForUpdatedObjects(updated, *entries, MVNUpdateOptionSavedValues, updates);
    if (!deleted.empty()) builder.addDeleteChangesForChangesData(MVNDeleteChangesData{deleted});
    builder.finalizeNewEvent();
    MVNCheckpoint(kMVNCheckpointStartupCatchUp);
    bool saved = false;
    Error saveError;
    events->performAndWait([&] { saved = events->save(&saveError); });
    if (!saved) {
        // Drops the unsaved event from the shared context, where a later save would otherwise
        // write it along with other work.
        events->performAndWait([&] { events->reset(); });
        if (error) *error = saveError;
        return false;
    }
    store->deregisterIncompleteEventIdentifier(identifier);
    return true;
}
