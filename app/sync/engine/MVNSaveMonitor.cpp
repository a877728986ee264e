/*
 * Turns each save of the app's contexts that reaches one monitored store into a save event in the
 * event store. The will-save notice fills a Capture with what can only be read before the commit:
 * an event identifier, the changed values and the identifiers of objects about to go. The did-save
 * notice takes that capture back, builds the change data at once and queues the writing on the
 * event context. The identifier is registered as incomplete before the commit and deregistered
 * once the event is stored whole or there turns out to be nothing to record. Captures and the
 * event store pointer are shared under mutex_.
 */
#include "app/sync/engine/MVNSaveMonitor.h"

#include <algorithm>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventIntegrator.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Crypto.h"

namespace {

data::Context* contextOf(const foundation::Notification& notification) {
    // Only contexts post the two notices, with themselves as the object.
    return static_cast<data::Context*>(const_cast<void*>(notification.object));
}

// A key missing from the notice gives an empty list, so callers treat "not told" and "none
// changed" alike.
std::vector<data::ObjectPtr> objectsUnder(const foundation::Notification& notification, const char* key) {
    if (const auto* objects = notification.userInfoValue<std::vector<data::ObjectPtr>>(key)) return *objects;
    return {};
}

}  // namespace

std::shared_ptr<MVNSaveMonitor> MVNSaveMonitor::make(std::optional<std::string> storePath,
                                                     std::shared_ptr<foundation::NotificationCenter> center) {
    // The shared pointer must own the monitor before startMonitoring runs: weak_from_this gives an
    // empty pointer until then, and both observers would find no monitor for ever.
    std::shared_ptr<MVNSaveMonitor> monitor(new MVNSaveMonitor(std::move(storePath), std::move(center)));
    monitor->startMonitoring();
    return monitor;
}

MVNSaveMonitor::MVNSaveMonitor(std::optional<std::string> storePath,
                               std::shared_ptr<foundation::NotificationCenter> center)
    : storePath_(std::move(storePath)),
      center_(center ? std::move(center) : foundation::NotificationCenter::defaultCenter()) {}

MVNSaveMonitor::~MVNSaveMonitor() { stopMonitoring(); }

void MVNSaveMonitor::startMonitoring() {
    // The observers hold the monitor weakly. A strong pointer would keep it alive through its own
    // registrations, and the destructor that removes them would not run. While a notice is
    // handled, the locked pointer keeps the monitor alive.
    std::weak_ptr<MVNSaveMonitor> weak = weak_from_this();
    willSaveObserver_ = center_->addObserver(data::kContextWillSaveNotification, [weak](const foundation::Notification& n) {
        if (auto monitor = weak.lock()) monitor->contextWillSave(n);
    });
    didSaveObserver_ = center_->addObserver(data::kContextDidSaveNotification, [weak](const foundation::Notification& n) {
        if (auto monitor = weak.lock()) monitor->contextDidSave(n);
    });
}

void MVNSaveMonitor::stopMonitoring() {
    willSaveObserver_.remove();
    didSaveObserver_.remove();
}

// Hands out a counted copy, so a caller keeps its store for the whole operation even if
// setEventStore swaps it meanwhile. Methods that already hold mutex_ read eventStore_ directly
// instead of calling this.
std::shared_ptr<MVNEventStore> MVNSaveMonitor::eventStore() const {
    std::lock_guard lock(mutex_);
    return eventStore_;
}

void MVNSaveMonitor::setEventStore(std::shared_ptr<MVNEventStore> store) {
    std::lock_guard lock(mutex_);
    eventStore_ = std::move(store);
}

// Asking also purges, so identifiers of vanished contexts are deregistered here. A context with
// one current capture and two waiting for their did-save counts as 3.
size_t MVNSaveMonitor::numberOfPendingCaptures() {
    std::lock_guard lock(mutex_);
    purgeCapturesLocked();
    size_t count = captures_.size();
    for (const auto& [context, waiting] : awaitingDidSave_) count += waiting.size();
    return count;
}

std::shared_ptr<data::PersistentStore> MVNSaveMonitor::monitoredPersistentStoreInManagedObjectContext(
    data::Context& context) const {
    // A child's save only reaches its parent, whose own save is recorded.
    if (context.parentContext() || !storePath_) return nullptr;
    auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator) return nullptr;
    // Both paths are standardized before comparing, so two spellings of one file still match.
    // Callers take a null result as "this context is not monitored".
    const std::string wanted = data::standardizedPath(*storePath_);
    for (const auto& store : coordinator->persistentStores())
        if (data::standardizedPath(store->path()) == wanted) return store;
    return nullptr;
}

std::vector<data::ObjectPtr> MVNSaveMonitor::monitoredManagedObjectsInSet(const std::vector<data::ObjectPtr>& objects,
                                                                          data::Context* context) const {
    // Without a context, the first object that still has one supplies it; if none has, nothing is
    // kept. After a save the context is passed in, as the objects may no longer name theirs. The
    // input order is kept, and contextWillSave relies on it to pair objects with identifiers by
    // index.
    std::vector<data::ObjectPtr> kept;
    if (objects.empty()) return kept;
    for (const auto& object : objects) {
        if (context) break;
        context = object->managedObjectContext();
    }
    if (!context) return kept;
    auto store = monitoredPersistentStoreInManagedObjectContext(*context);
    auto coordinator = context->persistentStoreCoordinator();
    if (!store || !coordinator) return kept;
    for (const auto& object : objects)
        if (coordinator->persistentStoreForObjectID(object->objectID()) == store) kept.push_back(object);
    return kept;
}

// Compares addresses, not equality. With the integrator gone or without a context the answer is
// false, and the save is recorded like one of the app's own.
bool MVNSaveMonitor::isIntegratorContext(const data::Context& context) const {
    auto integrator = integrator_.lock();
    if (!integrator) return false;
    auto current = integrator->managedObjectContext();
    return current && current.get() == &context;
}

// Both callers post without holding mutex_, so an observer may call back into the monitor. The
// owner's key is left out when the owner is already gone.
void MVNSaveMonitor::post(const char* name, const data::Context& context) {
    foundation::UserInfo info;
    if (auto owner = mervion_.lock()) info[kMVNPersistentStoreMervionKey] = owner;
    center_->post(name, &context, std::move(info));
}

// The caller holds mutex_. The maps are keyed by raw address, which a new context could reuse, so
// entries of expired contexts have to go. All captures in one waiting list belong to the same
// context, so checking the front one is enough.
void MVNSaveMonitor::purgeCapturesLocked() {
    for (auto it = captures_.begin(); it != captures_.end();) {
        if (!it->second.context.expired()) {
            ++it;
            continue;
        }
        if (it->second.eventIdentifier && eventStore_) eventStore_->deregisterIncompleteEventIdentifier(*it->second.eventIdentifier);
        it = captures_.erase(it);
    }
    for (auto it = awaitingDidSave_.begin(); it != awaitingDidSave_.end();) {
        if (!it->second.empty() && !it->second.front().context.expired()) {
            ++it;
            continue;
        }
        for (const auto& capture : it->second)
            if (capture.eventIdentifier && eventStore_) eventStore_->deregisterIncompleteEventIdentifier(*capture.eventIdentifier);
        it = awaitingDidSave_.erase(it);
    }
}

// Before a save -----------------------------------------------------------------------------------------------------

void MVNSaveMonitor::contextWillSave(const foundation::Notification& notification) {
    auto store = eventStore();
    data::Context* context = contextOf(notification);
    if (!store || !context || !store->containsEventData()) return;
    if (!monitoredPersistentStoreInManagedObjectContext(*context)) return;
    post(kMVNMonitoredManagedObjectContextWillSaveNotification, *context);

    std::shared_ptr<data::Context> shared = context->shared_from_this();
    std::lock_guard lock(mutex_);
    purgeCapturesLocked();
    Capture& capture = captures_[context];
    // The entry may be new, or left by another context at the same address; either way it starts
    // afresh with this context.
    if (capture.context.lock() != shared) capture = Capture{shared, nullptr, std::nullopt, {}};
    // Saved again by an observer of a did-save that has not reached us yet: that save committed, and its capture
    // waits for its own did-save rather than being taken for a failed one.
    const int depth = context->didSaveDepth();
    // Example: a save at depth 0 commits, and an observer of its did-save saves again. That
    // will-save sees depth 1 > 0, so the outer capture moves to the waiting list and the inner
    // save gets an empty one. At equal depth no did-save is open in between, so an identifier
    // still present means the earlier save failed.
    if (depth > capture.depth && (capture.eventIdentifier || capture.values)) {
        awaitingDidSave_[context].push_back(std::move(capture));
        capture = Capture{shared, nullptr, std::nullopt, {}};
    }
    capture.depth = depth;
    // An identifier still here belongs to a save of this context that failed: it never committed anything.
    if (capture.eventIdentifier) {
        store->deregisterIncompleteEventIdentifier(*capture.eventIdentifier);
        capture.eventIdentifier.reset();
    }
    if (context->hasChanges() && !isIntegratorContext(*context)) {
        // Registered before the commit, so a process that ends between the commit and the stored
        // event leaves a trace for the start-up check. A save without changes, or one of the
        // integrator's, gets no identifier.
        capture.eventIdentifier = foundation::uuidString();
        store->registerIncompleteEventIdentifier(*capture.eventIdentifier, true);
        MVNCheckpoint(kMVNCheckpointSaveRegistered);
    }
    storePreSaveChangesFromUpdatedObjects(*context, capture);
    capture.deletedIdentifiers.clear();
    if (!isIntegratorContext(*context))
        if (auto owner = mervion_.lock()) {
            // The identifiers are keyed by object ID because the did-save side has its own order
            // of deleted objects. If the owner is gone the map stays empty, and the identifiers
            // found by the builder are left as they are.
            auto deleted = monitoredManagedObjectsInSet(context->deletedObjects(), context);
            if (auto strings = deleted.empty() ? std::nullopt : owner->globalIdentifiersForManagedObjects(deleted))
                for (size_t i = 0; i < deleted.size() && i < strings->size(); ++i)
                    capture.deletedIdentifiers[deleted[i]->objectID()] = (*strings)[i];
        }
}

// Runs with mutex_ held. The result is kept by object ID and later given to the builder as the
// values for updated objects. Once there are updated objects, capture.values is set even if the
// map is empty, and contextWillSave counts that as a capture worth keeping.
void MVNSaveMonitor::storePreSaveChangesFromUpdatedObjects(data::Context& context, Capture& capture) {
    auto updated = context.updatedObjects();
    if (updated.empty()) return;  // an earlier capture of the context stays
    MVN_LOG_VERBOSE("Storing pre-save changes from updated objects");
    auto values = std::make_shared<MVNPropertyChangeValuesByObjectID>();
    for (const auto& object : monitoredManagedObjectsInSet(updated)) {
        std::vector<std::string> names;
        for (const auto& [name, value] : object->changedValues()) names.push_back(name);
        // The photo data is asked for whether or not changedValues names it.
        if (MVNEventBuilder::isDescriptionWithPhoto(object)) names.emplace_back(kMVNPhotoDataPropertyName);
        auto list = MVNPropertyChangeValue::propertyChangesForObject(object, eventStore_, names, true, false);
        if (!list.empty()) (*values)[object->objectID()] = std::move(list);
    }
    capture.values = std::move(values);
}

// After a save ------------------------------------------------------------------------------------------------------

void MVNSaveMonitor::contextDidSave(const foundation::Notification& notification) {
    auto store = eventStore();
    data::Context* context = contextOf(notification);
    if (!store || !context || !store->containsEventData()) return;
    // Merged changes are recorded by the integrator as a merge event of its own.
    if (isIntegratorContext(*context)) return;
    if (!monitoredPersistentStoreInManagedObjectContext(*context)) return;
    MVNCheckpoint(kMVNCheckpointSaveDidSaveBegins);
    MVN_LOG_VERBOSE("Storing changes post-save");
    // The change data is built before the notice goes out, so observers that alter the objects or
    // save again do not disturb what is recorded for this save.
    asynchronouslyStoreChangesForContext(*context, notification);
    post(kMVNMonitoredManagedObjectContextDidSaveNotification, *context);
}

void MVNSaveMonitor::asynchronouslyStoreChangesForContext(data::Context& context,
                                                          const foundation::Notification& notification) {
    auto store = eventStore();
    Capture capture;
    {
        std::lock_guard lock(mutex_);
        // The depth of the save being told (this notice counts itself).
        const int depth = context.didSaveDepth() - 1;
        // Continuing the example: the inner did-save has depth 2 - 1 = 1 and takes the capture of
        // depth 1. If the inner save failed, the outer did-save comes with depth 0, finds a
        // capture of depth 1, drops it with its identifier and looks in the waiting list.
        auto found = captures_.find(&context);
        if (found != captures_.end()) {
            if (found->second.context.lock().get() == &context && found->second.depth <= depth) {
                capture = std::move(found->second);
            } else if (found->second.eventIdentifier && store) {
                // A save made inside a did-save that then failed: it committed nothing.
                store->deregisterIncompleteEventIdentifier(*found->second.eventIdentifier);
            }
            captures_.erase(found);
        }
        auto waiting = awaitingDidSave_.find(&context);
        if (waiting != awaitingDidSave_.end() && !waiting->second.empty()) {
            Capture outer = std::move(waiting->second.back());
            waiting->second.pop_back();
            if (waiting->second.empty()) awaitingDidSave_.erase(waiting);
            // The outer capture is used now only if none was taken above and its depth is the one
            // being told. After a successful inner save it returns to captures_, where the outer
            // did-save, at depth 0, finds it.
            if (!capture.context.lock() && outer.depth == depth) capture = std::move(outer);
            else captures_[&context] = std::move(outer);  // back for its own did-save
        }
    }
    auto inserted = objectsUnder(notification, data::kInsertedObjectsKey);
    auto deleted = objectsUnder(notification, data::kDeletedObjectsKey);
    auto updated = objectsUnder(notification, data::kUpdatedObjectsKey);
    std::string identifier;
    if (capture.eventIdentifier) {
        identifier = *capture.eventIdentifier;
    } else {
        // Leeched between the will-save and now: the save is registered from here on.
        identifier = foundation::uuidString();
        store->registerIncompleteEventIdentifier(identifier, true);
    }
    // Judged on the unfiltered lists. Changes that all belong to other stores pass here and end at
    // the later check on the built change data, which drops the identifier too.
    if (inserted.empty() && deleted.empty() && updated.empty()) {
        store->deregisterIncompleteEventIdentifier(identifier);
        return;
    }
    inserted = monitoredManagedObjectsInSet(inserted, &context);
    deleted = monitoredManagedObjectsInSet(deleted, &context);
    updated = monitoredManagedObjectsInSet(updated, &context);

    // Dismantled since the check above (the app quitting): the save stays registered, and the next start
    // records what its event would have held.
    auto eventContext = store->managedObjectContext();
    if (!eventContext) return;
    // From the first data file written for this save to the end of its event block.
    std::shared_ptr<MVNEventStore::SaveInFlight> inFlight = store->beginSaveInFlight();
    auto builder = std::make_shared<MVNEventBuilder>(store, eventContext);
    builder->setMervion(mervion_.lock());
    // The data files (a photo's copy above all) are written on the event queue, off the wait for the save.
    auto dataFiles = std::make_shared<MVNEventStore::DataFileBatch>();
    std::shared_ptr<MVNInsertChangesData> insertData;
    std::shared_ptr<MVNUpdateChangesData> updateData;
    std::shared_ptr<MVNDeleteChangesData> deleteData;
    {
        // The changes are read now, on the saving side, and the queued block works only from the
        // three data objects. File writes asked for inside this scope collect in dataFiles, which
        // the block shares and writes first.
        MVNEventStore::DeferDataFileWrites defer(*store, *dataFiles);
        insertData = std::make_shared<MVNInsertChangesData>(builder->changesDataForInsertedObjects(inserted, true, context));
        updateData = std::make_shared<MVNUpdateChangesData>(
            builder->changesDataForUpdatedObjects(updated, context, MVNUpdateOptionSavedValues, capture.values));
        deleteData = std::make_shared<MVNDeleteChangesData>(builder->changesDataForDeletedObjects(deleted, context));
        // After the save the objects no longer answer; their identifiers were read before it.
        if (!capture.deletedIdentifiers.empty()) {
            MVNGlobalIdentifierStrings strings;
            // One entry is pushed for each object ID, empty where none was captured, so the
            // strings stay aligned by index with orderedObjectIDs.
            for (const auto& id : deleteData->orderedObjectIDs) {
                auto found = capture.deletedIdentifiers.find(id);
                strings.push_back(found == capture.deletedIdentifiers.end() ? std::nullopt : found->second);
            }
            deleteData->globalIdStrings = std::move(strings);
        }
    }
    if (insertData->empty() && updateData->empty() && deleteData->empty()) {
        store->deregisterIncompleteEventIdentifier(identifier);
        return;
    }

    eventContext->perform([store, builder, insertData, updateData, deleteData, dataFiles, identifier, inFlight, eventContext] {
        if (!store->isOpenContext(eventContext)) return;  // as above: left registered
        bool saved = true;
        try {
            // The files come before the event that refers to them; if they cannot be written, the
            // exception stops the block before an event is made.
            if (!store->writeDataFiles(*dataFiles)) throw MVNException("Could not write the save's data files");
            MVNCheckpoint(kMVNCheckpointSaveDataFilesWritten);
            bool step = true;
            builder->moveRecordsOfChangedIdentities(*updateData, *deleteData);
            insertData->globalIds = builder->addGlobalIdentifiersForInsertChangesData(*insertData, &step);
            saved = saved && step;
            builder->makeNewEventOfType(MVNStoreModificationEventTypeSave, identifier);
            builder->addInsertChangesForChangesData(*insertData);
            // The save stands left of && so that it runs even after an earlier failure: with saved
            // already false, the later parts are still stored, but the result stays false and the
            // identifier stays registered.
            saved = saveEventStore(*eventContext) && saved;
            MVNCheckpoint(kMVNCheckpointSaveBetweenSaves);
            builder->addUpdateChangesForChangesData(*updateData);
            saved = saveEventStore(*eventContext) && saved;
            builder->addDeleteChangesForChangesData(*deleteData);
            builder->finalizeNewEvent();
            saved = saveEventStore(*eventContext) && saved;
        } catch (const std::exception& exception) {
            MVN_LOG_ERROR(std::string("Could not build save event: ") + exception.what());
            // Drops the half-built objects from the event context, so the next save on it does not
            // store them.
            eventContext->reset();
            saved = false;
        }
        MVNCheckpoint(kMVNCheckpointSaveAfterLastSave);
        if (saved) {
            store->deregisterIncompleteEventIdentifier(identifier);
        } else {
            // Left registered: the start-up check detaches the store, which is later leeched again whole,
            // rather than this save never reaching the other devices.
            MVN_LOG_ERROR("Save event not stored whole; its identifier stays registered: " + identifier);
        }
    });
}

// Waits for the save, so ok can be captured by reference. A failure is logged and returned, not
// thrown, and the caller's block carries on with its next step.
bool MVNSaveMonitor::saveEventStore(data::Context& eventContext) {
    bool ok = true;
    eventContext.performAndWait([&] {
        foundation::Error error;
        ok = eventContext.save(&error);
        if (!ok) MVN_LOG_ERROR("Error saving event store: " + error.localizedDescription());
    });
    return ok;
}
