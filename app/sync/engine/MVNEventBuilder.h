#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "app/sync/engine/MVNRevision.h"
#include "platform/data/Context.h"

using MVNPropertyChangeValues = std::vector<MVNPropertyChangeValuePtr>;
using MVNPropertyChangeValuesByObjectID =
    std::unordered_map<data::ObjectID, MVNPropertyChangeValues, data::ObjectIDHash>;

// The changes data: what is read of the app's objects on their context's queue and then written into the event
// store on its own, so that the app's thread is free as soon as the reading is done. Lists are aligned.
struct MVNInsertChangesData {
    std::vector<MVNPropertyChangeValues> changeArrays;
    std::vector<std::string> entityNames;
    std::vector<data::ObjectID> objectIDs;                      // the inserted objects' IDs
    std::optional<MVNGlobalIdentifierStrings> globalIdStrings;  // nothing: the mervion answered none
    std::vector<MVNGlobalIdentifierPtr> globalIds;              // filled by the caller after the identifiers are added
    // Aligned with the IDs once the identifiers are added: a record made for this insert, which so has no change
    // and no data file yet.
    std::vector<char> madeGlobalIds;
    bool empty() const { return changeArrays.empty(); }
};

struct MVNUpdateChangesData {
    std::vector<data::ObjectID> objectIDs;
    // Aligned with the IDs: each object's global identifier after the save (nothing: the mervion answered none).
    // One that differs from its record's is recorded as a delete of the old and an insert under the new.
    std::optional<MVNGlobalIdentifierStrings> globalIdStrings;
    std::shared_ptr<data::PersistentStoreCoordinator> persistentStoreCoordinator;
    std::shared_ptr<MVNPropertyChangeValuesByObjectID> propertyChangeValuesByObjectID;  // null: none given
    bool empty() const { return objectIDs.empty(); }
};

struct MVNDeleteChangesData {
    std::vector<data::ObjectID> orderedObjectIDs;
    // Aligned with the IDs: each object's global identifier, for a record that no longer names the object.
    std::optional<MVNGlobalIdentifierStrings> globalIdStrings;
    std::shared_ptr<data::PersistentStoreCoordinator> persistentStoreCoordinator;
    bool empty() const { return orderedObjectIDs.empty(); }
};

// Which form the update operations give the values: 2 pre-save only, 4 pre-save with values stored, 8 values
// stored from the saved state.
enum MVNUpdateOptions : unsigned {
    MVNUpdateOptionPreSave = 2,
    MVNUpdateOptionPreSaveWithValues = 4,
    MVNUpdateOptionSavedValues = 8,
};

// Writes one event into the event store: the event with its revisions, one object change per inserted,
// updated or deleted object, every reference to an app object as that object's global identifier, and at the
// end the event's type. Made for one event and dropped.
class MVNEventBuilder {
public:
    explicit MVNEventBuilder(std::shared_ptr<MVNEventStore> eventStore,
                             std::shared_ptr<data::Context> eventManagedObjectContext = nullptr);

    int16_t eventType() const { return eventType_; }
    const MVNEventPtr& event() const { return event_; }
    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    const std::shared_ptr<data::Context>& eventManagedObjectContext() const { return eventContext_; }
    std::shared_ptr<MVNPersistentStoreMervion> mervion() const { return mervion_.lock(); }
    void setMervion(const std::shared_ptr<MVNPersistentStoreMervion>& mervion) { mervion_ = mervion; }
    // A merge event's other stores end where the integration stopped: at the revision before each that waits.
    void setWaitingRevisions(std::map<std::string, int64_t> waiting) { waiting_ = std::move(waiting); }

    // The new event's own revision; nothing when the event store has no store identifier.
    std::optional<MVNRevision> makeNewEventOfType(int16_t type, const std::optional<std::string>& uniqueIdentifier);
    void finalizeNewEvent();
    void performBlockAndWait(const std::function<void()>& block);

    MVNInsertChangesData changesDataForInsertedObjects(const std::vector<data::ObjectPtr>& objects, bool objectsAreSaved,
                                                       data::Context& context);
    // `saved` tells whether the event store took the records (a failure is logged and they stay pending).
    std::vector<MVNGlobalIdentifierPtr> addGlobalIdentifiersForInsertChangesData(MVNInsertChangesData& data,
                                                                                 bool* saved = nullptr);
    void addInsertChangesForChangesData(const MVNInsertChangesData& data);
    void addChangesForInsertedObjects(const std::vector<data::ObjectPtr>& objects, bool objectsAreSaved,
                                      data::Context& context);
    // The same for a large batch of saved objects read on another private context (a store's import): their
    // global identifiers are made and saved on the event queue while their values are built on the reading
    // context's queue, which must not be the event queue.
    void addChangesForImportedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context);

    // Only objects with a list in the dictionary take part; their values are completed in place.
    MVNUpdateChangesData changesDataForUpdatedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context,
                                                      unsigned options,
                                                      std::shared_ptr<MVNPropertyChangeValuesByObjectID> values);
    void addUpdateChangesForChangesData(const MVNUpdateChangesData& data);
    // Before any value of the save is converted: the records of updated objects whose identifier changed are
    // moved to the new identifier, so that the save's relationships to them name what they are now. The update
    // step then records each as a delete of the old record and an insert under the new one. Updated and deleted
    // objects whose records are found only by their identifier (see recordNamed) take them here too, so that
    // the links converted before their own changes name them.
    void moveRecordsOfChangedIdentities(const MVNUpdateChangesData& data, const MVNDeleteChangesData& deleted = {});
    void addChangesForUpdatedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context,
                                     unsigned options, std::shared_ptr<MVNPropertyChangeValuesByObjectID> values);

    MVNDeleteChangesData changesDataForDeletedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context);
    void addDeleteChangesForChangesData(const MVNDeleteChangesData& data);
    void addChangesForDeletedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context);

    // The changes of a context not saved yet; false (recording nothing) when permanent IDs cannot be obtained.
    bool addChangesForUnsavedManagedObjectContext(data::Context& context, foundation::Error* error);
    void addChangesForUnsavedUpdatedObjects(const std::vector<data::ObjectPtr>& objects, data::Context& context);

    void addObjectChangeOfType(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier,
                               const std::string& entityName, MVNPropertyChangeValues values);

    // The property names a value list is made of: every property of the entity, plus the photo of a
    // description that has one.
    static std::vector<std::string> propertyNamesForObject(const data::ObjectPtr& object);
    static bool isDescriptionWithPhoto(const data::ObjectPtr& object);

private:
    // On the reading context's queue.
    std::vector<MVNPropertyChangeValues> valuesOfInsertedObjects(const std::vector<data::ObjectPtr>& objects,
                                                                 bool objectsAreSaved);
    void addIdentitiesOfInsertedObjects(const std::vector<data::ObjectPtr>& objects, MVNInsertChangesData& data);
    using RecordsByObjectID = std::unordered_map<data::ObjectID, MVNGlobalIdentifierPtr, data::ObjectIDHash>;
    void convertRelationshipValuesToGlobalIdentifiers(MVNPropertyChangeValue& value, const RecordsByObjectID& records);
    static void collectRelatedObjectIDs(const MVNPropertyChangeValues& values, std::vector<data::ObjectID>& related);
    RecordsByObjectID recordsForObjectIDs(const std::vector<data::ObjectID>& related);
    // The change with its relationships converted through `records`; the caller has cleared earlier data files.
    void addObjectChange(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier, const std::string& entityName,
                         MVNPropertyChangeValues values, const RecordsByObjectID& records);
    // The same for values converted already, with their archive (nothing: made here).
    void addConvertedObjectChange(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier, const std::string& entityName,
                                  MVNPropertyChangeValues values, std::optional<foundation::Bytes> archive);
    void convertToOneRelationshipValues(MVNPropertyChangeValue& value, const RecordsByObjectID& records);
    void convertToManyRelationshipValues(MVNPropertyChangeValue& value, const RecordsByObjectID& records);
    void deleteDataFilesOfGlobalIdentifier(const MVNGlobalIdentifierPtr& globalIdentifier);
    // A new change of the event under construction, of that type, object and entity.
    MVNObjectChangePtr insertObjectChange(int16_t type, const MVNGlobalIdentifierPtr& globalIdentifier,
                                          const std::string& entityName);
    void addDeleteChange(const MVNGlobalIdentifierPtr& record, const std::string& entityName);
    // Each object without a record (`records`, aligned) takes the record its identifier finds, if recordNamed
    // gives it up.
    void takeRecordsFoundByName(const std::vector<data::ObjectID>& objectIDs,
                                const std::optional<MVNGlobalIdentifierStrings>& strings,
                                const std::vector<MVNGlobalIdentifierPtr>& records,
                                const std::shared_ptr<data::PersistentStoreCoordinator>& coordinator);
    MVNGlobalIdentifierPtr recordNamed(const std::optional<std::string>& identifier, const std::string& entityName,
                                       const std::shared_ptr<data::PersistentStoreCoordinator>& coordinator);
    // An updated object whose global identifier is no longer its record's: a delete of the old record and an
    // insert of all its saved values under the new identifier.
    void addIdentityChange(const MVNGlobalIdentifierPtr& oldRecord, const std::string& newIdentifier,
                           const data::ObjectID& objectID,
                           const std::shared_ptr<data::PersistentStoreCoordinator>& coordinator);

    std::shared_ptr<MVNEventStore> eventStore_;
    std::shared_ptr<data::Context> eventContext_;
    std::weak_ptr<MVNPersistentStoreMervion> mervion_;
    int16_t eventType_ = 0;
    MVNEventPtr event_;
    std::map<std::string, int64_t> waiting_;
    // Old records of the identities moved by moveRecordsOfChangedIdentities, by object.
    std::unordered_map<data::ObjectID, MVNGlobalIdentifierPtr, data::ObjectIDHash> movedIdentities_;
};
