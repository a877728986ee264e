#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/data/FetchRequest.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/ObjectTable.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/data/SQLiteStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"

namespace data {

// Names and user-info keys of the context notifications, posted through the context's notification centre (the
// default centre unless another was set) on the saving context's thread, object: the context. The object lists are std::vector<ObjectPtr> (objects carry
// permanent IDs by then when the save reached a store); the ID lists std::vector<ObjectID>.
inline constexpr const char* kContextWillSaveNotification = "MoodDataContextWillSaveNotification";
inline constexpr const char* kContextDidSaveNotification = "MoodDataContextDidSaveNotification";
inline constexpr const char* kInsertedObjectsKey = "inserted";
inline constexpr const char* kUpdatedObjectsKey = "updated";
inline constexpr const char* kDeletedObjectsKey = "deleted";
inline constexpr const char* kInsertedObjectIDsKey = "insertedObjectIDs";
inline constexpr const char* kUpdatedObjectIDsKey = "updatedObjectIDs";
inline constexpr const char* kDeletedObjectIDsKey = "deletedObjectIDs";

// What one save changed, by ID: safe to hand to a context on another thread.
struct SaveInfo {
    std::vector<ObjectID> inserted, updated, deleted;
};

// A scratch pad of objects over a coordinator or over a parent context. A main-queue context is used on the
// main queue, a private-queue context inside its perform blocks, a confined one on the thread that uses it.
// Its objects are touched only where the context may be.
class Context : public std::enable_shared_from_this<Context>, private ObjectOwner {
public:
    enum class ConcurrencyType { Confinement, MainQueue, PrivateQueue };

    static std::shared_ptr<Context> make(ConcurrencyType type = ConcurrencyType::Confinement);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ConcurrencyType concurrencyType() const { return type_; }
    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    // The coordinator, also reached through the parent chain.
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setParentContext(std::shared_ptr<Context> parent);
    const std::shared_ptr<Context>& parentContext() const { return parent_; }
    void setMergePolicy(MergePolicy policy) { mergePolicy_ = policy; }
    // Where will-save and did-save are posted; null restores the default centre.
    void setNotificationCenter(std::shared_ptr<foundation::NotificationCenter> center) { center_ = std::move(center); }
    std::shared_ptr<foundation::NotificationCenter> notificationCenter() const {
        return center_ ? center_ : foundation::NotificationCenter::defaultCenter();
    }
    MergePolicy mergePolicy() const { return mergePolicy_; }
    // How many of this context's did-save notices are being delivered now: an observer of one may save again,
    // and that save's will-save then comes before the earlier save's other observers have heard of it.
    int didSaveDepth() const { return didSaveDepth_; }
    std::shared_ptr<const Model> model() const;

    // Runs a block on the context's queue: later (perform) or now, waiting (performAndWait). Already on that
    // queue, performAndWait runs inline, so it may nest; the main thread may wait on a private child of a
    // main-queue context, whose calls into the parent then run inline. A confined context runs both inline.
    void perform(std::function<void()> block);
    void performAndWait(const std::function<void()>& block);

    // A new object of the entity (null, logged, for an unknown or abstract entity); defaults set, then
    // awakeFromInsert.
    ObjectPtr insertNewObject(const std::string& entityName);
    template <class T>
    std::shared_ptr<T> insert(const std::string& entityName) {
        return std::dynamic_pointer_cast<T>(insertNewObject(entityName));
    }
    // Marks the object deleted: prepareForDeletion, then the delete rules (cascade deletes, nullify unlinks,
    // deny is checked when saving).
    void deleteObject(const ObjectPtr& object);
    // Cancels a deletion of this context that is not saved yet: the object is live again, as an update. What the
    // delete rules did (links cut, cascaded deletes, prepareForDeletion) stays done. False, and nothing changes,
    // for an object this context has not deleted.
    bool undeleteObject(const ObjectPtr& object);

    // The registered object of an ID, else a new fault for it (not checked against the store).
    ObjectPtr objectWithID(const ObjectID& id);
    // The object of an ID with its values loaded; null with ObjectNotFound when it does not exist.
    ObjectPtr existingObjectWithID(const ObjectID& id, foundation::Error* error);
    ObjectPtr objectRegisteredForID(const ObjectID& id) const;
    bool obtainPermanentIDs(const std::vector<ObjectPtr>& objects, foundation::Error* error);

    std::vector<ObjectPtr> executeFetchRequest(const FetchRequest& request, foundation::Error* error);
    // Loads the to-many `key` of many saved objects with a few reads of the store instead of one each. Faults,
    // objects with changes and those whose members are loaded already are left as they are.
    void prefetchToMany(const std::vector<ObjectPtr>& objects, const std::string& key);
    std::vector<ObjectID> executeObjectIDFetch(const FetchRequest& request, foundation::Error* error);
    // Plain key paths give one dictionary per object; only min/max expressions give one dictionary over all.
    std::vector<foundation::Dictionary> executeDictionaryFetch(const FetchRequest& request, foundation::Error* error);
    // The values at the plain key paths of propertiesToFetch (through to-ones; null where a path breaks off) of
    // each object the request matches, one row per object in the order of the paths and of the sort
    // descriptors, handed to `onRow`, which answers whether to go on. A path that begins with a to-many
    // ("tags.name") gives the list of its members' values (ordered ones in their order). When nothing pending
    // could change the answer, the store reads the values as saved and no object is made; `onRow` must then
    // not use this context or its store. False on failure.
    bool executeValuesFetch(const FetchRequest& request,
                            const std::function<bool(const std::vector<foundation::Value>&)>& onRow,
                            foundation::Error* error);
    // kNotFound when the request fails.
    size_t countForFetchRequest(const FetchRequest& request, foundation::Error* error);

    // Delete rules and inverses are applied as changes are made, so nothing waits here; kept for callers
    // that mark the point where pending changes must be in place.
    void processPendingChanges() {}

    bool hasChanges() const;
    std::vector<ObjectPtr> insertedObjects() const;
    std::vector<ObjectPtr> updatedObjects() const;
    std::vector<ObjectPtr> deletedObjects() const;
    std::vector<ObjectPtr> registeredObjects() const;

    // Writes the changes into the store (or, for a child, into the parent): will-save notification, willSave
    // hooks, validation, one store transaction, didSave hooks, did-save notification. On failure nothing is
    // written and the changes stay.
    bool save(foundation::Error* error);
    // Forgets every object; objects handed out before are emptied and detached from the context.
    void reset();
    // Turns the object back into a fault (dropping its changes), or with mergeChanges re-reads its saved
    // values and keeps its own changes on top.
    void refreshObject(const ObjectPtr& object, bool mergeChanges);
    // Lets go of the faults that nothing outside the context holds and that carry no change (a later fetch or
    // relationship makes them afresh), so that a long run of saves does not keep an object for every row.
    void discardUnusedFaults();
    // Brings the saved changes of another context (of this or another coordinator on the same file) in:
    // inserted objects are registered (as faults), updated ones refreshed keeping local changes, deleted ones
    // dropped.
    void mergeChangesFromContextDidSave(const SaveInfo& info);

    static SaveInfo saveInfoFromNotification(const foundation::Notification& notification);

private:
    explicit Context(ConcurrencyType type);

    // Called by objects.
    void fulfillFault(ManagedObject& object) override;
    std::vector<ObjectPtr> loadToMany(ManagedObject& object, int propertyIndex) override;
    std::optional<StoredMembership> storedMembership(ManagedObject& object, int propertyIndex,
                                                     const std::vector<const ManagedObject*>& candidates,
                                                     bool withCount) override;
    void objectDidChange(ManagedObject& object) override;
    ObjectPtr objectForRow(const ObjectID& id, const EntityDescription* entity, int64_t key) override;

    // For children: this context's state of an object, pending changes included.
    std::optional<RowSnapshot> snapshotForChild(const ObjectID& id, foundation::Error* error);
    std::optional<std::vector<ObjectID>> relatedIDsForChild(const ObjectID& id, const std::string& relationship,
                                                            foundation::Error* error);
    std::optional<std::vector<ObjectID>> fetchIDsForChild(const FetchRequest& request, foundation::Error* error);
    bool saveFromChild(const std::vector<ObjectPtr>& inserted, const std::vector<ObjectPtr>& updated,
                       const std::vector<ObjectPtr>& deleted, foundation::Error* error);

    std::optional<RowSnapshot> sourceSnapshot(const ObjectID& id, foundation::Error* error);
    // Takes the row's values.
    void fill(ManagedObject& object, RowSnapshot& row, bool awake = true);
    ObjectPtr registerObject(const ObjectID& id);
    // A fault for the ID, not yet registered.
    ObjectPtr makeFault(const ObjectID& id);
    // The registered object of a local ID, else a new fault registered for it.
    ObjectPtr registeredOrFault(const ObjectID& id);
    std::optional<std::vector<ObjectPtr>> matchingObjects(const FetchRequest& request, bool applyWindow,
                                                          foundation::Error* error);
    bool hasPendingChangesInHierarchy(const EntityDescription* entity) const;
    void prefetch(const std::vector<ObjectPtr>& objects, const std::vector<std::string>& keyPaths);
    void copyChanges(ManagedObject& target, ManagedObject& source, bool all);
    void applyDeleteRules(ManagedObject& object);
    void takeOutCascadedMembers(ManagedObject& object, int index, const RelationshipDescription& relationship,
                                const std::vector<ObjectPtr>& related);
    void forget(ManagedObject& object);
    void rekey(ManagedObject& object, const ObjectID& id);
    bool saveToStore(const std::vector<ObjectPtr>& inserted, const std::vector<ObjectPtr>& updated,
                     const std::vector<ObjectPtr>& deleted, foundation::Error* error);
    void finishSave(const std::vector<ObjectPtr>& inserted, const std::vector<ObjectPtr>& updated,
                    const std::vector<ObjectPtr>& deleted);
    void post(const char* name, std::vector<ObjectPtr> inserted, std::vector<ObjectPtr> updated,
              std::vector<ObjectPtr> deleted);
    const EntityDescription* localEntity(const EntityDescription* entity) const;
    ObjectID localID(const ObjectID& id) const;
    std::shared_ptr<PersistentStore> storeFor(const ObjectID& id) const;
    void detachAll();

    ConcurrencyType type_;
    std::shared_ptr<foundation::Queue> queue_;
    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    std::shared_ptr<Context> parent_;
    MergePolicy mergePolicy_ = MergePolicy::Error;
    std::shared_ptr<foundation::NotificationCenter> center_;
    ObjectTable registered_;
    // The last entities found to be this context's own, so that a fetch's rows and their to-one targets skip the
    // lookup by name.
    mutable std::array<const EntityDescription*, 4> localEntities_{};
    mutable size_t nextLocalEntity_ = 0;
    std::vector<ObjectPtr> inserted_, updated_, deleted_;  // filtered by the objects' flags when read
    std::vector<ObjectPtr> mergedWhileDeleted_;              // deleted here, refreshed by a merge before saving
    bool saving_ = false;
    int didSaveDepth_ = 0;
};

}  // namespace data
