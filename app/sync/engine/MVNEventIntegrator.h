#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/sync/engine/MVNEventBuilder.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "app/sync/engine/MVNRevision.h"
#include "app/sync/engine/MVNRevisionManager.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Value.h"

inline constexpr const char* kMVNEventIntegratorQueueLabel = "com.mooddiary.engine.mervions.eventintegrator";

// Brings the other devices' events into the entry store: each run opens the store file through a coordinator
// and a private-queue context of its own (the merge context), replays the events the revision manager selects
// in their global order, lets the owner repair the result, saves the merge context and records the run as a
// merge event. The replayed changes themselves are not recorded: every device replays the same events.
class MVNEventIntegrator : public std::enable_shared_from_this<MVNEventIntegrator> {
public:
    using ShouldSaveBlock = std::function<bool(data::Context& mergeContext, data::Context& reparationContext)>;
    using FailedSaveBlock =
        std::function<bool(data::Context& mergeContext, const foundation::Error& error, data::Context& reparationContext)>;
    using DidSaveBlock = std::function<void(data::Context& mergeContext, const foundation::UserInfo& saveInfo)>;
    using Completion = std::function<void(std::optional<foundation::Error>)>;
    // Photo file name to "photoName", "thumbName", "photoChecksum", "thumbChecksum".
    using PhotoTable = foundation::Dictionary;
    using PhotoTableCompletion = std::function<void(std::optional<PhotoTable>, std::optional<foundation::Error>)>;

    static std::shared_ptr<MVNEventIntegrator> make(const std::string& storeURL,
                                                    std::shared_ptr<const data::Model> managedObjectModel,
                                                    std::shared_ptr<MVNEventStore> eventStore);
    ~MVNEventIntegrator();
    MVNEventIntegrator(const MVNEventIntegrator&) = delete;
    MVNEventIntegrator& operator=(const MVNEventIntegrator&) = delete;

    const std::string& storeURL() const { return storeURL_; }
    const std::shared_ptr<const data::Model>& managedObjectModel() const { return model_; }
    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    std::shared_ptr<data::Context> managedObjectContext() const;
    void setManagedObjectContext(std::shared_ptr<data::Context> context);
    // The options the entry store is opened with: the app's own journal mode unless the owner sets others.
    const data::StoreOptions& persistentStoreOptions() const { return options_; }
    void setPersistentStoreOptions(data::StoreOptions options) { options_ = std::move(options); }
    std::shared_ptr<MVNPersistentStoreMervion> mervion() const { return mervion_.lock(); }
    void setMervion(const std::shared_ptr<MVNPersistentStoreMervion>& mervion) { mervion_ = mervion; }
    void setShouldSaveBlock(ShouldSaveBlock block) { shouldSaveBlock_ = std::move(block); }
    void setFailedSaveBlock(FailedSaveBlock block) { failedSaveBlock_ = std::move(block); }
    void setDidSaveBlock(DidSaveBlock block) { didSaveBlock_ = std::move(block); }

    // One run; the completion is called on the owner's main queue.
    void mergeEventsWithCompletion(Completion completion);
    // The photo table of the entry store; the completion is called before this returns.
    void createPhotosAndThumbsWithCompletion(const PhotoTableCompletion& completion);
    // The same table made on the integrator's queue; the completion is called on the owner's main queue. The
    // merge's step takes this road, so that opening the store and reading every photo holds no main turn.
    void createPhotosAndThumbsOnQueueWithCompletion(PhotoTableCompletion completion);

    // Watching the saves of other contexts on the same store file, between a merge's first and last step.
    void startMonitoringSaves();
    void stopMonitoringSaves();
    bool saveOccurredDuringMerge() const { return saveOccurredDuringMerge_.load(); }

    bool needsFullIntegration();

private:
    MVNEventIntegrator(std::string storeURL, std::shared_ptr<const data::Model> model, std::shared_ptr<MVNEventStore> store);

    // Ends the run's steps: `stop` keeps the step's error and leaves through the run's one handler.
    [[noreturn]] void stop(foundation::Error error);

    bool openStore(foundation::Error* error);
    void runMerge(const Completion& completion);
    bool integrate(foundation::Error* error);
    bool repairWithMergeEventBuilder(MVNEventBuilder& builder, foundation::Error* error);
    bool commitWithMergeEventBuilder(MVNEventBuilder& builder, foundation::Error* error);
    bool saveContext(foundation::Error* error);
    bool checkUniquenessOfEventWithRevision(const std::optional<MVNRevision>& revision, data::Context& eventContext);
    void completeSuccessfullyWithCompletion(const Completion& completion);
    void failWithCompletion(const Completion& completion, const foundation::Error& error);
    void contextSaving(const foundation::Notification& notification);
    std::shared_ptr<data::Context> makeReparationContext();
    std::shared_ptr<foundation::NotificationCenter> center() const;
    std::shared_ptr<foundation::Queue> mainQueue() const;

    // Applying object changes -------------------------------------------------------------------------------------
    struct ObjectKey {
        std::string entityName;
        std::string identifier;
        bool operator<(const ObjectKey& other) const {
            return entityName != other.entityName ? entityName < other.entityName : identifier < other.identifier;
        }
        bool operator==(const ObjectKey&) const = default;
    };
    struct ObjectKeyHash {
        size_t operator()(const ObjectKey& key) const {
            const size_t h = std::hash<std::string>()(key.entityName);
            return h ^ (std::hash<std::string>()(key.identifier) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        }
    };
    struct PreparedChange {
        MVNObjectChangePtr change;
        int16_t type = 0;
        std::string entityName;
        MVNGlobalIdentifierPtr record;
        std::optional<std::string> identifier;        // the record's string
        std::optional<std::string> recordEntityName;  // the record's entity
        std::vector<MVNPropertyChangeValuePtr> values;
    };
    // An event's place in the order every device applies events in; a baseline comes before all.
    struct EventKey {
        bool baseline = false;
        int64_t globalCount = 0;
        double timestamp = 0;
        std::string store;
        bool operator<(const EventKey& other) const {
            if (baseline != other.baseline) return baseline;
            if (globalCount != other.globalCount) return globalCount < other.globalCount;
            if (timestamp != other.timestamp) return timestamp < other.timestamp;
            return store < other.store;
        }
        static EventKey of(const MVNEventPtr& event);
    };
    struct PreparedEvent {
        MVNEventPtr event;
        EventKey key;
        std::vector<PreparedChange> changes;  // in order: type, then identifier
    };
    // The inserts and deletes of each (entity, identifier), with the events they belong to.
    using Lives = std::unordered_map<ObjectKey, std::vector<std::pair<EventKey, int16_t>>, ObjectKeyHash>;
    struct RunState {
        std::unordered_map<ObjectKey, data::ObjectPtr, ObjectKeyHash> objects;  // found or made in this run
        std::unordered_set<std::string> settled;        // looked up, or made, in this run
        std::unordered_map<const data::ManagedObject*, std::string> identifierOfObject;
        std::map<std::string, std::unordered_set<const data::ManagedObject*>> insertedByEntity;  // full only
        // Objects made in this run and their records, whose store URIs are written once at the end.
        struct Made {
            MVNGlobalIdentifierPtr record;
            data::ObjectPtr object;
            std::optional<std::string> storeURI;  // once its ID is permanent
        };
        std::vector<Made> made;
        // The records of every identifier the run's changes name, fetched once and read on the event store's
        // queue, so the merge context's queue needs no event-store object to find the run's objects.
        struct RecordURI {
            std::string entity;
            std::string storeURI;
        };
        std::unordered_map<std::string, std::vector<RecordURI>> recordsByString;
        bool full = false;
        // Full only: the to-many links this run made, each from both sides (object, relationship, member).
        struct Link {
            const data::ManagedObject* object;
            std::string relationship;
            const data::ManagedObject* member;
            bool operator==(const Link&) const = default;
        };
        struct LinkHash {
            size_t operator()(const Link& link) const {
                return std::hash<const void*>()(link.object) ^ (std::hash<std::string>()(link.relationship) << 1) ^
                       (std::hash<const void*>()(link.member) << 2);
            }
        };
        std::unordered_set<Link, LinkHash> links;
        // The inserts and deletes the event store holds of each identifier the run names, in order: whether its
        // object lived at the event being applied, as on a device that applied all in order.
        Lives lives;
        const EventKey* current = nullptr;
        bool deadAtCurrentEvent(const std::string& entity, const std::string& identifier) const;
        void noteLink(const data::ObjectPtr& object, const data::RelationshipDescription& relationship,
                      const data::ObjectPtr& member, bool linked);
    };

    // `meanwhile` is called on this queue with the identifier strings of the changes' own records while their
    // archives decode; `ownLives` gets the lives the run's own changes make, gathered meanwhile too.
    std::optional<std::vector<PreparedEvent>> prepareEvents(const std::vector<MVNEventPtr>& events, data::Context& eventContext,
                                                            foundation::Error* error,
                                                            const std::function<void(std::set<std::string>)>& meanwhile,
                                                            Lives* ownLives = nullptr);
    void applyEvent(const PreparedEvent& event, RunState& state);
    void insertObjects(const std::vector<const PreparedChange*>& changes, RunState& state);
    void lookUpObjects(const std::vector<const PreparedChange*>& changes, RunState& state);
    template <class Visit>
    static void forEachIdentifierString(const std::vector<const PreparedChange*>& changes, const Visit& visit);
    // `held`: events whose changes the run holds already; their lives are not read again.
    void fetchRecords(const std::set<std::string>& strings, data::Context& eventContext, RunState& state,
                      const std::vector<data::ObjectPtr>* held = nullptr);
    void fetchLives(const std::vector<data::ObjectPtr>& records, data::Context& eventContext, RunState& state,
                    const std::vector<data::ObjectPtr>* held = nullptr);
    void applyObjectPropertyChanges(const std::vector<const PreparedChange*>& changes, RunState& state);
    void applyDeletionChanges(const std::vector<const PreparedChange*>& changes, RunState& state);
    void applyAttributeChanges(const std::vector<MVNPropertyChangeValuePtr>& values, const data::ObjectPtr& object);
    void applyToOneRelationshipChanges(const std::vector<MVNPropertyChangeValuePtr>& values, const data::ObjectPtr& object,
                                       RunState& state);
    void applyToManyRelationshipChanges(const std::vector<MVNPropertyChangeValuePtr>& values,
                                        const data::ObjectPtr& object, RunState& state);
    void applyOrderedToManyRelationshipChanges(const std::vector<MVNPropertyChangeValuePtr>& values,
                                               const data::ObjectPtr& object, RunState& state);
    data::ObjectPtr targetFor(const data::RelationshipDescription& relationship, const std::string& identifier,
                              RunState& state);
    void nullifyRelationshipsAndDeleteObject(const data::ObjectPtr& object);
    void deleteUnreferencedObjects(const RunState& state);
    void dropLinksTheRunDidNotMake(const RunState& state);
    void obtainPermanentIDsOfNewObjects(RunState& state);
    void recordStoreURIsOfNewObjects(RunState& state);
    void putBackStoreURIsOfUncommittedObjects(data::Context& eventContext);
    // The run's decoded values and tables, which name no object of a context, freed on a thread of their own.
    void freeLater(std::shared_ptr<void> leftovers);
    static bool setValueForKeyInObject(const foundation::Value& value, const std::string& key, const data::ObjectPtr& object);

    std::string storeURL_;
    std::shared_ptr<const data::Model> model_;
    std::shared_ptr<MVNEventStore> eventStore_;
    data::StoreOptions options_;
    std::weak_ptr<MVNPersistentStoreMervion> mervion_;
    ShouldSaveBlock shouldSaveBlock_;
    FailedSaveBlock failedSaveBlock_;
    DidSaveBlock didSaveBlock_;
    std::shared_ptr<foundation::Queue> queue_;
    std::thread freeing_;  // of the last run's leftovers

    mutable std::mutex mutex_;  // the merge context pointer
    std::shared_ptr<data::Context> context_;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator_;
    foundation::UserInfo saveInfoDictionary_;
    std::optional<std::string> newEventUniqueId_;
    std::atomic<bool> saveOccurredDuringMerge_{false};
    // Of the run's integration, on the integrator's queue: the stores that wait, from which revision.
    std::map<std::string, int64_t> waitingRevisions_;
    // The records whose store URIs the run points at its new objects, saved before the commit, with what they
    // named before; kept until the commit has stored those objects.
    struct StoreURIChange {
        data::ObjectID record;
        std::optional<std::string> before;
        std::string written;
    };
    std::vector<StoreURIChange> uncommittedStoreURIs_;
    foundation::NotificationObserver willSaveObserver_, didSaveObserver_;
    std::optional<foundation::Error> stepError_;
};

// Whether a value may be stored in the attribute as it is: the attribute's kind, integers within its range,
// finite numbers, nothing only where the attribute is optional.
bool MVNValueFitsAttribute(const foundation::Value& value, const data::AttributeDescription& attribute);
