#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "app/sync/engine/MVNRevision.h"
#include "platform/data/Context.h"
#include "platform/data/Model.h"
#include "platform/foundation/Error.h"

// The schema of the event store and of every event file: events, their revisions, the object changes they carry,
// the global identities of the app's objects, and the data files the changes name. Every call runs on the queue
// of the context that holds the objects.

class MVNStoreModificationEvent;
class MVNEventRevision;
class MVNObjectChange;
class MVNGlobalIdentifier;
class MVNDataFile;
using MVNEventPtr = std::shared_ptr<MVNStoreModificationEvent>;
using MVNEventRevisionPtr = std::shared_ptr<MVNEventRevision>;
using MVNObjectChangePtr = std::shared_ptr<MVNObjectChange>;
using MVNGlobalIdentifierPtr = std::shared_ptr<MVNGlobalIdentifier>;
using MVNDataFilePtr = std::shared_ptr<MVNDataFile>;

inline constexpr const char* kMVNEventStoreModelName = "MVNEventStoreModel";
// Marks what the event migrator does not copy into event files.
inline constexpr const char* kMVNExcludeFromMigrationKey = "excludeFromMigration";

// While one stands on a thread, the event objects inserted there draw no identifiers of their own: they are
// copies, and the copy sets the identifier it brings.
class MVNInsertingCopies {
public:
    MVNInsertingCopies();
    ~MVNInsertingCopies();
    MVNInsertingCopies(const MVNInsertingCopies&) = delete;
    MVNInsertingCopies& operator=(const MVNInsertingCopies&) = delete;
    static bool active();

private:
    bool previous_;
};

enum MVNStoreModificationEventType : int16_t {
    MVNStoreModificationEventTypeIncomplete = 0,
    MVNStoreModificationEventTypeBaseline = 100,
    MVNStoreModificationEventTypeSave = 200,
    MVNStoreModificationEventTypeMerge = 300,
};

enum MVNObjectChangeType : int16_t {
    MVNObjectChangeTypeInsert = 100,
    MVNObjectChangeTypeUpdate = 200,
    MVNObjectChangeTypeDelete = 300,
};

// The five classes under their entity names; once per process.
void MVNRegisterEventModelClasses();
// The model's versions directory in the main bundle; nothing when the bundle lacks it.
std::optional<std::string> MVNEventStoreModelPath();
// The current version of the event model (the classes registered first).
std::shared_ptr<const data::Model> MVNLoadEventStoreModel(foundation::Error* error = nullptr);

// Event order: ascending global count, then timestamp, then the store identifier of the own revision.
std::vector<MVNEventPtr> MVNSortStoreModificationEvents(std::vector<MVNEventPtr> events);

class MVNStoreModificationEvent : public data::ManagedObject {
public:
    void awakeFromInsert() override;
    void awakeFromFetch() override;

    std::string uniqueIdentifier();
    void setUniqueIdentifier(const std::string& identifier);
    int16_t type();
    void setType(int16_t type);
    int64_t globalCount();
    void setGlobalCount(int64_t count);
    double timestamp();
    void setTimestamp(double seconds);
    std::optional<std::string> modelVersion();
    void setModelVersion(const std::optional<std::string>& version);
    MVNEventRevisionPtr eventRevision();
    std::vector<MVNEventRevisionPtr> eventRevisionsOfOtherStores();
    std::vector<MVNObjectChangePtr> objectChanges();

    // The other stores' revisions, and with the own revision added (which wins over a duplicate, logged).
    MVNRevisionSet revisionSetOfOtherStoresAtCreation();
    MVNRevisionSet revisionSet();
    // New records made from the set become the other stores' revisions (records held before stay).
    void setRevisionSetOfOtherStoresAtCreation(const MVNRevisionSet& set);
    // Replaces every revision record: the set's entry for the store (-1 without one) becomes the own revision,
    // the others the other stores'. The caller's set holds the same afterwards.
    void setRevisionSet(MVNRevisionSet& set, const std::string& persistentStoreIdentifier);
    void deleteEventRevisions();

    // Nothing when both are absent or empty.
    static data::PredicatePtr predicateForAllowedTypes(const std::vector<int16_t>& types,
                                                       const std::optional<std::string>& persistentStoreIdentifier);
    // Fetch failures are logged and give nothing; so does more than one match for a single event.
    static std::optional<std::vector<MVNEventPtr>> fetchStoreModificationEventsWithTypes(
        const std::vector<int16_t>& types, const std::optional<std::string>& persistentStoreIdentifier,
        data::Context& context);
    static MVNEventPtr fetchStoreModificationEventWithUniqueIdentifier(const std::string& uniqueIdentifier,
                                                                       data::Context& context);
    static MVNEventPtr fetchStoreModificationEventWithUniqueIdentifier(const std::string& uniqueIdentifier,
                                                                       int64_t globalCount,
                                                                       const std::string& persistentStorePrefix,
                                                                       data::Context& context);
    static MVNEventPtr fetchStoreModificationEventWithAllowedTypes(
        const std::vector<int16_t>& types, const std::optional<std::string>& persistentStoreIdentifier,
        int64_t revisionNumber, data::Context& context);
    static MVNEventPtr fetchNonBaselineEventForPersistentStoreIdentifier(const std::string& persistentStoreIdentifier,
                                                                         int64_t revisionNumber,
                                                                         data::Context& context);
    static std::optional<std::vector<MVNEventPtr>> fetchNonBaselineEventsForPersistentStoreIdentifier(
        const std::string& persistentStoreIdentifier, int64_t sinceRevisionNumber, data::Context& context);
    static MVNEventPtr fetchMostRecentBaselineStoreModificationEvent(data::Context& context);
    static std::optional<std::vector<MVNEventPtr>> fetchNonBaselineEventsUpToGlobalCount(int64_t globalCount,
                                                                                          data::Context& context);
    static std::optional<std::vector<MVNEventPtr>> fetchNonBaselineEvents(data::Context& context);
    static void prefetchRelatedObjectsForStoreModificationEvents(const std::vector<MVNEventPtr>& events);
};

class MVNEventRevision : public data::ManagedObject {
public:
    std::optional<std::string> persistentStoreIdentifier();
    int64_t revisionNumber();
    MVNEventPtr storeModificationEvent();
    MVNEventPtr storeModificationEventForOtherStores();
    // The record's store and number with the global count of the event that holds it (-1 without one).
    MVNRevision revision();

    static MVNEventRevisionPtr makeEventRevision(const std::optional<std::string>& persistentStoreIdentifier,
                                                 int64_t revisionNumber, data::Context& context);
    static std::vector<MVNEventRevisionPtr> makeEventRevisions(const MVNRevisionSet& set, data::Context& context);
    static std::optional<std::set<std::string>> fetchPersistentStoreIdentifiers(data::Context& context);
};

class MVNObjectChange : public data::ManagedObject {
public:
    int16_t type();
    void setType(int16_t type);
    std::optional<std::string> nameOfEntity();
    void setNameOfEntity(const std::string& name);
    MVNGlobalIdentifierPtr globalIdentifier();
    void setGlobalIdentifier(const MVNGlobalIdentifierPtr& identifier);
    MVNEventPtr storeModificationEvent();
    void setStoreModificationEvent(const MVNEventPtr& event);
    std::vector<MVNDataFilePtr> dataFiles();

    // The stored archive of the values (transformable, as bytes); null when there is none.
    foundation::Value propertyChangeValuesArchive();
    void setPropertyChangeValuesArchive(foundation::Value archive);

    // The values, decoded from the archive on first read; nothing (with the archive's error) when the archive is
    // unreadable, and callers then treat the change as damaged. No archive reads as no values.
    std::optional<std::vector<MVNPropertyChangeValuePtr>> propertyChangeValues(foundation::Error* error = nullptr);
    // What an archive value reads as, the same rule for a change's own and for values decoded elsewhere: no values
    // for null, an error for anything but data, else what `decode` reads of the bytes; a failure is logged.
    using ArchiveDecoder = std::function<std::optional<std::vector<MVNPropertyChangeValuePtr>>(const foundation::Bytes&,
                                                                                                foundation::Error*)>;
    static std::optional<std::vector<MVNPropertyChangeValuePtr>> valuesOfArchive(const foundation::Value& archive,
                                                                                  foundation::Error* error,
                                                                                  const ArchiveDecoder& decode);
    // Stores the values (encoded again at once and at each save) and brings the data-file records in step.
    void setPropertyChangeValues(std::vector<MVNPropertyChangeValuePtr> values);
    void setPropertyChangeValues(std::vector<MVNPropertyChangeValuePtr> values, const std::vector<std::string>& oldDataFiles);
    // The same with the values' archive made beforehand (MVNPropertyChangeValue::archivedData of these values);
    // nothing archives them here.
    void setPropertyChangeValues(std::vector<MVNPropertyChangeValuePtr> values, std::optional<foundation::Bytes> archive,
                                 const std::vector<std::string>& oldDataFiles);
    void updateDataFiles(const std::vector<std::string>& oldNames);
    // Adds the other change's properties this one lacks and merges to-many values into this one's.
    void mergeValuesFromSubordinateObjectChange(MVNObjectChange& other);
    void willSave() override;

    // Valid when the change deletes or the value is present; else -1 of "MVNErrorDomain".
    bool validatePropertyChangeValues(const foundation::Value& proposed, foundation::Error* error);
    bool validateForInsert(foundation::Error* error) override;
    bool validateForUpdate(foundation::Error* error) override;

private:
    void encodeValues();
    void storeArchive(std::optional<foundation::Bytes> bytes, const foundation::Error& error);
    std::optional<std::vector<MVNPropertyChangeValuePtr>> decoded_;
    foundation::Value decodedFrom_;  // the archive decoded_ was read from or written to
    // The values have been handed out since they were last archived, so they may have changed in place.
    bool handedOut_ = true;
};

class MVNGlobalIdentifier : public data::ManagedObject {
public:
    void awakeFromInsert() override;

    std::optional<std::string> globalIdentifier();
    void setGlobalIdentifier(const std::string& identifier);
    std::optional<std::string> nameOfEntity();
    void setNameOfEntity(const std::string& name);
    std::optional<std::string> storeURI();
    void setStoreURI(const std::optional<std::string>& uri);
    std::vector<MVNObjectChangePtr> objectChanges();

    // Aligned with the IDs: the record whose storeURI is the ID's URI, or null; empty for no IDs.
    static std::optional<std::vector<MVNGlobalIdentifierPtr>> fetchGlobalIdentifiersForObjectIDs(
        const std::vector<data::ObjectID>& objectIDs, data::Context& context);
    // Aligned with the strings: the record of that string and the entity name at the same position, or null.
    static std::optional<std::vector<MVNGlobalIdentifierPtr>> fetchGlobalIdentifiersForIdentifierStrings(
        const std::vector<std::string>& identifiers, const std::vector<std::string>& entityNames,
        data::Context& context);
    static std::optional<std::vector<MVNGlobalIdentifierPtr>> fetchUnreferencedGlobalIdentifiers(
        data::Context& context);
};

class MVNDataFile : public data::ManagedObject {
public:
    std::optional<std::string> filename();
    void setFilename(const std::string& name);
    MVNObjectChangePtr objectChange();
    void setObjectChange(const MVNObjectChangePtr& change);

    // The names of the records that belong to a change; the empty set when the fetch fails (logged).
    static std::set<std::string> allFilenames(data::Context& context);
};
