#pragma once
#include <map>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/engine/MVNEventBuilder.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/data/Context.h"
#include "platform/foundation/NotificationCenter.h"

class MVNEventIntegrator;

inline constexpr const char* kMVNMonitoredManagedObjectContextWillSaveNotification =
    "MVNMonitoredManagedObjectContextWillSaveNotification";
inline constexpr const char* kMVNMonitoredManagedObjectContextDidSaveNotification =
    "MVNMonitoredManagedObjectContextDidSaveNotification";
// User-information key of both: the monitor's mervion (std::shared_ptr<MVNPersistentStoreMervion>).
inline constexpr const char* kMVNPersistentStoreMervionKey = "persistentStoreMervion";

// Turns every save of the synced store into a save event. It listens to the will-save and did-save notices of
// every context posting through its centre, remembers before a save what each updated object is about to
// change, and after the save hands the objects to an event builder, whose event is written on the event
// store's queue. Nothing is recorded while the event store holds no event data.
//
// The save's mandatory identifier is registered at will-save, before the store commits, so a process ended
// between the commit and the event leaves it in "store.plist" and the store is later leeched again whole.
class MVNSaveMonitor : public std::enable_shared_from_this<MVNSaveMonitor> {
public:
    static std::shared_ptr<MVNSaveMonitor> make(std::optional<std::string> storePath,
                                                std::shared_ptr<foundation::NotificationCenter> center = nullptr);
    ~MVNSaveMonitor();
    MVNSaveMonitor(const MVNSaveMonitor&) = delete;
    MVNSaveMonitor& operator=(const MVNSaveMonitor&) = delete;

    void stopMonitoring();

    const std::optional<std::string>& storePath() const { return storePath_; }
    std::shared_ptr<MVNEventStore> eventStore() const;
    void setEventStore(std::shared_ptr<MVNEventStore> store);
    std::shared_ptr<MVNEventIntegrator> eventIntegrator() const { return integrator_.lock(); }
    void setEventIntegrator(const std::shared_ptr<MVNEventIntegrator>& integrator) { integrator_ = integrator; }
    std::shared_ptr<MVNPersistentStoreMervion> mervion() const { return mervion_.lock(); }
    void setMervion(const std::shared_ptr<MVNPersistentStoreMervion>& mervion) { mervion_ = mervion; }

    // The store of a context without a parent whose file is the monitored one.
    std::shared_ptr<data::PersistentStore> monitoredPersistentStoreInManagedObjectContext(data::Context& context) const;
    // `context`: the objects' context, for objects that no longer name one (deletes once saved).
    std::vector<data::ObjectPtr> monitoredManagedObjectsInSet(const std::vector<data::ObjectPtr>& objects,
                                                              data::Context* context = nullptr) const;

    void contextWillSave(const foundation::Notification& notification);
    void contextDidSave(const foundation::Notification& notification);

    // How many contexts have a capture waiting for their did-save (contexts gone are not counted).
    size_t numberOfPendingCaptures();

private:
    struct Capture {
        std::weak_ptr<data::Context> context;
        std::shared_ptr<MVNPropertyChangeValuesByObjectID> values;
        std::optional<std::string> eventIdentifier;  // registered at will-save, not yet consumed
        // The deleted objects' global identifiers, read while the objects still hold their values.
        std::unordered_map<data::ObjectID, std::optional<std::string>, data::ObjectIDHash> deletedIdentifiers;
        int depth = 0;  // the context's did-save depth at the will-save: 1 for a save made while one is told
    };

    MVNSaveMonitor(std::optional<std::string> storePath, std::shared_ptr<foundation::NotificationCenter> center);
    void startMonitoring();
    bool isIntegratorContext(const data::Context& context) const;
    void storePreSaveChangesFromUpdatedObjects(data::Context& context, Capture& capture);
    void asynchronouslyStoreChangesForContext(data::Context& context, const foundation::Notification& notification);
    static bool saveEventStore(data::Context& eventContext);
    void post(const char* name, const data::Context& context);
    // Drops the captures of contexts that are gone, with the identifiers a failed save left registered.
    void purgeCapturesLocked();

    std::optional<std::string> storePath_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    foundation::NotificationObserver willSaveObserver_, didSaveObserver_;
    std::weak_ptr<MVNEventIntegrator> integrator_;
    std::weak_ptr<MVNPersistentStoreMervion> mervion_;
    mutable std::mutex mutex_;  // the event store pointer and the captures
    std::shared_ptr<MVNEventStore> eventStore_;
    std::map<const data::Context*, Capture> captures_;
    // Captures of saves that committed but whose did-save had not reached the monitor when an observer of that
    // did-save saved the context again; innermost last.
    std::map<const data::Context*, std::vector<Capture>> awaitingDidSave_;
};
