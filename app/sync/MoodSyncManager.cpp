/*
 * Every sync passes through request, dispatch and run, so that one leech or merge is under way at
 * a time and what arrives meanwhile waits in pending_. The end of a run lowers running_, queues
 * the completions on the main queue and calls runPending, which starts the next run or tells a
 * waiting restore to go ahead. setup builds the engine facade in mervion_; it needs a context that
 * has a store and a chosen service, and retire takes an old facade apart. Beside this, small cloud
 * records wake the other devices: wakeUpAfterMerge clears old ones and later saves a new one, and
 * fetchRecord judges one that was received.
 */
#include "app/sync/MoodSyncManager.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/sync/engine/MVNCloudFileSystem.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNICloudFileSystem.h"
#include "app/sync/engine/MVNSaveMonitor.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/String.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/NextFrame.h"

namespace {
constexpr const char* kLogCategory = "MoodSyncManager";
constexpr const char* kMervionIdentifier = "MainStore";

// sharedMutex guards sharedManager and factoryMutex guards cloudFactory. Both are released before
// start, retire or a factory is called, so those calls may come back here without a deadlock.
std::mutex sharedMutex;
std::shared_ptr<MoodSyncManager> sharedManager;
std::mutex factoryMutex;
MoodSyncManager::CloudFileSystemFactory cloudFactory;

std::shared_ptr<foundation::UserDefaults> defaults() { return foundation::UserDefaults::standard(); }

// An empty value removes the key, so that later reads find nothing rather than a blank entry.
void writeDefault(const char* key, std::optional<foundation::Value> value) {
    auto store = defaults();
    if (value) store->setObject(key, std::move(*value));
    else store->removeObjectForKey(key);
    store->synchronize();
}

foundation::Error notLoggedError() {
    return {kMoodSyncManagerDomain, kMoodSyncManagerNotLoggedError,
            foundation::localizedString("User is not logged. Please check your Settings.")};
}

foundation::Error unavailableError() {
    return {kMoodSyncManagerDomain, kMoodSyncManagerUnavailableError,
            foundation::localizedString("Synchronization is not available.")};
}

// A null context, a missing coordinator and a coordinator with no stores all count as having no
// store.
bool contextHasStore(const std::shared_ptr<data::Context>& context) {
    if (!context) return false;
    auto coordinator = context->persistentStoreCoordinator();
    return coordinator && !coordinator->persistentStores().empty();
}

// Blocks the calling thread for up to the given seconds. An empty result means the time ran out;
// when T is itself an optional, the outer one tells of the timeout and the inner one of the
// answer, so callers must test both.
template <class T>
std::optional<T> waitAtMost(std::future<T>& future, double seconds) {
    if (future.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return std::nullopt;
    return future.get();
}
}  // namespace

// Shared manager and factories ----------------------------------------------------------------------------------

std::shared_ptr<MoodSyncManager> MoodSyncManager::sharedSyncManager() {
    // The first call makes the manager under the lock and starts it after the lock is gone. start
    // cannot move into the constructor, because shared_from_this needs an owning shared_ptr to
    // exist already.
    std::shared_ptr<MoodSyncManager> made;
    {
        std::lock_guard lock(sharedMutex);
        if (sharedManager) return sharedManager;
        made = sharedManager = std::make_shared<MoodSyncManager>();
    }
    made->start();
    return made;
}

// The manager is swapped out under the lock and wound down outside it. The next sharedSyncManager
// call then makes and starts a new one.
void MoodSyncManager::resetSharedSyncManager() {
    std::shared_ptr<MoodSyncManager> old;
    {
        std::lock_guard lock(sharedMutex);
        old.swap(sharedManager);
    }
    if (old) {
        old->ping_.cancel();
        old->pingPending_ = false;
        old->retire(std::move(old->mervion_));
    }
}

// An empty factory brings back the built-in choice in fileSystemFor.
void MoodSyncManager::setCloudFileSystemFactory(CloudFileSystemFactory factory) {
    std::lock_guard lock(factoryMutex);
    cloudFactory = std::move(factory);
}

std::shared_ptr<MVNCloudFileSystem> MoodSyncManager::makeICloudFileSystem() {
    // One for the process's cloud documents, made once: every one made watches the container and its query.
    static std::mutex madeMutex;
    static std::shared_ptr<MVNICloudFileSystem> made;
    auto documents = services::CloudDocuments::process();
    std::lock_guard lock(madeMutex);
    // Comparing the documents object makes a new file system when the process's cloud documents
    // have been exchanged, instead of keeping one bound to the former object.
    if (!made || made->documents() != documents) made = MVNICloudFileSystem::make(std::nullopt, std::nullopt, documents);
    return made;
}

namespace {
// The factory is copied under the lock and called without it. With no factory set, a service other
// than iCloud gives null, which hasCloudAccount reads as no account and setup as nothing to build.
std::shared_ptr<MVNCloudFileSystem> fileSystemFor(const std::string& service) {
    MoodSyncManager::CloudFileSystemFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = cloudFactory;
    }
    if (factory) return factory(service);
    return service == kMoodSyncServiceICloud ? MoodSyncManager::makeICloudFileSystem() : nullptr;
}
}  // namespace

bool MoodSyncManager::hasCloudAccount(const std::string& service) {
    auto fileSystem = fileSystemFor(service);
    return fileSystem && fileSystem->identityToken().has_value();
}

MoodSyncManager::MoodSyncManager() = default;

MoodSyncManager::~MoodSyncManager() { ping_.cancel(); }

// The observers are members, so the blocks that need the manager hold it weakly; a strong capture
// would let it keep itself alive. The database and the queue must be assigned before subscribe,
// which reads both.
void MoodSyncManager::start() {
    std::weak_ptr<MoodSyncManager> weak = shared_from_this();
    auto center = foundation::NotificationCenter::defaultCenter();
    mergeSaveObserver_ = center->addObserver(kMVNPersistentStoreMervionDidSaveMergeChangesNotification,
                                             [](const foundation::Notification&) {
                                                 // The merge notice may come on another thread, so
                                                 // the end-of-merging notice is posted from the main
                                                 // queue.
                                                 foundation::Queue::main()->async([] {
                                                     foundation::NotificationCenter::defaultCenter()->post(
                                                         kTVSSyncActivityDidDataMergingEndNotification, nullptr);
                                                 });
                                             });
    // Files that arrived from elsewhere: a merge, as a push would start, without a wake-up of the others.
    filesObserver_ = center->addObserver(kMoodSyncCloudFilesDidUpdateNotification, [weak](const foundation::Notification&) {
        foundation::Queue::main()->async([weak] {
            // A push request without a record ID: run merges without leeching first, sends no
            // wake-up, and finishRun has no record to delete for it.
            if (auto self = weak.lock(); self && self->canSynchronize()) self->synchronize(std::nullopt, nullptr);
        });
    });
    privateDatabase_ = services::CloudRecords::privateDatabase();
    subscriptionQueue_ = foundation::Queue::makeSerial("MoodSyncManager.subscriptions");
    subscribe(nullptr);
}

// Set-up ---------------------------------------------------------------------------------------------------------

void MoodSyncManager::setManagedObjectContext(const std::shared_ptr<data::Context>& context) { context_ = context; }

std::optional<std::string> MoodSyncManager::service() const {
    return defaults()->stringForKey(kTVSCloudServiceUserDefaultKey);
}

// May be called repeatedly: with a facade already on storePath_ it changes nothing. To force a
// rebuild for the same path, mervion_ has to be emptied first, as resumeAfterRestore does.
void MoodSyncManager::setup() {
    const auto chosen = service();
    if (!chosen) return;
    // A store the app refused (a context handed without one) is never merged into.
    if (!contextHasStore(context_.lock())) {
        foundation::logWarning(kLogCategory, "the main context has no store: no sync engine is built");
        // Moving the pointer out leaves mervion_ empty, so dispatch answers later requests with
        // the unavailable error.
        retire(std::move(mervion_));
        return;
    }
    // One facade per store: a second one would record every save twice.
    if (mervion_ && mervion_->storeURL() == storePath_) return;
    auto fileSystem = fileSystemFor(*chosen);
    if (!fileSystem) {
        foundation::logWarning(kLogCategory, "no cloud file system for the service " + *chosen);
        return;
    }
    const auto modelURL = MoodModel::path();
    if (!modelURL) return;
    std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate = shared_from_this();
    auto made = MVNPersistentStoreMervion::make(kMervionIdentifier, storePath_, std::nullopt, *modelURL, fileSystem,
                                                std::nullopt,
                                                MVNMervionEnvironment{nullptr, nullptr, MoodDescription::imagesURL()},
                                                delegate);
    // The former facade is retired even when make returned null. mervion_ is then empty and
    // requests are answered as unavailable until a later setup succeeds.
    retire(std::move(mervion_));
    mervion_ = std::move(made);
    if (mervion_) ++facadesBuilt_;
    else foundation::logError(kLogCategory, "the sync engine could not be set up for " + storePath_);
}

// Puts setup off until after the next frame, unless the context saves on the main thread first.
// The observer doubles as the flag between the two paths: whichever comes first removes it, and
// the frame callback does nothing once it is inactive.
void MoodSyncManager::setupAfterNextFrame() {
    std::weak_ptr<MoodSyncManager> weak = shared_from_this();
    auto context = context_.lock();
    if (context)
        deferredSetupObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
            data::kContextWillSaveNotification, context.get(), [weak](const foundation::Notification& willSave) {
                auto self = weak.lock();
                // A notice on another thread leaves the observer in place, so the frame callback
                // or a later save on the main thread still does the set-up.
                if (!self || !foundation::isMainThread()) return;
                self->deferredSetupObserver_.remove();
                self->setup();
                // Its monitor came too late for this notice: handed it here, it records the save.
                if (self->mervion_ && self->mervion_->saveMonitor()) self->mervion_->saveMonitor()->contextWillSave(willSave);
            });
    ui::performAfterNextFrame([weak] {
        auto self = weak.lock();
        if (!self || !self->deferredSetupObserver_.isActive()) return;
        self->deferredSetupObserver_.remove();
        self->setup();
    });
}

// The delegate is cleared first, so that a late notice from the old facade cannot reach the
// manager and reset its successor. The completion block holds the facade alive until it is
// dismantled. Callers move their pointer in, which also empties the member.
void MoodSyncManager::retire(std::shared_ptr<MVNPersistentStoreMervion> old) {
    if (!old) return;
    old->setDelegate({});
    // Its queued and running merges are cancelled; once its queue has run dry nothing of it touches the store.
    old->cancelMergeWithCompletion([old] { old->dismantle(); });
}

// Removing the service setting is what logs the user out: from here dispatch answers with the
// not-logged error until connectToSyncService names a service again.
void MoodSyncManager::reset() {
    retire(std::move(mervion_));
    mervion_.reset();
    writeDefault(kTVSCloudServiceUserDefaultKey, std::nullopt);
}

// The name is written before setup, which reads it back from the defaults. The request that
// follows is a plain one, so a store that has not joined yet is leeched rather than merged.
void MoodSyncManager::connectToSyncService(const std::string& name, Completion completion) {
    writeDefault(kTVSCloudServiceUserDefaultKey, foundation::Value(name));
    setup();
    synchronizeWithCompletion(std::move(completion));
}

// The reset takes place whether or not the deleech gave an error. Without a facade the finish is
// still queued, so the completion does not run inside the caller's own call. The strong self keeps
// the manager alive until then.
void MoodSyncManager::disconnectFromSyncServiceWithCompletion(std::function<void()> completion) {
    auto self = shared_from_this();
    auto finish = [self, completion] {
        self->reset();
        self->decrementMergeCount();
        if (completion) completion();
    };
    if (!mervion_) {
        foundation::Queue::main()->async(finish);
        return;
    }
    mervion_->deleechPersistentStoreWithCompletion([finish](std::optional<foundation::Error>) { finish(); });
}

// Settings -------------------------------------------------------------------------------------------------------

std::optional<foundation::Date> MoodSyncManager::lastSyncing() const { return defaults()->dateForKey(kTVSLastSyncingKey); }

void MoodSyncManager::setLastSyncing(std::optional<foundation::Date> date) {
    writeDefault(kTVSLastSyncingKey, date ? std::optional<foundation::Value>(*date) : std::nullopt);
}

// The activity ---------------------------------------------------------------------------------------------------

void MoodSyncManager::incrementMergeCount() {
    // The count is set to 1, not added to, so it acts as a flag: two calls here and one decrement
    // give 1, 1, 0 and switch the indicator off.
    activeMergeCount_ = 1;
    ui::Application::shared().setNetworkActivityIndicatorVisible(true);
    foundation::NotificationCenter::defaultCenter()->post(kTVSSyncActivityDidBeginNotification, nullptr);
}

void MoodSyncManager::decrementMergeCount() {
    // The floor at 0 allows a call with nothing active, as when a disconnect happens outside a
    // run. The end notice is posted then too: a failed leech that leaves the store unjoined passes
    // here twice, once in run and once in the disconnect.
    activeMergeCount_ = std::max(0, activeMergeCount_ - 1);
    if (activeMergeCount_ != 0) return;
    ui::Application::shared().setNetworkActivityIndicatorVisible(false);
    foundation::NotificationCenter::defaultCenter()->post(kTVSSyncActivityDidEndNotification, nullptr);
}

// Syncs ----------------------------------------------------------------------------------------------------------

void MoodSyncManager::complete(const Completion& completion, std::optional<foundation::Error> error) {
    if (!completion) return;
    // Queued even when already on the main thread, so a completion cannot re-enter the manager
    // halfway through a change of its state.
    foundation::Queue::main()->async([completion, error = std::move(error)] { completion(error); });
}

void MoodSyncManager::synchronizeWithCompletion(Completion completion) { request({false, std::nullopt, std::move(completion)}); }

// The push form. The record ID names the wake-up record that started it, which finishRun deletes;
// without an ID nothing is deleted.
void MoodSyncManager::synchronize(const std::optional<std::string>& recordID, Completion completion) {
    request({true, recordID, std::move(completion)});
}

// During a suspension a request is parked without an answer, and resumeAfterRestore dispatches it
// later. synchronizeRequests_ does not count it on arrival.
void MoodSyncManager::request(Request next) {
    if (suspended_) {
        pending_.push_back(std::move(next));
        return;
    }
    ++synchronizeRequests_;
    std::vector<Request> group;
    group.push_back(std::move(next));
    dispatch(std::move(group));
}

// Sends a group one of four ways, tested in this order: no service, no facade, busy, free to run.
// The first two answer every completion at once, the third keeps the requests, and the last hands
// them to run.
void MoodSyncManager::dispatch(std::vector<Request> group) {
    if (!service()) {
        lastError_ = notLoggedError();
        setLastSyncing(std::nullopt);
        for (const auto& r : group) complete(r.completion, lastError_);
        return;
    }
    // Cleared before the facade is tested, so an unavailable engine is told to the completions but
    // leaves lastError_ empty. The last sync date is kept in that case, unlike when no service is
    // set.
    lastError_.reset();
    if (!mervion_) {
        // Nothing is started, and nothing is reported as synchronised.
        for (const auto& r : group) complete(r.completion, unavailableError());
        return;
    }
    // Both tests are needed: running_ also covers the steps around a merge, such as a disconnect
    // after a failed leech, when the engine itself may be idle.
    if (running_ || mervion_->isMerging()) {
        // One more run follows the running one.
        for (auto& r : group) pending_.push_back(std::move(r));
        return;
    }
    run(std::move(group));
}

// Once running_ is raised, each way out has to lower it and then call runPending, or the waiting
// requests would stay where they are. For a push and a plain sync grouped together, push is false
// and both completions get the one result.
void MoodSyncManager::run(std::vector<Request> requests) {
    // One run serves them all: a plain sync among them makes it one (leech or merge, then the wake-up).
    const bool push = std::all_of(requests.begin(), requests.end(), [](const Request& r) { return r.push; });
    running_ = true;
    incrementMergeCount();
    auto self = shared_from_this();
    // A local copy, so the facade outlives the run even if mervion_ is exchanged meanwhile.
    auto facade = mervion_;
    // Only a plain sync may join the store to the shared set; a push goes straight to the merge.
    if (!push && !facade->isLeeched()) {
        facade->leechPersistentStoreWithCompletion([self, facade, requests](std::optional<foundation::Error> error) mutable {
            self->lastError_ = error;
            if (!error) {
                self->setLastSyncing(foundation::Date::now());
                self->finishRun(std::move(requests), std::nullopt);
                return;
            }
            self->setLastSyncing(std::nullopt);
            // The leech may report an error although the store has joined. The connection is kept
            // then, and the error is merely reported.
            if (facade->isLeeched()) {
                self->finishRun(std::move(requests), error);
                return;
            }
            self->decrementMergeCount();
            // The store did not join, so the service setting is dropped as well. running_ stays up
            // until that is done, which keeps new requests from starting in between; runPending
            // then finds no service and answers them with the not-logged error.
            self->disconnectFromSyncServiceWithCompletion([self, requests = std::move(requests), error]() mutable {
                // Set a second time because a request that came during the disconnect has cleared
                // lastError_ in dispatch.
                self->lastError_ = error;
                self->running_ = false;
                for (const auto& r : requests) complete(r.completion, error);
                self->runPending();
            });
        });
        return;
    }
    // Done before the merge starts, so that the merge works on the store after doubled tags have
    // been joined and saved.
    if (!push) mergeTagsOfOneName();
    facade->mergeWithCompletion([self, requests, push](std::optional<foundation::Error> error) mutable {
        self->lastError_ = error;
        self->setLastSyncing(error ? std::nullopt : std::optional<foundation::Date>(foundation::Date::now()));
        // A push sends no wake-up; otherwise two devices would go on waking each other, each merge
        // starting one on the other side.
        if (!push && self->service() == std::optional<std::string>(kMoodSyncServiceICloud)) self->wakeUpAfterMerge();
        self->finishRun(std::move(requests), error);
    });
}

// A tag's name (case and accents aside) is its identity on every device, so two tags of one name here are one
// tag everywhere else: one made here while a merge brought the other in, or one renamed to the name of another.
// They become one here too: the tag the engine knows under that name takes the entries of the others, which go.
void MoodSyncManager::mergeTagsOfOneName() {
    // Groups the tags by folded name, picks one survivor per group, moves the entries over and
    // deletes the rest. Without the engine's event store there is no way to tell which tag is the
    // known one, so nothing is touched.
    auto context = context_.lock();
    auto facade = mervion_;
    auto events = facade && facade->isLeeched() && facade->eventStore() ? facade->eventStore()->managedObjectContext() : nullptr;
    if (!context || !events) return;
    foundation::Error error;
    // The key is the folded name, so "Run" and "run" fall into one group of two. Deleted tags and
    // tags without a name are left out.
    std::map<std::string, std::vector<std::shared_ptr<MoodTag>>> byName;
    for (auto& tag : moodObjectsOfClass<MoodTag>(context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error)))
        if (auto name = tag->tagName(); name && !tag->isDeleted()) byName[tagIdentity(*name)].push_back(tag);
    bool merged = false;
    for (auto& [name, tags] : byName) {
        if (tags.size() < 2) continue;
        std::optional<std::string> known;
        // The lookup runs on the event store's own context. Waiting for it is what allows the
        // block to capture the local variables by reference.
        events->performAndWait([&] {
            auto found = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings({name}, {kMoodTagEntityName}, *events);
            if (found && !found->empty() && found->front()) known = found->front()->storeURI();
        });
        // If the engine knows none of the tags under this name, the first one fetched stays.
        auto survivor = tags.front();
        for (const auto& tag : tags)
            if (known && tag->objectID().URIRepresentation() == *known) survivor = tag;
        for (const auto& tag : tags) {
            if (tag == survivor) continue;
            // The entries move to the survivor before the tag is deleted, so the deletion does not
            // cost them their tag.
            for (const auto& record : tag->moodRecords()) {
                record->removeMoodTagsObject(tag);
                record->addMoodTagsObject(survivor);
            }
            // A unit already set on the survivor wins; otherwise it takes the one from the tag
            // about to go. With units "", "km" and "mi" in that order, the survivor ends with
            // "km".
            if (auto unit = survivor->tagUnit(); (!unit || unit->empty()) && tag->tagUnit()) survivor->setTagUnit(tag->tagUnit());
            context->deleteObject(tag);
        }
        foundation::logInfo(kLogCategory, std::to_string(tags.size()) + " tags named " + name + " made one");
        merged = true;
    }
    // One save covers all the groups. A failure is logged and the run continues with its merge.
    if (merged && !context->save(&error))
        foundation::logError(kLogCategory, "tags of one name not made one: " + error.localizedDescription());
}

// running_ has to drop before runPending, which returns at once while it is up. The completions
// are merely queued here, so the next run can begin before they are called.
void MoodSyncManager::finishRun(std::vector<Request> requests, const std::optional<foundation::Error>& error) {
    decrementMergeCount();
    running_ = false;
    // The pushed records are answered.
    if (privateDatabase_)
        for (const auto& r : requests)
            if (r.recordID) privateDatabase_->deleteRecord(*r.recordID, nullptr);
    for (const auto& r : requests) complete(r.completion, error);
    runPending();
}

// A suspension comes before waiting requests: they stay in pending_ and the restore is told that
// nothing runs any more. Otherwise the whole list becomes one group, so three requests made during
// a run cost one further run, not three.
void MoodSyncManager::runPending() {
    if (running_) return;
    if (suspended_) {
        // Taken out before the calls, so that a callback which suspends again adds to a fresh list
        // and not to the one being walked.
        auto ready = std::move(suspendReady_);
        suspendReady_.clear();
        for (auto& callback : ready)
            if (callback) callback();
        return;
    }
    if (pending_.empty()) return;
    auto requests = std::move(pending_);
    pending_.clear();
    dispatch(std::move(requests));
}

// running_ is left alone, since the run's own completion lowers it and goes on to the waiting
// requests.
void MoodSyncManager::stopSync() {
    ++stopSyncRequests_;
    if (mervion_) mervion_->cancelMergeWithCompletion(nullptr);
}

// Restore --------------------------------------------------------------------------------------------------------

void MoodSyncManager::suspendForRestore(std::function<void()> ready) {
    // Raised before anything else, so requests from now on are parked. With nothing running, ready
    // is called inside this very call; otherwise runPending calls it when the cancelled run has
    // ended.
    suspended_ = true;
    ++stopSyncRequests_;
    if (!running_) {
        if (ready) ready();
        return;
    }
    suspendReady_.push_back(std::move(ready));
    if (mervion_) mervion_->cancelMergeWithCompletion(nullptr);
}

void MoodSyncManager::resumeAfterRestore(bool storeReplaced) {
    if (!suspended_) return;
    // A restore that gave up waiting no longer listens.
    suspendReady_.clear();
    auto self = shared_from_this();
    // Lifts the suspension and sends the parked requests as one group, counted as one. The list is
    // moved out first because dispatch may put requests back into pending_.
    auto resume = [self](bool rejoin) {
        self->suspended_ = false;
        // Lowered only on the path that raised it below. On the other path a run may still be
        // going, if the restore did not wait for it, and its flag must stay.
        if (rejoin) self->running_ = false;
        // The restored store joins afresh: a sync follows even when nothing was asked for meanwhile.
        if (rejoin && self->pending_.empty()) self->pending_.push_back({false, std::nullopt, nullptr});
        auto held = std::move(self->pending_);
        self->pending_.clear();
        if (held.empty()) return;
        ++self->synchronizeRequests_;
        self->dispatch(std::move(held));
    };
    // With the same store, or one that never joined, there is no outdated event data to drop, and
    // the parked requests can go at once.
    if (!storeReplaced || !mervion_ || !mervion_->isLeeched()) {
        resume(false);
        return;
    }
    // The old event data describes the store that is gone: it is dropped, never merged into the new one. Its
    // own baseline goes from the cloud too: the restored entries carry fresh identifiers, so the old copies
    // would come back beside them.
    running_ = true;
    auto old = mervion_;
    old->deleechPersistentStoreRetiringOwnBaselinesWithCompletion([self, old, resume](std::optional<foundation::Error> error) {
        if (error) foundation::logError(kLogCategory, "deleech after a restore: " + error->localizedDescription());
        // Skipped if the facade was dropped or exchanged during the deleech. Otherwise it must be
        // emptied before setup, which would take the unchanged path for a finished set-up and
        // return. A deleech error does not stop the rebuild.
        if (self->mervion_ == old) {
            self->retire(std::move(self->mervion_));
            self->mervion_.reset();
            self->setup();
        }
        resume(true);
    });
}

// Borrows the restore's suspension to wait for the running merge. The suspension is not lifted
// here, so later requests stay parked. done follows the dismantling, or is queued on the main
// queue when there is no facade.
void MoodSyncManager::prepareForQuit(std::function<void()> done) {
    auto self = shared_from_this();
    suspendForRestore([self, done] {
        auto facade = self->mervion_;
        if (!facade) {
            if (done) foundation::Queue::main()->async(done);
            return;
        }
        // Behind everything its queue holds: the cancelled merge's last step, a deleech a check forced.
        facade->cancelMergeWithCompletion([facade, done] {
            facade->dismantle();
            if (done) done();
        });
    });
}

// Wake-up records -------------------------------------------------------------------------------------------------

std::vector<std::string> MoodSyncManager::syncedUUIDs() const {
    // Returns a copy, so the caller can read it without the lock.
    std::lock_guard lock(recordsMutex_);
    return syncedUUIDs_;
}

// Starts the removal of the records now in the cloud and schedules a new one for later. Cancelling
// the former ping means that merges closer together than kMoodSyncPingDelay lead to a single new
// record.
void MoodSyncManager::wakeUpAfterMerge() {
    {
        std::lock_guard lock(recordsMutex_);
        recordArray_.clear();
    }
    readRecords(std::nullopt);
    ping_.cancel();
    std::weak_ptr<MoodSyncManager> weak = shared_from_this();
    pingPending_ = true;
    ping_ = foundation::Queue::main()->after(kMoodSyncPingDelay, [weak] {
        if (auto self = weak.lock()) {
            self->pingPending_ = false;
            self->synchronizeKeyValue();
        }
    });
}

// Reads one page and calls itself with the cursor for the next: for three pages the cursors are
// none, the first and the second, and then readRecordsDone runs. An error ends the chain, and the
// names gathered so far are not deleted.
void MoodSyncManager::readRecords(std::optional<services::CloudQueryCursor> cursor) {
    if (!privateDatabase_) return;
    std::weak_ptr<MoodSyncManager> weak = shared_from_this();
    privateDatabase_->performQuery(
        kMoodSyncRecordType, cursor,
        [weak](const services::CloudRecord& record) {
            if (auto self = weak.lock()) {
                // Records are delivered on the database's thread, so the list needs the lock.
                std::lock_guard lock(self->recordsMutex_);
                self->recordArray_.push_back(record.recordName);
            }
        },
        [weak](std::optional<services::CloudQueryCursor> next, std::optional<foundation::Error> error) {
            if (error) return;
            foundation::Queue::main()->async([weak, next] {
                auto self = weak.lock();
                if (!self) return;
                if (next) self->readRecords(next);
                else self->readRecordsDone();
            });
        });
}

void MoodSyncManager::readRecordsDone() {
    std::vector<std::string> found;
    {
        std::lock_guard lock(recordsMutex_);
        found = recordArray_;
    }
    // unique removes only neighbours, hence the sort: b, a, b becomes a, b, and each name is
    // deleted once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (privateDatabase_)
        for (const auto& name : found) privateDatabase_->deleteRecord(name, nullptr);
}

// The name is noted in syncedUUIDs_ before the save, so that a notice about this device's own
// record is already recognised when it comes back. The device field serves the same end for a
// record made by an earlier manager, whose list is gone.
void MoodSyncManager::synchronizeKeyValue() {
    services::CloudRecord record;
    record.recordType = kMoodSyncRecordType;
    record.recordName = foundation::uuidString();
    record.fields.set(kMoodSyncRecordDeviceField, ui::Device::current().identifierForVendor());
    {
        std::lock_guard lock(recordsMutex_);
        if (std::find(syncedUUIDs_.begin(), syncedUUIDs_.end(), record.recordName) == syncedUUIDs_.end())
            syncedUUIDs_.push_back(record.recordName);
    }
    if (privateDatabase_) privateDatabase_->saveRecord(std::move(record), nullptr);
}

// Tells whether a received record calls for a sync, without starting one. No error means yes,
// kMoodSyncFetchAnsweredError means it is this device's own or was handled before, and other
// errors are passed on. If the manager is gone when the answer arrives, the completion is not
// called.
void MoodSyncManager::fetchRecord(const std::string& recordID, Completion completion) {
    if (!privateDatabase_) {
        complete(completion, unavailableError());
        return;
    }
    std::weak_ptr<MoodSyncManager> weak = shared_from_this();
    // Read on the asking thread, not the database's.
    const std::string device = ui::Device::current().identifierForVendor();
    privateDatabase_->fetchRecord(recordID, [weak, recordID, device, completion](std::optional<services::CloudRecord> record,
                                                                                 std::optional<foundation::Error> error) {
        foundation::Queue::main()->async([weak, recordID, device, completion, record, error] {
            auto self = weak.lock();
            if (!self) return;
            std::optional<foundation::Error> result;
            {
                std::lock_guard lock(self->recordsMutex_);
                auto& synced = self->syncedUUIDs_;
                const bool answered = std::find(synced.begin(), synced.end(), recordID) != synced.end();
                // Another device's merge deletes the records it finds: one gone meanwhile still wakes us.
                const bool gone = error && error->domain == services::kCloudRecordsErrorDomain &&
                                  error->code == services::kCloudRecordsUnknownItemError;
                // A real failure is tested first, so it is reported even for a known ID. A missing
                // record goes on to the next test: known, it is answered; unknown, it still leads
                // to a sync.
                if (error && !gone) {
                    result = error;
                } else if (answered || (record && record->fields.get(kMoodSyncRecordDeviceField).stringValue() ==
                                                      std::optional<std::string>(device))) {
                    result = foundation::Error{kMoodSyncFetchDomain, kMoodSyncFetchAnsweredError, ""};
                } else {
                    // Noted before the completion runs, so a second notice with the same ID gets
                    // the answered error instead of another sync.
                    synced.push_back(recordID);
                }
            }
            // Called after the lock is released, so the completion may call syncedUUIDs itself.
            if (completion) completion(result);
        });
    });
}

// Subscriptions ---------------------------------------------------------------------------------------------------

void MoodSyncManager::subscribe(std::function<void()> completion) {
    // Each way out of subscribe queues the completion on the main queue, including no database and
    // a failed listing. It therefore says that the attempt is over, not that a subscription
    // exists.
    auto done = [completion] {
        if (completion) foundation::Queue::main()->async(completion);
    };
    if (!privateDatabase_) {
        done();
        return;
    }
    std::weak_ptr<MoodSyncManager> weak = shared_from_this();
    auto queue = subscriptionQueue_;
    privateDatabase_->fetchAllSubscriptions(
        [weak, queue, done](std::vector<services::CloudQuerySubscription> subscriptions, std::optional<foundation::Error> error) {
            if (error) {
                foundation::logWarning(kLogCategory, "subscriptions not listed: " + error->localizedDescription());
                done();
                return;
            }
            // Off the database's queue: the steps block while they wait for its answers.
            queue->async([weak, subscriptions = std::move(subscriptions), done] {
                if (auto self = weak.lock()) self->subscriptionSetUp(subscriptions);
                done();
            });
        });
}

// Brings the subscriptions for this record type down to one. With one, its ID is stored and
// nothing is sent; with none, one is made; with A and B, both are deleted and a new one is made.
// It blocks on the database's answers, so it must not run on the queue that delivers them.
void MoodSyncManager::subscriptionSetUp(std::vector<services::CloudQuerySubscription> subscriptions) {
    std::erase_if(subscriptions, [](const auto& s) { return s.recordType != kMoodSyncRecordType; });
    if (subscriptions.size() > 1) {
        std::vector<std::string> ids;
        for (const auto& s : subscriptions)
            if (std::find(ids.begin(), ids.end(), s.subscriptionID) == ids.end()) ids.push_back(s.subscriptionID);
        // Shared with the callback, so an answer that comes after the wait has ended still finds a
        // living promise. The value merely marks that an answer came; a deletion error is not
        // looked at.
        auto promise = std::make_shared<std::promise<bool>>();
        auto future = promise->get_future();
        privateDatabase_->modifySubscriptions({}, ids, [promise](auto, auto, auto) { promise->set_value(true); });
        if (!waitAtMost(future, kMoodSyncSubscriptionWait))
            foundation::logWarning(kLogCategory, "deleting the subscriptions did not finish in time");
        subscriptions.clear();
    }
    if (subscriptions.size() == 1) {
        writeDefault(kSubscriptionSyncIDKey, foundation::Value(subscriptions.front().subscriptionID));
        return;
    }
    auto saved = subscribeWithType(kMoodSyncRecordType);
    // An unsaved subscription clears the stored ID, so the defaults do not name one that was not
    // confirmed.
    writeDefault(kSubscriptionSyncIDKey, saved ? std::optional<foundation::Value>(saved->subscriptionID) : std::nullopt);
}

// Saves a subscription under a fresh ID and waits for the outcome. An empty result stands for a
// timeout as well as for an error or an empty list of saved ones.
std::optional<services::CloudQuerySubscription> MoodSyncManager::subscribeWithType(const std::string& recordType) {
    services::CloudQuerySubscription subscription;
    subscription.subscriptionID = foundation::uuidString();
    subscription.recordType = recordType;
    subscription.options = 3;
    subscription.shouldSendContentAvailable = true;
    subscription.alertLocalizationKey = "";
    subscription.shouldBadge = false;
    using Result = std::optional<services::CloudQuerySubscription>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    privateDatabase_->modifySubscriptions({subscription}, {},
                                          [promise](std::vector<services::CloudQuerySubscription> saved, auto,
                                                    std::optional<foundation::Error> error) {
                                              promise->set_value(!error && !saved.empty() ? Result(saved.front()) : Result());
                                          });
    // Bounded as the other waits, so a silent database cannot hold the set-up's thread for ever.
    auto result = waitAtMost(future, kMoodSyncSubscriptionWait);
    if (!result) {
        foundation::logWarning(kLogCategory, "saving the subscription did not finish in time");
        return std::nullopt;
    }
    // The outer optional is known to be filled here; the inner one may still be empty, when the
    // save failed.
    return *result;
}

// Delegate --------------------------------------------------------------------------------------------------------

std::optional<MVNGlobalIdentifierStrings> MoodSyncManager::persistentStoreMervionGlobalIdentifiersForManagedObjects(
    MVNPersistentStoreMervion&, const std::vector<data::ObjectPtr>& objects) {
    // The result runs parallel to objects, so each one adds an entry, null ones included. A tag
    // whose identifier is "Run", a null and an entry "X1" give the folded "run", an empty entry
    // and "X1"; skipping the null would shift the identifiers after it.
    MVNGlobalIdentifierStrings strings;
    strings.reserve(objects.size());
    for (const auto& object : objects) {
        const foundation::Value value = object ? object->valueForKey("uniqueIdentifier") : foundation::Value();
        if (!value.isString()) {
            strings.push_back(std::nullopt);
            continue;
        }
        const bool tag = object->entity() && object->entity()->name() == kMoodTagEntityName;
        strings.push_back(tag ? tagIdentity(*value.asString()) : *value.asString());
    }
    return strings;
}

// The app finds a tag by its name with case and accents ignored, and respells it as each note writes it: so is
// a tag known on every device. Were the exact spelling its identity, "run" and "Run" made on two devices would
// be two tags everywhere, and each respelling a rename that concurrent ones undo in different ways.
std::string MoodSyncManager::tagIdentity(const std::string& name) {
    // Both mergeTagsOfOneName and the identifiers handed to the engine go through this folding,
    // and that is why a tag can be looked up by its group key. "Café" and "CAFE" give the same
    // string. Changing it would part tags from the identifiers recorded earlier.
    return foundation::toUTF8(
        foundation::foldedForComparison(foundation::toUTF16(name), foundation::CompareOptions::CaseAndDiacriticInsensitive));
}

void MoodSyncManager::persistentStoreMervionDidSaveMergeChanges(MVNPersistentStoreMervion&,
                                                                const foundation::Notification& notification) {
    auto context = context_.lock();
    if (!context) return;
    // The save info is taken out while the notification is at hand; the merge itself runs on the
    // context's own queue, and is skipped if the context has gone by then.
    auto info = data::Context::saveInfoFromNotification(notification);
    std::weak_ptr<data::Context> weak = context;
    context->perform([weak, info] {
        if (auto main = weak.lock()) main->mergeChangesFromContextDidSave(info);
    });
}

void MoodSyncManager::persistentStoreMervionDidDeleech(MVNPersistentStoreMervion& mervion, const foundation::Error& error) {
    foundation::logWarning(kLogCategory, "the engine left the shared set: " + error.localizedDescription());
    // A facade that is no longer the current one must not log the user out. For the current one,
    // reset also removes the service setting, so syncing stops until the user connects again.
    if (mervion_.get() == &mervion) reset();
}
