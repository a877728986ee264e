/*
 * Turns inserted, updated and deleted objects of a data context into the object changes of one
 * event in the event store. The work is in two halves: the changesData methods read values, object
 * IDs and identifier strings on the objects' own context, and the matching add methods write
 * records and changes on the event context's queue. makeNewEventOfType has to come first, because
 * each object change is attached to the event it leaves in event_, and finalizeNewEvent comes last
 * to give that event its real type. Objects are known across devices by global identifier records,
 * so links between objects are rewritten from object IDs to identifier strings before a change is
 * stored. The lists that travel between the halves are matched by index, and movedIdentities_
 * carries renamed objects from moveRecordsOfChangedIdentities to the recording of updates.
 */
#include "app/sync/engine/MVNEventBuilder.h"

#include <algorithm>
#include <future>
#include <map>
#include <unordered_set>

#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNRevisionManager.h"
#include "platform/foundation/Date.h"

using foundation::Value;

// Without a context of its own the builder works in the store's. The fallback goes through the
// member eventStore_, since the parameter has already been moved from; eventStore_ must therefore
// be initialised before eventContext_.
MVNEventBuilder::MVNEventBuilder(std::shared_ptr<MVNEventStore> eventStore, std::shared_ptr<data::Context> context)
    : eventStore_(std::move(eventStore)),
      eventContext_(context ? std::move(context) : eventStore_->managedObjectContext()) {}

// Returns only when the block has run on the event context's queue, which is why the blocks in
// this class can capture locals by reference.
void MVNEventBuilder::performBlockAndWait(const std::function<void()>& block) { eventContext_->performAndWait(block); }

// The attribute is looked up in the entity before its value is read, so a model whose entity lacks
// it gives false instead of a read of an unknown key. A name that is null, not a string or empty
// counts as no photo.
bool MVNEventBuilder::isDescriptionWithPhoto(const data::ObjectPtr& object) {
    if (!object || object->entity()->name() != kMVNPhotoEntityName) return false;
    if (!object->entity()->attributeNamed(kMVNPhotoNameAttributeName)) return false;
    const Value name = object->valueForKey(kMVNPhotoNameAttributeName);
    return name.isString() && !name.asString()->empty();
}

// The photo data is not among the entity's own property names; it is appended as an extra one, and
// just for objects that name a photo.
std::vector<std::string> MVNEventBuilder::propertyNamesForObject(const data::ObjectPtr& object) {
    std::vector<std::string> names = object->entity()->propertyNames();
    if (isDescriptionWithPhoto(object)) names.emplace_back(kMVNPhotoDataPropertyName);
    return names;
}

// The event ------------------------------------------------------------------------------------------------------

std::optional<MVNRevision> MVNEventBuilder::makeNewEventOfType(int16_t type,
                                                               const std::optional<std::string>& uniqueIdentifier) {
    // The result is this store's own revision in the new event, and stays empty when the store has
    // no identifier or the event's revision set holds no entry for it. The requested type is kept
    // in eventType_ until finalizeNewEvent.
    std::optional<MVNRevision> result;
    performBlockAndWait([&] {
        eventType_ = type;
        const int64_t lastRevision = eventStore_->lastRevisionSaved();
        const auto storeIdentifier = eventStore_->persistentStoreIdentifier();
        auto owner = mervion_.lock();
        MVNRevisionManager revisionManager(eventStore_, eventContext_);
        if (owner) revisionManager.managedObjectModelURL = owner->managedObjectModelURL();
        // Taken before the event is inserted, so the new event has no part in the maximum. With a
        // highest count of 41 the new event gets 42.
        const int64_t maximumGlobalCount = revisionManager.maximumGlobalCount();

        event_ = eventContext_->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
        if (!event_) throw MVNException("Could not insert an event");
        // The event stays marked incomplete while changes are added to it, so an event abandoned
        // halfway can be told from a finished one by its type.
        event_->setType(MVNStoreModificationEventTypeIncomplete);
        event_->setTimestamp(foundation::Date::now().timeIntervalSinceReferenceDate());
        event_->setGlobalCount(maximumGlobalCount + 1);
        if (owner && owner->managedObjectModel())
            event_->setModelVersion(MVNEntityHashesPropertyList(*owner->managedObjectModel()));
        if (uniqueIdentifier) event_->setUniqueIdentifier(*uniqueIdentifier);

        // The store's own revisions go up by one per event: when the last one saved is 7, this
        // event carries 8. The last revision was read from the event store above, not derived from
        // the global count.
        auto revision = MVNEventRevision::makeEventRevision(storeIdentifier, lastRevision + 1, *eventContext_);
        revision->setObjectForKey("storeModificationEvent", event_);

        // What the event claims to have known of the other stores. A save knows what the last
        // merge or baseline brought in, a merge knows the most recent events, capped by the
        // revisions in waiting_. For other types nothing is set.
        std::optional<MVNRevisionSet> others;
        if (type == MVNStoreModificationEventTypeSave) others = revisionManager.revisionSetForLastMergeOrBaseline();
        else if (type == MVNStoreModificationEventTypeMerge) {
            others = revisionManager.revisionSetOfMostRecentEvents();
            revisionManager.capAtWaitingRevisions(*others, waiting_);
        }
        if (others) {
            // The store's own revision is already held by the event revision made above; the set
            // is to describe the other stores alone.
            if (storeIdentifier) others->removeRevisionForPersistentStoreIdentifier(*storeIdentifier);
            event_->setRevisionSetOfOtherStoresAtCreation(*others);
        }
        // The revision was tied to the event from the revision's side, while revisionSet() below
        // asks the event. Pending changes are processed between the two so that the event's side
        // is up to date.
        eventContext_->processPendingChanges();
        if (storeIdentifier) {
            const MVNRevisionSet set = event_->revisionSet();
            if (const auto* own = set.revisionForPersistentStoreIdentifier(*storeIdentifier)) result = *own;
        }
    });
    return result;
}

// Swaps the incomplete mark for the type given to makeNewEventOfType. It belongs after the last
// change has been added. It does not save the context, and without an event it does nothing.
void MVNEventBuilder::finalizeNewEvent() {
    performBlockAndWait([&] {
        if (event_) event_->setType(eventType_);
    });
}

// Inserts --------------------------------------------------------------------------------------------------------

MVNInsertChangesData MVNEventBuilder::changesDataForInsertedObjects(const std::vector<data::ObjectPtr>& objects,
                                                                    bool objectsAreSaved, data::Context& context) {
    // Values and identities are read within one block on the objects' context, so both describe
    // the same state. globalIds is left empty here and has to be filled before the changes can be
    // added.
    MVNInsertChangesData data;
    context.performAndWait([&] {
        data.changeArrays = valuesOfInsertedObjects(objects, objectsAreSaved);
        addIdentitiesOfInsertedObjects(objects, data);
    });
    return data;
}

std::vector<MVNPropertyChangeValues> MVNEventBuilder::valuesOfInsertedObjects(const std::vector<data::ObjectPtr>& objects,
                                                                              bool objectsAreSaved) {
    // Saved objects are read as a batch. The flags stand at the same index as their object and say
    // which ones also need the photo data; they are worked out here because the batch call is not
    // given property names.
    if (objectsAreSaved) {
        std::vector<bool> withPhotoData(objects.size());
        for (size_t i = 0; i < objects.size(); ++i) withPhotoData[i] = isDescriptionWithPhoto(objects[i]);
        return MVNPropertyChangeValue::propertyChangesForSavedObjects(objects, eventStore_, withPhotoData);
    }
    // Unsaved objects are read one by one, each with its own property names. objectsAreSaved is
    // false by this point, so the pre-save argument passed below is true.
    std::vector<MVNPropertyChangeValues> lists;
    lists.reserve(objects.size());
    for (const auto& object : objects)
        lists.push_back(MVNPropertyChangeValue::propertyChangesForObject(object, eventStore_, propertyNamesForObject(object),
                                                                         !objectsAreSaved, true));
    return lists;
}

// Fills lists that share one index: entry i of the names, of the IDs and of the identifier strings
// belongs to objects[i]. It reads the objects, so it must run on their context's queue. When the
// owner is gone globalIdStrings stays unset, and new records then keep the identifier they are
// inserted with.
void MVNEventBuilder::addIdentitiesOfInsertedObjects(const std::vector<data::ObjectPtr>& objects, MVNInsertChangesData& data) {
    data.entityNames.reserve(objects.size());
    data.objectIDs.reserve(objects.size());
    for (const auto& object : objects) {
        data.entityNames.push_back(object->entity()->name());
        data.objectIDs.push_back(object->objectID());
    }
    if (auto owner = mervion_.lock()) data.globalIdStrings = owner->globalIdentifiersForManagedObjects(objects);
}

// Returns one record per object ID, in the same order. A record comes from the first source that
// has one: the event store by identifier string, a record made earlier in this loop, or a new
// insert. madeGlobalIds is set to 1 for the last two, which tells addInsertChangesForChangesData
// that there are no earlier data files to look for.
std::vector<MVNGlobalIdentifierPtr> MVNEventBuilder::addGlobalIdentifiersForInsertChangesData(MVNInsertChangesData& data,
                                                                                              bool* saved) {
    std::vector<MVNGlobalIdentifierPtr> result;
    performBlockAndWait([&] {
        const size_t count = data.objectIDs.size();
        std::vector<MVNGlobalIdentifierPtr> existing(count);
        data.madeGlobalIds.assign(count, 0);
        if (data.globalIdStrings) {
            // Only the positions with a string are asked; the answer is put back in place.
            std::vector<size_t> positions;
            // These lists are shorter than the object list when some objects have no string, so
            // positions remembers where each came from. For strings none, "a", none, "b" the
            // positions are 1 and 3, and the second answer goes to existing[3].
            std::vector<std::string> strings, entities;
            for (size_t i = 0; i < count && i < data.globalIdStrings->size(); ++i)
                if (const auto& s = (*data.globalIdStrings)[i]) {
                    positions.push_back(i);
                    strings.push_back(*s);
                    entities.push_back(data.entityNames[i]);
                }
            if (!strings.empty()) {
                auto found = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings(strings, entities, *eventContext_);
                if (found)
                    for (size_t k = 0; k < positions.size() && k < found->size(); ++k) existing[positions[k]] = (*found)[k];
            }
        }
        // Two new objects of one identity in one save (two tags of one name) share the record made for the
        // first: two records of one identifier would each claim it on the other devices.
        std::map<std::pair<std::string, std::string>, MVNGlobalIdentifierPtr> madeHere;
        // The key of madeHere pairs entity name and string, so two entities may use the same
        // string and still get separate records. Objects without a string do not enter the map and
        // share nothing.
        for (size_t i = 0; i < count; ++i) {
            std::optional<std::string> string;
            if (data.globalIdStrings && i < data.globalIdStrings->size()) string = (*data.globalIdStrings)[i];
            MVNGlobalIdentifierPtr record = existing[i];
            if (!record && string)
                if (auto made = madeHere.find({data.entityNames[i], *string}); made != madeHere.end()) {
                    record = made->second;
                    // The shared record is as new as when it was made for the first object, so
                    // this position is marked as made too.
                    data.madeGlobalIds[i] = 1;
                }
            if (!record) {
                {
                    // Its identifier is set below: none is drawn only to be overwritten.
                    std::optional<MVNInsertingCopies> named;
                    // The marker exists only inside these braces, around the single insert. An
                    // object without a string gets no marker, because its record needs the
                    // identifier that insertion gives it.
                    if (string) named.emplace();
                    record = eventContext_->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
                }
                if (!record) throw MVNException("Could not insert a global identifier");
                record->setNameOfEntity(data.entityNames[i]);
                if (string) {
                    record->setGlobalIdentifier(*string);
                    madeHere.emplace(std::make_pair(data.entityNames[i], *string), record);
                }
                data.madeGlobalIds[i] = 1;
            }
            // A record known before now names the new object.
            record->setStoreURI(data.objectIDs[i].URIRepresentation());
            // A record shared by two objects appears twice in the result, and its store URI ends
            // up naming the later of the two.
            result.push_back(record);
        }
        // A failed save is logged and reported through saved, but does not stop the caller: the
        // records are returned either way and remain in the context.
        foundation::Error error;
        const bool ok = eventContext_->save(&error);
        if (!ok) MVN_LOG_ERROR("Error saving event store: " + error.localizedDescription());
        if (saved) *saved = ok;
    });
    return result;
}

// Expects globalIds and changeArrays to be filled and to match by index. Only the part both cover
// is recorded: three change lists with two records give two changes, and with no records at all
// nothing is written.
void MVNEventBuilder::addInsertChangesForChangesData(const MVNInsertChangesData& data) {
    performBlockAndWait([&] {
        const size_t count = std::min(data.changeArrays.size(), data.globalIds.size());
        if (count == 0) return;
        // One fetch each for the whole event, not two per object: with every change made so far pending in the
        // context, per-object fetches grow with the event (a leech's baseline of every entry).
        std::vector<data::ObjectPtr> identifiers;
        // One pass gathers both inputs for the batched fetches: the records whose older data files
        // must go, and the object IDs that the relationship values point to.
        std::vector<data::ObjectID> related;
        for (size_t i = 0; i < count; ++i) {
            // A record made for this insert has no earlier change whose data files would go.
            const bool made = i < data.madeGlobalIds.size() && data.madeGlobalIds[i];
            if (data.globalIds[i] && !made) identifiers.push_back(data.globalIds[i]);
            collectRelatedObjectIDs(data.changeArrays[i], related);
        }
        if (!identifiers.empty()) {
            data::FetchRequest request("MVNDataFile");
            request.predicate = data::Predicate::parse("objectChange.globalIdentifier IN %@", {data::PredicateArgument(identifiers)});
            foundation::Error error;
            auto files = eventContext_->executeFetchRequest(request, &error);
            // A failed fetch leaves the old data files where they are; the inserts are still
            // recorded.
            if (error.domain.empty())
                for (const auto& file : files) eventContext_->deleteObject(file);
        }
        // The objects of this event name each other most (a baseline holds every entry, its description and its
        // tags): their records are the ones just made or found for them, and only the others are fetched.
        RecordsByObjectID records;
        for (size_t i = 0; i < count && i < data.objectIDs.size(); ++i)
            if (data.globalIds[i]) records[data.objectIDs[i]] = data.globalIds[i];
        // IDs answered by this event's own records are taken out first, so the fetch covers just
        // the targets outside it. The merge that follows then adds those without touching the
        // entries already present.
        std::erase_if(related, [&](const data::ObjectID& id) { return records.count(id) > 0; });
        records.merge(recordsForObjectIDs(related));
        // All converted first, so that the archives, most of a large event's cost, are made on a few threads.
        std::vector<MVNPropertyChangeValues> lists(data.changeArrays.begin(), data.changeArrays.begin() + static_cast<std::ptrdiff_t>(count));
        // The lists are copies but their elements point to the same value objects as data does, so
        // the conversion is visible there too. It has to be finished for all of them before
        // archiving starts, or an archive would hold object IDs that mean nothing on another
        // device.
        for (auto& values : lists)
            for (const auto& value : values) convertRelationshipValuesToGlobalIdentifiers(*value, records);
        // Each change is inserted as soon as its archive is made, while the later ones are still archived.
        MVNPropertyChangeValue::archivedDataOfEachInOrder(lists, [&](size_t i, std::optional<foundation::Bytes> archive) {
            // The values of index i are moved out together with their archive, after which
            // lists[i] must not be used again. The lists of the other indexes stay intact for
            // their own turn.
            addConvertedObjectChange(MVNObjectChangeTypeInsert, data.globalIds[i], data.entityNames[i], std::move(lists[i]),
                                     std::move(archive));
        });
    });
}

// The order of the steps is fixed: read the objects on their context, make or find the records on
// the event context, then write the changes. If the records were not assigned before the last
// step, that step would see an empty list and record nothing.
void MVNEventBuilder::addChangesForInsertedObjects(const std::vector<data::ObjectPtr>& objects, bool objectsAreSaved,
                                                   data::Context& context) {
    if (objects.empty()) return;
    auto data = changesDataForInsertedObjects(objects, objectsAreSaved, context);
    data.globalIds = addGlobalIdentifiersForInsertChangesData(data);
    addInsertChangesForChangesData(data);
}

// Does the same as addChangesForInsertedObjects for saved objects, but reads the values on the
// objects' context while the event queue makes the records. The identities are read first because
// the record work depends on them.
void MVNEventBuilder::addChangesForImportedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context) {
    if (objects.empty()) return;
    MVNInsertChangesData data;
    context.performAndWait([&] { addIdentitiesOfInsertedObjects(objects, data); });
    // The event queue makes and saves the records meanwhile; it reads only the identities, which stay as they are
    // until it is done.
    std::promise<std::vector<MVNGlobalIdentifierPtr>> made;
    auto records = made.get_future();
    // The block is queued without waiting and refers to locals of this frame, so each way out of
    // this method below first waits for the promise to be settled.
    eventContext_->perform([this, &data, &made] {
        try {
            made.set_value(addGlobalIdentifiersForInsertChangesData(data));
        } catch (...) {
            // An exception on the event queue is carried over to this thread and thrown again by
            // records.get(). Without this the promise would stay unsettled as long as this frame
            // waits on it.
            made.set_exception(std::current_exception());
        }
    });
    // The values go into a separate local, not into data.changeArrays, so that data is left alone
    // while the other queue is working with it.
    std::vector<MVNPropertyChangeValues> values;
    try {
        context.performAndWait([&] { values = valuesOfInsertedObjects(objects, true); });
    } catch (...) {
        // The block still names the data: it must be done before this frame goes.
        records.wait();
        throw;
    }
    // Waits for the event queue. Only from here on does this thread have data to itself and may
    // write to it.
    data.globalIds = records.get();
    data.changeArrays = std::move(values);
    addInsertChangesForChangesData(data);
}

// Updates --------------------------------------------------------------------------------------------------------

MVNUpdateChangesData MVNEventBuilder::changesDataForUpdatedObjects(
    const std::vector<data::ObjectPtr>& objects, data::Context& context, unsigned options,
    std::shared_ptr<MVNPropertyChangeValuesByObjectID> values) {
    // Brings the collected property values up to date from their objects and lists the objects
    // that have any. The value map is shared with the result, not copied, so the caller's values
    // are changed as well. Without a map the result has no object IDs, and
    // addUpdateChangesForChangesData returns at once.
    MVNUpdateChangesData data;
    data.persistentStoreCoordinator = context.persistentStoreCoordinator();
    data.propertyChangeValuesByObjectID = values;
    if (!values) return data;
    // PreSaveWithValues sets both flags, PreSave alone sets just the first, and SavedValues alone
    // just the second. The options are bits and may be combined.
    const bool preSave = options & (MVNUpdateOptionPreSave | MVNUpdateOptionPreSaveWithValues);
    const bool storeValues = options & (MVNUpdateOptionPreSaveWithValues | MVNUpdateOptionSavedValues);
    std::vector<data::ObjectPtr> taking;
    context.performAndWait([&] {
        for (const auto& object : objects) {
            // An object without collected values has nothing to report and is left out. taking
            // grows in step with objectIDs, so the identifier strings asked for below line up with
            // the IDs and not with the longer input list.
            auto found = values->find(object->objectID());
            if (found == values->end() || found->second.empty()) continue;
            data.objectIDs.push_back(object->objectID());
            taking.push_back(object);
            for (const auto& value : found->second) value->updateWithObject(object, preSave, storeValues);
        }
        if (auto owner = mervion_.lock(); owner && !taking.empty())
            data.globalIdStrings = owner->globalIdentifiersForManagedObjects(taking);
    });
    return data;
}

// For each object one of three things is recorded: a plain update, a delete and insert when its
// identifier changed, or nothing when no record or no values can be found for it.
void MVNEventBuilder::addUpdateChangesForChangesData(const MVNUpdateChangesData& data) {
    if (data.objectIDs.empty() || !data.propertyChangeValuesByObjectID) return;
    performBlockAndWait([&] {
        auto records = MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs(data.objectIDs, *eventContext_);
        if (!records) return;
        // Values are looked up by the object ID that the record's store URI resolves to, so the
        // URIs are turned into IDs first, in one go under the coordinator's lock. An entry stays
        // empty when there is no record, no URI or no coordinator.
        std::vector<std::optional<data::ObjectID>> ids(records->size());
        if (auto coordinator = data.persistentStoreCoordinator) {
            // Held only while URIs become IDs: nothing here waits on another queue.
            std::lock_guard lock(coordinator->mutex());
            for (size_t i = 0; i < records->size(); ++i)
                if (const auto& record = (*records)[i])
                    if (auto uri = record->storeURI()) ids[i] = coordinator->managedObjectIDForURIRepresentation(*uri);
        }
        for (size_t i = 0; i < records->size(); ++i) {
            MVNGlobalIdentifierPtr record = (*records)[i];
            if (!record && data.globalIdStrings && i < data.globalIdStrings->size() && i < data.objectIDs.size()) {
                // No record names this object by its URI, so its identifier string is tried. A
                // record found that way is pointed at the object again, so the next lookup by
                // object ID succeeds.
                if ((record = recordNamed((*data.globalIdStrings)[i], data.objectIDs[i].entity()->name(),
                                          data.persistentStoreCoordinator))) {
                    record->setStoreURI(data.objectIDs[i].URIRepresentation());
                    ids[i] = data.objectIDs[i];
                }
            }
            if (!record) {
                MVN_LOG_WARNING("Tried to store updates for object with no global identifier. Skipping.");
                continue;
            }
            // The record exists but its URI leads to no object ID, so there is no key to find the
            // values with.
            if (!ids[i]) continue;
            auto found = data.propertyChangeValuesByObjectID->find(*ids[i]);
            if (found == data.propertyChangeValuesByObjectID->end()) continue;
            // An update under the old identifier would hand its record to the next object of that identifier
            // (a new tag of a renamed tag's old name) and leave this one with none on the other devices.
            const std::optional<std::string> now =
                data.globalIdStrings && i < data.globalIdStrings->size() ? (*data.globalIdStrings)[i] : std::nullopt;
            // This test must come before the comparison below. Once moveRecordsOfChangedIdentities
            // has run, the record found for a tag renamed from "red" to "blue" is already the one
            // for "blue" and the comparison sees no change; the map still holds the record for
            // "red", which the delete needs.
            if (auto moved = movedIdentities_.find(*ids[i]); moved != movedIdentities_.end() && now) {
                addIdentityChange(moved->second, *now, *ids[i], data.persistentStoreCoordinator);
                continue;
            }
            // Catches a changed identifier that was not moved beforehand: the record still carries
            // the old string while the object now gives another.
            if (now && record->globalIdentifier() != now) {
                addIdentityChange(record, *now, *ids[i], data.persistentStoreCoordinator);
                continue;
            }
            addObjectChangeOfType(MVNObjectChangeTypeUpdate, record, ids[i]->entity()->name(), found->second);
        }
    });
}

// Works on the gaps alone, that is on objects for which the lookup by ID gave no record. The
// records list itself is not filled in, so a caller looping over it afterwards still sees null
// there. For the move below that is right, since a record found by the present identifier has
// nothing to move.
void MVNEventBuilder::takeRecordsFoundByName(const std::vector<data::ObjectID>& objectIDs,
                                             const std::optional<MVNGlobalIdentifierStrings>& strings,
                                             const std::vector<MVNGlobalIdentifierPtr>& records,
                                             const std::shared_ptr<data::PersistentStoreCoordinator>& coordinator) {
    if (!strings) return;
    for (size_t i = 0; i < records.size() && i < objectIDs.size() && i < strings->size(); ++i)
        if (!records[i])
            if (auto named = recordNamed((*strings)[i], objectIDs[i].entity()->name(), coordinator))
                named->setStoreURI(objectIDs[i].URIRepresentation());
}

// Points each renamed object's URI at a record for its new identifier before changes are recorded.
// Links are converted by looking up records through object IDs, so after this step a link to a
// renamed object gets the new string, whichever change mentions it.
void MVNEventBuilder::moveRecordsOfChangedIdentities(const MVNUpdateChangesData& data, const MVNDeleteChangesData& deleted) {
    performBlockAndWait([&] {
        // Links to the deleted objects are converted before their deletes are recorded.
        if (!deleted.orderedObjectIDs.empty() && deleted.globalIdStrings)
            if (auto records = MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs(deleted.orderedObjectIDs, *eventContext_))
                takeRecordsFoundByName(deleted.orderedObjectIDs, deleted.globalIdStrings, *records,
                                       deleted.persistentStoreCoordinator);
        if (data.objectIDs.empty() || !data.globalIdStrings) return;
        auto records = MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs(data.objectIDs, *eventContext_);
        if (!records) return;
        takeRecordsFoundByName(data.objectIDs, data.globalIdStrings, *records, data.persistentStoreCoordinator);
        for (size_t i = 0; i < records->size() && i < data.objectIDs.size() && i < data.globalIdStrings->size(); ++i) {
            const MVNGlobalIdentifierPtr& old = (*records)[i];
            const auto& now = (*data.globalIdStrings)[i];
            // Skips objects without a record, without a string or with an unchanged identifier.
            if (!old || !now || old->globalIdentifier() == now) continue;
            const data::ObjectID& id = data.objectIDs[i];
            const std::string entityName = id.entity()->name();
            // The new identifier may already have a record, for instance from an object that had
            // this name before. It is reused, so that one identifier does not get two records.
            auto found = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings({*now}, {entityName}, *eventContext_);
            MVNGlobalIdentifierPtr record = found && !found->empty() ? found->front() : nullptr;
            if (!record) {
                record = eventContext_->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
                if (!record) throw MVNException("Could not insert a global identifier");
                record->setNameOfEntity(entityName);
                record->setGlobalIdentifier(*now);
            }
            // The old record gives up the object, so a lookup by object ID finds the new record
            // alone. The old one is kept in movedIdentities_ because its delete is still to be
            // recorded.
            old->setStoreURI(std::nullopt);
            record->setStoreURI(id.URIRepresentation());
            movedIdentities_[id] = old;
        }
    });
}

// A record found by its identifier when its store URI no longer names the object: a merge running beside the
// save inserted the object anew (it was deleted, or not yet saved, when the merge looked) and moved the record
// to that insert, which its failed commit then never stored. Without it the save's delete or update would be
// lost for the other devices, and the next merge here would bring a deleted object back.
MVNGlobalIdentifierPtr MVNEventBuilder::recordNamed(const std::optional<std::string>& identifier, const std::string& entityName,
                                                    const std::shared_ptr<data::PersistentStoreCoordinator>& coordinator) {
    // Without a coordinator there is no way to check whether the record belongs to another stored
    // object, so nothing is taken.
    if (!identifier || !coordinator) return nullptr;
    auto found = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings({*identifier}, {entityName}, *eventContext_);
    if (!found || found->empty() || !found->front()) return nullptr;
    // A record that names another stored object is that object's (two of one identifier here): never taken.
    if (auto uri = found->front()->storeURI()) {
        bool stored = false;
        // The object is looked for in the store through a fresh context, so unsaved state of other
        // contexts plays no part. A URI that gives no ID, or an ID whose object cannot be fetched,
        // leaves the record free to be taken.
        if (auto id = coordinator->managedObjectIDForURIRepresentation(*uri)) {
            auto reader = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
            reader->performAndWait([&] {
                reader->setPersistentStoreCoordinator(coordinator);
                foundation::Error error;
                stored = reader->existingObjectWithID(*id, &error) != nullptr;
            });
        }
        if (stored) return nullptr;
    }
    MVN_LOG_WARNING("Global identifier " + *identifier + " found by its string: its store URI named another object");
    return found->front();
}

void MVNEventBuilder::addIdentityChange(const MVNGlobalIdentifierPtr& oldRecord, const std::string& newIdentifier,
                                        const data::ObjectID& objectID,
                                        const std::shared_ptr<data::PersistentStoreCoordinator>& coordinator) {
    // Records a changed identifier as the end of one object and the start of another. The delete
    // goes in first, under the old record, and its URI is cleared before the new record takes the
    // object.
    const std::string entityName = objectID.entity()->name();
    MVN_LOG_VERBOSE("Global identifier of " + entityName + " changed from " + oldRecord->globalIdentifier().value_or("") +
                    " to " + newIdentifier + "; recorded as a delete and an insert");
    addDeleteChange(oldRecord, entityName);
    oldRecord->setStoreURI(std::nullopt);
    // Every value as saved, read through a context of our own: the saving context's queue may be waiting on
    // this one.
    MVNPropertyChangeValues values;
    // All properties are read, not just the updated ones, because the other devices build the
    // object anew from this insert. Without a coordinator the values stay empty and the delete
    // alone is recorded.
    if (coordinator) {
        auto reader = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
        reader->performAndWait([&] {
            reader->setPersistentStoreCoordinator(coordinator);
            foundation::Error error;
            if (auto object = reader->existingObjectWithID(objectID, &error))
                values = MVNPropertyChangeValue::propertyChangesForObject(object, eventStore_, propertyNamesForObject(object),
                                                                          false, true);
        });
    }
    // Deleted by a later save already: that save's delete finds no record, and the delete above stands.
    if (values.empty()) return;
    // After moveRecordsOfChangedIdentities this finds the record made there. When that step was
    // not run, the record is made here.
    auto found = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings({newIdentifier}, {entityName}, *eventContext_);
    MVNGlobalIdentifierPtr record = found && !found->empty() ? found->front() : nullptr;
    if (!record) {
        record = eventContext_->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
        if (!record) throw MVNException("Could not insert a global identifier");
        record->setNameOfEntity(entityName);
        record->setGlobalIdentifier(newIdentifier);
    }
    record->setStoreURI(objectID.URIRepresentation());
    addObjectChangeOfType(MVNObjectChangeTypeInsert, record, entityName, std::move(values));
}

// The reading on the objects' context is finished before the event queue is entered, so neither
// queue is held while waiting for the other.
void MVNEventBuilder::addChangesForUpdatedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context,
                                                  unsigned options,
                                                  std::shared_ptr<MVNPropertyChangeValuesByObjectID> values) {
    if (objects.empty()) return;
    addUpdateChangesForChangesData(changesDataForUpdatedObjects(objects, context, options, std::move(values)));
}

// Deletes --------------------------------------------------------------------------------------------------------

MVNDeleteChangesData MVNEventBuilder::changesDataForDeletedObjects(const std::vector<data::ObjectPtr>& objects,
                                                                   data::Context& context) {
    // Collects IDs and identifier strings while the deleted objects can still be asked. The
    // strings are what lets addDeleteChangesForChangesData find a record whose URI no longer names
    // the object.
    MVNDeleteChangesData data;
    data.persistentStoreCoordinator = context.persistentStoreCoordinator();
    context.performAndWait([&] {
        for (const auto& object : objects) data.orderedObjectIDs.push_back(object->objectID());
        if (auto owner = mervion_.lock(); owner && !objects.empty()) data.globalIdStrings = owner->globalIdentifiersForManagedObjects(objects);
    });
    return data;
}

// Reaches the data files through the changes that refer to this record. They are only marked as
// deleted in the event context and go for good with its next save. When the fetch fails nothing is
// removed.
void MVNEventBuilder::deleteDataFilesOfGlobalIdentifier(const MVNGlobalIdentifierPtr& globalIdentifier) {
    data::FetchRequest request("MVNDataFile");
    request.predicate = data::Predicate::parse("objectChange.globalIdentifier == %@", {data::ObjectPtr(globalIdentifier)});
    foundation::Error error;
    auto files = eventContext_->executeFetchRequest(request, &error);
    if (!error.domain.empty()) return;
    for (const auto& file : files) eventContext_->deleteObject(file);
}

// An object with no record by ID is tried once more by its string. If that fails too it is logged
// and skipped, and the remaining deletes are still recorded.
void MVNEventBuilder::addDeleteChangesForChangesData(const MVNDeleteChangesData& data) {
    if (data.orderedObjectIDs.empty()) return;
    performBlockAndWait([&] {
        auto records = MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs(data.orderedObjectIDs, *eventContext_);
        if (!records) return;
        for (size_t i = 0; i < records->size() && i < data.orderedObjectIDs.size(); ++i) {
            const auto& id = data.orderedObjectIDs[i];
            MVNGlobalIdentifierPtr record = (*records)[i];
            if (!record && data.globalIdStrings && i < data.globalIdStrings->size())
                record = recordNamed((*data.globalIdStrings)[i], id.entity()->name(), data.persistentStoreCoordinator);
            if (!record) {
                MVN_LOG_ERROR("Deleted object with no global identifier. This can be due to creating and deleting two "
                              "separate objects with the same global id in a single save operation. ObjectID: " +
                              id.URIRepresentation());
                continue;
            }
            addDeleteChange(record, id.entity()->name());
        }
    });
}

// The single place where changes are made, and the one that ties them to event_. It runs on the
// event context's queue, inside a block of the calling method.
MVNObjectChangePtr MVNEventBuilder::insertObjectChange(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier,
                                                       const std::string& entityName) {
    auto change = eventContext_->insert<MVNObjectChange>("MVNObjectChange");
    if (!change) throw MVNException("Could not insert an object change");
    change->setStoreModificationEvent(event_);
    change->setType(type);
    change->setNameOfEntity(entityName);
    change->setGlobalIdentifier(globalIdentifier);
    return change;
}

// A delete carries no property values; the record alone says which object is gone. The data files
// of its earlier changes are no longer needed and go with it.
void MVNEventBuilder::addDeleteChange(const MVNGlobalIdentifierPtr& record, const std::string& entityName) {
    insertObjectChange(MVNObjectChangeTypeDelete, record, entityName);
    deleteDataFilesOfGlobalIdentifier(record);
}

void MVNEventBuilder::addChangesForDeletedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context) {
    if (objects.empty()) return;
    addDeleteChangesForChangesData(changesDataForDeletedObjects(objects, context));
}

// Unsaved changes ----------------------------------------------------------------------------------------------

bool MVNEventBuilder::addChangesForUnsavedManagedObjectContext(data::Context& context, foundation::Error* error) {
    // Returns false only when permanent IDs could not be obtained; in that case no change has been
    // recorded yet.
    bool obtained = true;
    std::vector<data::ObjectPtr> inserted, deleted, updated;
    context.performAndWait([&] {
        inserted = context.insertedObjects();
        deleted = context.deletedObjects();
        updated = context.updatedObjects();
        // Must precede the reading of identities: the records store the URI of each object's ID,
        // and a temporary ID would stop naming the object once it is saved.
        obtained = context.obtainPermanentIDs(inserted, error);
    });
    if (!obtained) return false;
    // Inserts come first because they create the records. An updated object linked to a new one
    // finds that record when its link is converted; in the opposite order the link would be logged
    // as missing and dropped.
    addChangesForInsertedObjects(inserted, false, context);
    addChangesForDeletedObjects(deleted, context);
    addChangesForUnsavedUpdatedObjects(updated, context);
    return true;
}

void MVNEventBuilder::addChangesForUnsavedUpdatedObjects(const std::vector<data::ObjectPtr>& objects,
                                                         data::Context& context) {
    if (objects.empty()) return;
    // Builds the value map that a save would otherwise have collected beforehand, keyed by object
    // ID. An object whose list comes out empty gets no entry and is therefore skipped by
    // changesDataForUpdatedObjects.
    auto values = std::make_shared<MVNPropertyChangeValuesByObjectID>();
    context.performAndWait([&] {
        for (const auto& object : objects) {
            // Only what changed, with its current value: a property left alone must not be cleared elsewhere.
            std::vector<std::string> names;
            for (const auto& [name, value] : object->changedValues()) names.push_back(name);
            auto list = MVNPropertyChangeValue::propertyChangesForObject(object, eventStore_, names, true, true);
            if (!list.empty()) (*values)[object->objectID()] = std::move(list);
        }
    });
    addChangesForUpdatedObjects(objects, context, MVNUpdateOptionPreSave | MVNUpdateOptionPreSaveWithValues, values);
}

// One object change ------------------------------------------------------------------------------------------------

void MVNEventBuilder::collectRelatedObjectIDs(const MVNPropertyChangeValues& values, std::vector<data::ObjectID>& related) {
    // Notes just the identifiers that still hold an object ID; those already turned into strings
    // need no record. The same ID may be noted many times, and recordsForObjectIDs removes the
    // repeats.
    auto note = [&](const MVNIdentifier& identifier) {
        if (const auto* id = identifier.objectID()) related.push_back(*id);
    };
    for (const auto& value : values) {
        if (value->relatedIdentifier) note(*value->relatedIdentifier);
        if (value->addedIdentifiers)
            for (const auto& member : *value->addedIdentifiers) note(member);
        if (value->removedIdentifiers)
            for (const auto& member : *value->removedIdentifiers) note(member);
        if (value->movedIdentifiersByIndex)
            for (const auto& [index, member] : *value->movedIdentifiersByIndex) note(member);
    }
}

// An ID without a record is missing from the returned map instead of being held as null, so the
// conversions can use an entry they find without checking it.
MVNEventBuilder::RecordsByObjectID MVNEventBuilder::recordsForObjectIDs(const std::vector<data::ObjectID>& related) {
    RecordsByObjectID records;
    if (related.empty()) return records;
    // Each ID asked once: a tag is named by every entry that has it.
    std::vector<data::ObjectID> distinct;
    // With 500 entries that share one tag, 500 mentions shrink to a single ID in the fetch. The
    // order of first mention is kept, and the answer is matched to it by index.
    distinct.reserve(related.size());
    {
        std::unordered_set<data::ObjectID, data::ObjectIDHash> seen;
        for (const auto& id : related)
            if (seen.insert(id).second) distinct.push_back(id);
    }
    auto found = MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs(distinct, *eventContext_);
    if (found)
        for (size_t i = 0; i < distinct.size() && i < found->size(); ++i)
            if ((*found)[i]) records[distinct[i]] = (*found)[i];
    return records;
}

// The path for a single change, with fetches of its own for the old data files and the related
// records. addInsertChangesForChangesData does the same work in bulk. The old files must go before
// the new values are set, or the fetch could take in the new ones.
void MVNEventBuilder::addObjectChangeOfType(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier,
                                            const std::string& entityName, MVNPropertyChangeValues values) {
    // The earlier changes of the object give up their data files; the new values bring their own.
    deleteDataFilesOfGlobalIdentifier(globalIdentifier);
    std::vector<data::ObjectID> related;
    collectRelatedObjectIDs(values, related);
    addObjectChange(type, globalIdentifier, entityName, std::move(values), recordsForObjectIDs(related));
}

// Converts the links with the records it is given and does not remove earlier data files; that is
// left to the caller.
void MVNEventBuilder::addObjectChange(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier,
                                      const std::string& entityName, MVNPropertyChangeValues values,
                                      const RecordsByObjectID& records) {
    auto change = insertObjectChange(type, globalIdentifier, entityName);
    for (const auto& value : values) convertRelationshipValuesToGlobalIdentifiers(*value, records);
    change->setPropertyChangeValues(std::move(values), {});
}

// Takes values whose links are already strings and the archive made from them. Nothing is
// converted here, so values and archive must come from the same converted list.
void MVNEventBuilder::addConvertedObjectChange(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier,
                                               const std::string& entityName, MVNPropertyChangeValues values,
                                               std::optional<foundation::Bytes> archive) {
    auto change = insertObjectChange(type, globalIdentifier, entityName);
    change->setPropertyChangeValues(std::move(values), std::move(archive), {});
}

// Attribute values pass through unchanged. Converting a value a second time does no harm, because
// identifiers that are already strings are kept as they are.
void MVNEventBuilder::convertRelationshipValuesToGlobalIdentifiers(MVNPropertyChangeValue& value,
                                                                   const RecordsByObjectID& records) {
    if (value.type == MVNPropertyChangeValue::ToOne) convertToOneRelationshipValues(value, records);
    else if (value.type == MVNPropertyChangeValue::ToMany || value.type == MVNPropertyChangeValue::OrderedToMany)
        convertToManyRelationshipValues(value, records);
}

namespace {
// Gives the identifier's own text if it has one, otherwise the string of the record for its object
// ID. Nothing comes back for a null identifier, for an ID not in the map, or for a record without
// an identifier.
std::optional<std::string> stringFor(const MVNIdentifier& identifier,
                                     const std::unordered_map<data::ObjectID, MVNGlobalIdentifierPtr, data::ObjectIDHash>& records) {
    if (const auto* text = identifier.string()) return *text;
    const auto* id = identifier.objectID();
    if (!id) return std::nullopt;
    auto found = records.find(*id);
    if (found == records.end()) return std::nullopt;
    return found->second->globalIdentifier();
}
}  // namespace

void MVNEventBuilder::convertToOneRelationshipValues(MVNPropertyChangeValue& value, const RecordsByObjectID& records) {
    // An absent target and an explicit null both end as an unset identifier, which is how an empty
    // link is stored.
    if (!value.relatedIdentifier || value.relatedIdentifier->isNull()) {
        value.relatedIdentifier.reset();
        return;
    }
    auto string = stringFor(*value.relatedIdentifier, records);
    // A target that cannot be named is logged and the link is stored as empty. The rest of the
    // object's values are still recorded.
    if (!string) {
        const auto* id = value.relatedIdentifier->objectID();
        MVN_LOG_ERROR("No global id found for to-one relationship with target objectID: " +
                      (id ? id->URIRepresentation() : std::string("?")));
        value.relatedIdentifier.reset();
        return;
    }
    value.relatedIdentifier = MVNIdentifier(*string);
}

void MVNEventBuilder::convertToManyRelationshipValues(MVNPropertyChangeValue& value, const RecordsByObjectID& records) {
    // The set is filled afterwards even if it was absent before, so an unset set becomes an empty
    // one. Members that cannot be named are left out, with one log line per set however many there
    // are.
    auto convert = [&](std::optional<MVNIdentifierSet>& set, const char* message) {
        MVNIdentifierSet converted;
        std::unordered_set<std::string> seen;
        bool missing = false;
        if (set)
            for (const auto& member : *set) {
                auto string = stringFor(member, records);
                if (!string) {
                    missing = true;
                    continue;
                }
                // Two objects may share one identifier, and the set is to name it once. Members
                // giving "red", "red" and nothing end as the single entry "red", with the missing
                // one logged.
                if (seen.insert(*string).second) converted.emplace_back(std::move(*string));
            }
        if (missing) MVN_LOG_ERROR(message);
        set = std::move(converted);
    };
    convert(value.addedIdentifiers,
            "Missing global ids for added ids in a to-many relationship. This is usually caused by saving multiple "
            "objects with the same global id at once.");
    convert(value.removedIdentifiers, "Missing global ids for removed ids in a to-many relationship.");
    if (value.type == MVNPropertyChangeValue::OrderedToMany && value.movedIdentifiersByIndex) {
        // Each member keeps its index. If the middle one of the indexes 0, 1 and 2 has no string,
        // 0 and 2 remain with a gap between them; closing it would shift the later members to
        // wrong positions.
        std::map<int64_t, MVNIdentifier> moved;
        for (const auto& [index, member] : *value.movedIdentifiersByIndex) {
            auto string = stringFor(member, records);
            if (!string) {
                const auto* id = member.objectID();
                MVN_LOG_WARNING("Missing global id for moved object with objectID: " +
                                (id ? id->URIRepresentation() : std::string("?")));
                continue;
            }
            moved[index] = MVNIdentifier(*string);
        }
        value.movedIdentifiersByIndex = std::move(moved);
    }
}
