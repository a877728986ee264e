#include "app/sync/engine/MVNPersistentStoreMervion.h"

#include <unistd.h>

#include <algorithm>

#include <ctime>

#include "app/sync/engine/MVNAsynchronousTaskQueue.h"
#include "app/sync/engine/MVNBaselineConsolidator.h"
#include "app/sync/engine/MVNCatchUpSave.h"
#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNCloudFileSystem.h"
#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNEventIntegrator.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNPersistentStoreImporter.h"
#include "app/sync/engine/MVNRebaser.h"
#include "app/sync/engine/MVNSaveMonitor.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

using foundation::Error;
using Done = std::function<void(std::optional<Error>)>;
using Step = std::function<void(Done)>;

namespace {

bool isDamage(const Error& error) {
    return error.domain == data::kDataErrorDomain &&
           (error.code == data::PersistentStoreCorrupt || error.code == data::PersistentStoreInvalidType);
}

// Whether event data that would not open is damaged, rather than unreadable for a passing reason: only damage
// may be set aside.
bool eventDataIsDamaged(const std::string& directory) {
    const std::string info = foundation::joinPath(directory, kMVNStoreInfoFileName);
    if (foundation::fileExists(info)) {
        Error error;
        if (!foundation::propertyListDictionaryFromFile(info, &error)) {
            // Unreadable for want of permission is no damage.
            if (::access(info.c_str(), R_OK) != 0) return false;
            return true;
        }
    }
    const std::string events = foundation::joinPath(directory, kMVNEventStoreFileName);
    if (!foundation::fileExists(events)) return false;
    Error error;
    auto model = MVNLoadEventStoreModel(&error);
    if (!model) return false;
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    options.checkIntegrity = true;
    if (coordinator->addPersistentStore(data::kSQLiteStoreType, events, options, &error)) return false;
    return isDamage(error);
}

}  // namespace

// Construction ---------------------------------------------------------------------------------------------------

bool MVNPersistentStoreMervion::loadModel(const std::string& modelURL, Error* error) {
    auto model = data::Model::fromPath(modelURL, error);
    if (!model) return false;
    modelURL_ = modelURL;
    model_ = std::move(model);
    return true;
}

std::shared_ptr<MVNPersistentStoreMervion> MVNPersistentStoreMervion::make(const std::string& mervionIdentifier,
                                                                           const std::string& storePath,
                                                                           const std::string& managedObjectModelURL,
                                                                           MVNMervionEnvironment environment,
                                                                           Error* error) {
    std::shared_ptr<MVNPersistentStoreMervion> mervion(new MVNPersistentStoreMervion());
    if (!mervion->loadModel(managedObjectModelURL, error)) return nullptr;
    mervion->mervionIdentifier_ = mervionIdentifier;
    mervion->storePath_ = storePath;
    mervion->center_ = environment.notificationCenter ? environment.notificationCenter
                                                      : foundation::NotificationCenter::defaultCenter();
    mervion->mainQueue_ = environment.mainQueue ? environment.mainQueue : foundation::Queue::main();
    mervion->imageStoreDirectory_ = environment.imageStoreDirectory;
    return mervion;
}

std::shared_ptr<MVNPersistentStoreMervion> MVNPersistentStoreMervion::make(
    const std::string& mervionIdentifier, const std::string& storePath,
    std::optional<data::StoreOptions> persistentStoreOptions, const std::string& managedObjectModelURL,
    std::shared_ptr<MVNCloudFileSystem> cloudFileSystem, std::optional<std::string> localDataRootDirectory,
    MVNMervionEnvironment environment, std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate) {
    Error error;
    auto mervion = make(mervionIdentifier, storePath, managedObjectModelURL, std::move(environment), &error);
    if (!mervion) {
        MVN_LOG_ERROR("Could not load the model: " + error.localizedDescription());
        return nullptr;
    }
    mervion->delegate_ = std::move(delegate);
    mervion->options_ = std::move(persistentStoreOptions);
    mervion->operationQueue_ = std::make_shared<foundation::OperationQueue>(std::string(kMVNReverseDomainPrefix) + "mervion");
    mervion->operationQueue_->setMaxConcurrentOperationCount(1);
    mervion->cloudFileSystem_ = std::move(cloudFileSystem);

    if (!mervion->setupEventStoreWithDataRootDirectoryURL(localDataRootDirectory)) return nullptr;
    mervion->discardUnfinishedLeech();
    mervion->leeched_ = mervion->eventStore_->containsEventData();

    mervion->initializeEventIntegrator();
    mervion->saveMonitor_ = MVNSaveMonitor::make(storePath, mervion->center_);
    mervion->saveMonitor_->setMervion(mervion);
    mervion->saveMonitor_->setEventStore(mervion->eventStore_);
    mervion->saveMonitor_->setEventIntegrator(mervion->integrator_);
    mervion->cloudManager_ = std::make_shared<MVNCloudManager>(mervion->eventStore_, mervion->cloudFileSystem_);
    mervion->consolidator_ = MVNBaselineConsolidator::make(mervion->eventStore_);
    mervion->consolidator_->setMervion(mervion);
    mervion->rebaser_ = MVNRebaser::make(mervion->eventStore_);
    mervion->rebaser_->setMervion(mervion);
    mervion->performInitialChecks();
    // After the checks, which wait for the event store: the sweep of a large history takes most of a second,
    // and queued first it held the caller (the launch's first frame) that long. It also takes what the checks
    // left unreferenced.
    if (mervion->leeched_) mervion->eventStore_->removeUnusedDataWithCompletion();
    return mervion;
}

MVNPersistentStoreMervion::~MVNPersistentStoreMervion() { dismantle(); }

bool MVNPersistentStoreMervion::setupEventStoreWithDataRootDirectoryURL(const std::optional<std::string>& root) {
    MVNEventStoreEnvironment environment{center_, mainQueue_, imageStoreDirectory_};
    eventStore_ = MVNEventStore::make(mervionIdentifier_, root, environment);
    if (eventStore_) return true;
    const std::string directory = MVNEventStore::pathToEventDataRootDirectory(
        root ? *root : MVNEventStore::defaultPathToEventDataRootDirectory(), mervionIdentifier_);
    // A read or permission failure is no damage: the history stays for a later start.
    if (!eventDataIsDamaged(directory)) {
        MVN_LOG_ERROR("Failed to create event store; its data is kept at " + directory);
        return false;
    }
    const std::string aside = directory + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    MVN_LOG_ERROR("Failed to create event store. Serious error, so setting local data aside as " + aside);
    Error error;
    if (!foundation::moveItem(directory, aside, &error)) {
        MVN_LOG_ERROR("Attempt to remove corrupt mervion data failed. Giving up: " + error.localizedDescription());
        return false;
    }
    eventStore_ = MVNEventStore::make(mervionIdentifier_, root, environment);
    if (eventStore_) return true;
    MVN_LOG_ERROR("Attempt to remove create event store failed again. Giving up.");
    return false;
}

void MVNPersistentStoreMervion::discardUnfinishedLeech() {
    if (!eventStore_->containsEventData()) return;
    const auto registered = eventStore_->incompleteEventIdentifiers();
    const bool marked = std::find(registered.begin(), registered.end(), kMVNLeechInProgressIdentifier) != registered.end();
    if (!marked && eventStore_->identifierOfBaselineUsedToConstructStore()) return;
    // A leech cut short: its baseline is partial or missing and the store was never registered. The next sync
    // leeches afresh.
    MVN_LOG_WARNING("Removing the event data of a leech that did not finish");
    eventStore_->removeEventStore();
}

void MVNPersistentStoreMervion::initializeEventIntegrator() {
    integrator_ = MVNEventIntegrator::make(storePath_, model_, eventStore_);
    integrator_->setMervion(shared_from_this());
    if (options_) integrator_->setPersistentStoreOptions(*options_);
    std::weak_ptr<MVNPersistentStoreMervion> weak = shared_from_this();
    integrator_->setShouldSaveBlock([weak](data::Context& merge, data::Context& reparation) {
        auto self = weak.lock();
        if (!self) return true;
        auto delegate = self->delegate();
        return delegate ? delegate->persistentStoreMervionShouldSaveMergedChanges(*self, merge, reparation) : true;
    });
    integrator_->setFailedSaveBlock([weak](data::Context& merge, const Error& error, data::Context& reparation) {
        auto self = weak.lock();
        if (!self) return false;
        auto delegate = self->delegate();
        return delegate ? delegate->persistentStoreMervionDidFailToSaveMergedChanges(*self, merge, error, reparation) : false;
    });
    integrator_->setDidSaveBlock([weak](data::Context& merge, const foundation::UserInfo& info) {
        auto self = weak.lock();
        if (!self) return;
        foundation::Notification notification;
        notification.name = data::kContextDidSaveNotification;
        notification.object = &merge;
        notification.userInfo = info;
        if (auto delegate = self->delegate()) delegate->persistentStoreMervionDidSaveMergeChanges(*self, notification);
        foundation::UserInfo wrapped;
        wrapped[kMVNManagedObjectContextSaveNotificationKey] = notification;
        self->center_->post(kMVNPersistentStoreMervionDidSaveMergeChangesNotification, self.get(), std::move(wrapped));
    });
}

void MVNPersistentStoreMervion::setDelegate(std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<MVNPersistentStoreMervionDelegate> MVNPersistentStoreMervion::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

std::optional<foundation::Dictionary> MVNPersistentStoreMervion::photosAndThumbsDictionary() const {
    std::lock_guard lock(photosMutex_);
    return photosAndThumbs_;
}

void MVNPersistentStoreMervion::setPhotosAndThumbsDictionary(std::optional<foundation::Dictionary> table) {
    std::lock_guard lock(photosMutex_);
    photosAndThumbs_ = std::move(table);
}

std::optional<MVNGlobalIdentifierStrings> MVNPersistentStoreMervion::globalIdentifiersForManagedObjects(
    const std::vector<data::ObjectPtr>& objects) {
    auto delegate = this->delegate();
    if (!delegate) return std::nullopt;
    auto answer = delegate->persistentStoreMervionGlobalIdentifiersForManagedObjects(*this, objects);
    if (answer && answer->size() != objects.size()) {
        // A list out of step would pair identifiers with the wrong objects.
        MVN_LOG_ERROR("Global identifiers from the delegate do not match the objects: " +
                      std::to_string(answer->size()) + " for " + std::to_string(objects.size()));
        return std::nullopt;
    }
    return answer;
}

void MVNPersistentStoreMervion::dispatchCompletion(const MVNMervionCompletion& completion, std::optional<Error> error) {
    if (!completion) return;
    mainQueue_->async([completion, error] { completion(error); });
}

void MVNPersistentStoreMervion::dismantle() {
    if (observingIdentityToken_) identityObserver_.remove();
    observingIdentityToken_ = false;
    willSaveObserver_.remove();
    if (saveMonitor_) saveMonitor_->stopMonitoring();
    if (integrator_) integrator_->stopMonitoringSaves();
    if (eventStore_) eventStore_->dismantle();
}

// Start-up checks --------------------------------------------------------------------------------------------------

void MVNPersistentStoreMervion::performInitialChecks() {
    if (!checkIncompleteEvents()) return;
    auto self = shared_from_this();
    mainQueue_->async([self] {
        self->checkCloudFileSystemIdentityWithCompletion([self](std::optional<Error> error) {
            if (!error) self->observeIdentityToken();
        });
    });
}

void MVNPersistentStoreMervion::observeIdentityToken() {
    if (observingIdentityToken_ || !cloudFileSystem_) return;
    observingIdentityToken_ = true;
    std::weak_ptr<MVNPersistentStoreMervion> weak = shared_from_this();
    identityObserver_ = cloudFileSystem_->addIdentityTokenObserver([weak](bool didChange) {
        if (!didChange) return;
        auto self = weak.lock();
        if (!self) return;
        self->mainQueue_->async([weak] {
            if (auto owner = weak.lock()) owner->checkCloudFileSystemIdentityWithCompletion(nullptr);
        });
    });
}

bool MVNPersistentStoreMervion::checkIncompleteEvents() {
    auto context = eventStore_->managedObjectContext();
    const auto registered = eventStore_->incompleteEventIdentifiers();
    const auto mandatory = eventStore_->incompleteMandatoryEventIdentifiers();
    bool lostSave = false;
    if (context && !registered.empty()) {
        context->performAndWait([&] {
            for (const auto& identifier : registered) {
                const bool isMandatory = std::find(mandatory.begin(), mandatory.end(), identifier) != mandatory.end();
                auto event = MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(identifier, *context);
                if (event && event->type() == MVNStoreModificationEventTypeSave) {
                    // The save's event was stored whole; only its registration outlived it.
                    eventStore_->deregisterIncompleteEventIdentifier(identifier);
                    continue;
                }
                if (event) {
                    context->deleteObject(event);
                    Error error;
                    if (!context->save(&error)) {
                        MVN_LOG_ERROR("Could not save after deleting incomplete event: " + error.localizedDescription());
                        if (isMandatory) lostSave = true;
                        continue;
                    }
                }
                // An identifier whose event is gone would otherwise stay registered for ever.
                eventStore_->deregisterIncompleteEventIdentifier(identifier);
                if (isMandatory) lostSave = true;
            }
        });
    }
    if (context) {
        context->performAndWait([&] {
            auto unfinished = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes(
                {MVNStoreModificationEventTypeIncomplete}, std::nullopt, *context);
            if (!unfinished || unfinished->empty()) return;
            for (const auto& event : *unfinished) context->deleteObject(event);
            Error error;
            if (!context->save(&error)) MVN_LOG_ERROR("Failed to delete incomplete events: " + error.localizedDescription());
        });
    }
    if (!lostSave) return true;
    // A save reached the entry store without its event. Recording what the history lacks keeps the store in
    // the set; a deleech would let the next leech's baseline lose those edits to the cloud's.
    Error catchUpError;
    if (MVNCatchUpSave::write(*this, &catchUpError)) return true;
    MVN_LOG_ERROR("Could not record a catch-up save: " + catchUpError.localizedDescription());
    auto self = shared_from_this();
    mainQueue_->async([self] {
        self->deleechPersistentStoreWithCompletion([self](std::optional<Error> error) {
            if (!error) {
                if (auto delegate = self->delegate())
                    delegate->persistentStoreMervionDidDeleech(*self, MVNError(MVNErrorCodeIncompleteMandatoryEvents));
            } else {
                MVN_LOG_ERROR("Could not deleech after failing incomplete event check: " + error->localizedDescription());
            }
        });
    });
    return false;
}

void MVNPersistentStoreMervion::checkCloudFileSystemIdentityWithCompletion(MVNMervionCompletion completion) {
    const auto token = cloudFileSystem_ ? cloudFileSystem_->identityToken() : std::nullopt;
    const auto stored = eventStore_->cloudFileSystemIdentityToken();
    if (!isLeeched() || (token && stored && *token == *stored)) {
        dispatchCompletion(completion, std::nullopt);
        return;
    }
    const Error error = MVNError(MVNErrorCodeCloudIdentityChanged, "The cloud identity changed since the store was leeched");
    forceDeleechDueToError(error);
    if (completion) completion(error);
}

void MVNPersistentStoreMervion::checkStoreRegistrationInCloudWithCompletion(MVNMervionCompletion completion) {
    if (!eventStore_->verifiesStoreRegistrationInCloud()) {
        dispatchCompletion(completion, std::nullopt);
        return;
    }
    auto self = shared_from_this();
    cloudManager_->retrieveRegistrationInfoForStoreWithIdentifier(
        eventStore_->persistentStoreIdentifier().value_or(""),
        [self, completion](std::optional<foundation::Dictionary> info, std::optional<Error> error) {
            // A registration that cannot be read counts as present.
            if (info || error) {
                self->dispatchCompletion(completion, std::nullopt);
                return;
            }
            const Error missing = MVNError(MVNErrorCodeStoreUnregistered, "The store's registration is gone from the cloud");
            self->forceDeleechDueToError(missing);
            if (completion) completion(missing);
        });
}

void MVNPersistentStoreMervion::forceDeleechDueToError(const Error& cause) {
    auto self = shared_from_this();
    deleechPersistentStoreWithCompletion([self, cause](std::optional<Error> error) {
        if (error) {
            MVN_LOG_ERROR("Could not force deleech");
            return;
        }
        if (auto delegate = self->delegate()) delegate->persistentStoreMervionDidDeleech(*self, cause);
    });
}

// Task queues ------------------------------------------------------------------------------------------------------

std::shared_ptr<foundation::Operation> MVNPersistentStoreMervion::makeTaskQueue(std::vector<Step> steps,
                                                                               MVNMervionCompletion completion,
                                                                               std::any info) {
    std::vector<MVNTask> tasks;
    for (auto& step : steps)
        tasks.push_back([step = std::move(step)](MVNTaskNext next) {
            step([next](std::optional<Error> error) { next(error, false); });
        });
    auto queue = MVNAsynchronousTaskQueue::make(std::move(tasks), MVNTaskQueueTerminationPolicy::StopOnError,
                                                std::move(completion), mainQueue_);
    if (info.has_value()) queue->setInfo(std::move(info));
    return queue;
}

// Leech ------------------------------------------------------------------------------------------------------------

void MVNPersistentStoreMervion::leechPersistentStoreWithCompletion(MVNMervionCompletion completion) {
    // Every step holds the facade, so none is torn down under a running step.
    auto self = shared_from_this();
    auto prepared = std::make_shared<bool>(false);
    std::vector<Step> steps;
    steps.push_back([self](Done done) {
        if (self->isLeeched()) done(MVNError(MVNErrorCodeDisallowedStateChange, "Attempt to leech a store that is already leeched."));
        else done(std::nullopt);
    });
    steps.push_back([self](Done done) { self->cloudFileSystem_->connect(done); });
    if (cloudFileSystem_->supportsInitialPreparation())
        steps.push_back([self](Done done) { self->cloudFileSystem_->performInitialPreparation(done); });
    steps.push_back([self](Done done) {
        self->cloudManager_->setup();
        self->cloudManager_->createRemoteDirectoryStructureWithCompletion(done);
    });
    steps.push_back([self, prepared](Done done) {
        *prepared = true;
        self->setupEventStoreWithCompletion([done](std::optional<Error> error) {
            if (!error) MVNCheckpoint(kMVNCheckpointLeechPrepared);
            done(error);
        });
    });
    steps.push_back([self](Done done) {
        self->importStore([done](std::optional<Error> error) {
            if (!error) MVNCheckpoint(kMVNCheckpointLeechImported);
            done(error);
        });
    });
    steps.push_back([self](Done done) { self->cloudManager_->snapshotRemoteFilesWithCompletion(done); });
    steps.push_back([self](Done done) { self->cloudManager_->exportDataFilesWithCompletion(done); });
    steps.push_back([self](Done done) {
        self->cloudManager_->exportNewLocalBaselineWithCompletion([self, done](std::optional<Error> error) {
            self->cloudManager_->forgetPreparedEventFiles();
            if (error) MVN_LOG_ERROR("Failed to export baseline file during leech. Continuing regardless.");
            MVNCheckpoint(kMVNCheckpointLeechPublished);
            done(std::nullopt);
        });
    });
    steps.push_back([self](Done done) { self->registerStore(done); });

    auto queue = makeTaskQueue(std::move(steps), [self, prepared, completion](std::optional<Error> error) {
        // A leech that failed after preparing leaves no half-made event data behind; a cancelled one is
        // followed by the deleech that cancelled it, which removes it.
        self->cloudManager_->forgetPreparedEventFiles();
        if (error && *prepared && !self->isLeeched() && error->code != MVNErrorCodeCancelled) self->eventStore_->removeEventStore();
        self->dispatchCompletion(completion, error);
    });
    operationQueue_->addOperation(queue);
}

void MVNPersistentStoreMervion::setupEventStoreWithCompletion(MVNMervionCompletion completion) {
    eventStore_->setCloudFileSystemIdentityToken(cloudFileSystem_->identityToken());
    Error error;
    const bool ok = eventStore_->prepareNewEventStore(&error);
    // Until the store is registered the event data is a leech in progress, not a leeched store.
    if (ok) eventStore_->registerIncompleteEventIdentifier(kMVNLeechInProgressIdentifier, true);
    dispatchCompletion(completion, ok ? std::nullopt : std::optional<Error>(error));
}

void MVNPersistentStoreMervion::importStore(MVNMervionCompletion completion) {
    saveOccurredDuringImport_ = false;
    beginObservingSaveNotifications();
    if (auto delegate = this->delegate()) delegate->persistentStoreMervionWillImportStore(*this);
    auto importer = MVNPersistentStoreImporter::make(storePath_, model_, eventStore_);
    importer->setPersistentStoreOptions(options_);
    importer->setMervion(shared_from_this());
    importer->setPreparesBaselineFile(true);
    auto self = shared_from_this();
    importer->importWithCompletion([self, importer, completion](std::optional<Error> error) {
        self->endObservingSaveNotifications();
        if (!error) {
            self->eventStore_->setIdentifierOfBaselineUsedToConstructStore(self->eventStore_->currentBaselineIdentifier());
            // The baseline's file, made while its objects were in memory: the reset below lets them go.
            self->cloudManager_->addPreparedEventFile(importer->preparedBaselineFile());
            if (auto delegate = self->delegate()) delegate->persistentStoreMervionDidImportStore(*self);
        }
        if (auto context = self->eventStore_->managedObjectContext()) {
            // Letting the baseline's objects go takes a while; the snapshot and the data files' export do not use
            // the context, and whatever does next queues behind the reset. A failed import waits for it, as the
            // event data may be removed next.
            if (error) context->performAndWait([&] { context->reset(); });
            else context->perform([context] { context->reset(); });
        }
        completion(error);
    });
}

void MVNPersistentStoreMervion::beginObservingSaveNotifications() {
    std::weak_ptr<MVNPersistentStoreMervion> weak = shared_from_this();
    willSaveObserver_ = center_->addObserver(data::kContextWillSaveNotification, [weak](const foundation::Notification& n) {
        if (auto self = weak.lock()) self->managedObjectContextWillSave(n);
    });
}

void MVNPersistentStoreMervion::endObservingSaveNotifications() { willSaveObserver_.remove(); }

void MVNPersistentStoreMervion::managedObjectContextWillSave(const foundation::Notification& notification) {
    // Only contexts post it, with themselves as the object.
    auto* context = static_cast<data::Context*>(const_cast<void*>(notification.object));
    if (!context) return;
    auto coordinator = context->persistentStoreCoordinator();
    if (!coordinator) return;
    const std::string wanted = data::standardizedPath(storePath_);
    for (const auto& store : coordinator->persistentStores())
        if (data::standardizedPath(store->path()) == wanted) saveOccurredDuringImport_ = true;
}

void MVNPersistentStoreMervion::registerStore(MVNMervionCompletion completion) {
    if (auto context = eventStore_->managedObjectContext()) context->performAndWait([&] { context->reset(); });
    if (saveOccurredDuringImport_) {
        const Error error = MVNError(MVNErrorCodeSaveOccurredDuringLeeching, "The store was saved while it was imported");
        forceDeleechDueToError(error);
        completion(error);
        return;
    }
    const auto identifier = eventStore_->persistentStoreIdentifier().value_or("");
    foundation::Dictionary info;
    info.set("storeIdentifier", foundation::Value(identifier));
    info.set("leechDate", foundation::Value(foundation::Date::now()));
    auto self = shared_from_this();
    cloudManager_->setRegistrationInfo(info, identifier, [self, completion](std::optional<Error> error) {
        if (!error) {
            self->eventStore_->deregisterIncompleteEventIdentifier(kMVNLeechInProgressIdentifier);
            self->leeched_ = true;
        }
        completion(error);
    });
}

// Deleech ----------------------------------------------------------------------------------------------------------

void MVNPersistentStoreMervion::removeEventDataForDeleech(const MVNMervionCompletion& done) {
    // Event data a leech prepared counts: leaving is what undoes it.
    const bool wasLeeched = isLeeched() || eventStore_->containsEventData();
    const bool removed = eventStore_->removeEventStore();
    if (!wasLeeched) {
        done(MVNError(MVNErrorCodeDisallowedStateChange, "Attempt to deleech a store that is not leeched."));
        return;
    }
    leeched_ = eventStore_->containsEventData();
    done(removed ? std::nullopt : std::optional<Error>(MVNError(MVNErrorCodeGeneric, "Could not remove the event store")));
}

void MVNPersistentStoreMervion::deleechPersistentStoreWithCompletion(MVNMervionCompletion completion) {
    operationQueue_->cancelAllOperations();
    auto self = shared_from_this();
    std::vector<Step> steps;
    steps.push_back([self](Done done) { self->removeEventDataForDeleech(done); });
    operationQueue_->addOperation(makeTaskQueue(std::move(steps), [self, completion](std::optional<Error> error) {
        self->dispatchCompletion(completion, error);
    }));
}

void MVNPersistentStoreMervion::deleechPersistentStoreRetiringOwnBaselinesWithCompletion(MVNMervionCompletion completion) {
    auto self = shared_from_this();
    operationQueue_->cancelAllOperations();
    std::vector<Step> steps;
    steps.push_back([self](Done done) {
        std::vector<std::string> paths;
        const auto own = self->eventStore_->persistentStoreIdentifier();
        auto context = self->eventStore_->managedObjectContext();
        if (own && context && (self->isLeeched() || self->eventStore_->containsEventData())) {
            context->performAndWait([&] {
                foundation::Error error;
                for (const auto& object : context->executeFetchRequest(MVNBaselineConsolidator::baselineFetchRequest(), &error)) {
                    auto baseline = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
                    if (!baseline) continue;
                    const auto stores = baseline->revisionSet().persistentStoreIdentifiers();
                    if (stores != std::set<std::string>{*own}) continue;
                    for (const auto& alias : MVNEventFile(*baseline).aliases())
                        paths.push_back(self->cloudManager_->remoteBaselinesDirectory() + "/" + alias);
                }
                if (!error.domain.empty()) MVN_LOG_ERROR("Could not read the baselines to retire: " + error.localizedDescription());
            });
        }
        if (paths.empty() || !self->cloudFileSystem_) return done(std::nullopt);
        // Every alias is tried; one that is not in the cloud is no failure, and a removal that fails only
        // leaves the old baseline where a later merge elsewhere may still consolidate it.
        auto remaining = std::make_shared<std::atomic<size_t>>(paths.size());
        for (const auto& path : paths)
            self->cloudFileSystem_->fileExistsAtPath(path, [self, path, remaining, done](bool exists, bool, std::optional<Error>) {
                auto finish = [remaining, done] {
                    if (--*remaining == 0) done(std::nullopt);
                };
                if (!exists) return finish();
                MVN_LOG_VERBOSE("Retiring baseline of the replaced store: " + path);
                self->cloudFileSystem_->removeItemAtPath(path, [path, finish](std::optional<Error> error) {
                    if (error) MVN_LOG_ERROR("Could not retire " + path + ": " + error->localizedDescription());
                    finish();
                });
            });
    });
    steps.push_back([self](Done done) { self->removeEventDataForDeleech(done); });
    operationQueue_->addOperation(makeTaskQueue(std::move(steps), [self, completion](std::optional<Error> error) {
        self->dispatchCompletion(completion, error);
    }));
}

// Merge ------------------------------------------------------------------------------------------------------------

void MVNPersistentStoreMervion::mergeWithCompletion(MVNMervionCompletion completion) {
    auto self = shared_from_this();
    auto cloud = cloudManager_;
    std::vector<Step> steps;
    // 1
    steps.push_back([self](Done done) {
        if (!self->isLeeched()) {
            done(MVNError(MVNErrorCodeDisallowedStateChange, "Attempt to merge a store that is not leeched."));
            return;
        }
        if (!foundation::fileExists(self->storePath_)) {
            done(MVNError(MVNErrorCodeMissingStore, "The store file is missing"));
            return;
        }
        self->merging_ = true;
        self->integrator_->startMonitoringSaves();
        done(std::nullopt);
    });
    // 2: asked when it runs
    steps.push_back([self, cloud](Done done) {
        if (!self->cloudFileSystem_->supportsRepairMervionDirectory()) {
            done(std::nullopt);
            return;
        }
        self->cloudFileSystem_->repairMervionDirectory(cloud->remoteMervionDirectory(), done);
    });
    steps.push_back([self](Done done) { self->checkCloudFileSystemIdentityWithCompletion(done); });
    steps.push_back([self](Done done) { self->checkStoreRegistrationInCloudWithCompletion(done); });
    steps.push_back([self](Done done) { self->eventStore_->flushWithCompletion(done); });
    steps.push_back([cloud](Done done) { cloud->createRemoteDirectoryStructureWithCompletion(done); });
    steps.push_back([cloud](Done done) { cloud->snapshotRemoteFilesWithCompletion(done); });
    // 8: synchronous
    steps.push_back([cloud](Done done) {
        Error error;
        if (!cloud->removeOutOfDateNewlyImportedFiles(&error)) done(error);
        else done(std::nullopt);
    });
    steps.push_back([cloud](Done done) { cloud->importNewBaselineEventsWithCompletion(done); });
    steps.push_back([self](Done done) { self->consolidator_->consolidateBaselineWithCompletion(done); });
    steps.push_back([cloud](Done done) { cloud->importNewRemoteNonBaselineEventsWithCompletion(done); });
    steps.push_back([self](Done done) { self->rebaser_->deleteEventsPreceedingBaselineWithCompletion(done); });
    // 13
    steps.push_back([self](Done done) {
        self->rebaser_->shouldRebaseWithCompletion([self, done](bool rebase) {
            if (!rebase) {
                MVNCheckpoint(kMVNCheckpointMergeRebased);
                done(std::nullopt);
                return;
            }
            self->rebaser_->rebaseWithCompletion([done](std::optional<Error> error) {
                if (!error) MVNCheckpoint(kMVNCheckpointMergeRebased);
                done(error);
            });
        });
    });
    // 14
    steps.push_back([self](Done done) {
        self->integrator_->mergeEventsWithCompletion([self, done](std::optional<Error> error) {
            if (!error) {
                self->eventStore_->setIdentifierOfBaselineUsedToConstructStore(self->eventStore_->currentBaselineIdentifier());
                MVNCheckpoint(kMVNCheckpointMergeIntegrated);
            }
            done(error);
        });
    });
    // 15: a failure keeps the previous table
    steps.push_back([self](Done done) {
        self->integrator_->createPhotosAndThumbsOnQueueWithCompletion(
            [self, done](std::optional<foundation::Dictionary> table, std::optional<Error> error) {
                if (!error && table) self->setPhotosAndThumbsDictionary(std::move(table));
                done(error);
            });
    });
    steps.push_back([self, cloud](Done done) {
        cloud->photoAndThumbDictrionary = self->photosAndThumbsDictionary().value_or(foundation::Dictionary());
        cloud->importNewDataFilesWithCompletion(done);
    });
    steps.push_back([cloud](Done done) { cloud->checkPhotosAndThumbsWithCompletion(done); });
    // 18: the sweep synchronous
    steps.push_back([self, cloud](Done done) {
        self->eventStore_->removeUnreferencedDataFiles();
        cloud->exportDataFilesWithCompletion(done);
    });
    steps.push_back([cloud](Done done) { cloud->exportNewLocalBaselineWithCompletion(done); });
    steps.push_back([cloud](Done done) { cloud->exportNewLocalNonBaselineEventsWithCompletion(done); });
    steps.push_back([cloud](Done done) { cloud->removeOutdatedRemoteFilesWithCompletion(done); });

    auto queue = makeTaskQueue(std::move(steps), [self, completion](std::optional<Error> error) {
        self->dispatchCompletion(completion, error);
        self->integrator_->stopMonitoringSaves();
        self->merging_ = false;
    }, std::string(kMVNMergeTaskQueueInfo));
    operationQueue_->addOperation(queue);
}

void MVNPersistentStoreMervion::cancelMergeWithCompletion(std::function<void()> completion) {
    for (const auto& operation : operationQueue_->operations()) {
        auto queue = std::dynamic_pointer_cast<MVNAsynchronousTaskQueue>(operation);
        if (!queue) continue;
        const std::any info = queue->info();
        const auto* label = std::any_cast<std::string>(&info);
        if (label && *label == kMVNMergeTaskQueueInfo) queue->cancel();
    }
    auto mainQueue = mainQueue_;
    operationQueue_->addOperation([mainQueue, completion] {
        if (completion) mainQueue->async(completion);
    });
}
