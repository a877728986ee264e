/*
 * Replays events of the event store onto the entry store and records the result as a new merge
 * event. A run opens the entry store in a private context, decodes the changes of all events it
 * takes in, applies the events in order and, in a full integration, removes what those events did
 * not make. It then saves three times: the unfinished merge event with the new objects' URIs, the
 * entry store, and the finished merge event. Most steps share one RunState, which maps identifiers
 * to objects and knows when each identifier was made and deleted. A step that fails throws through
 * stop(), and runMerge turns that into one failure path which undoes what the event store was
 * given. Event objects are used on the event context's queue and entries on the merge context's.
 */
#include "app/sync/engine/MVNEventIntegrator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Crypto.h"

using foundation::Error;
using foundation::Value;

namespace {

// Any value that is not a string, null included, reads as empty, so the photo table has one test
// for "nothing there".
std::string stringOr(const Value& value) { return value.isString() ? *value.asString() : std::string(); }

}  // namespace

// Tells whether a decoded value may be written to an attribute of the model. Null fits an optional
// attribute and no other. Integers are checked against the width of the attribute with both ends
// included: 40000 does not fit an Integer16, whose highest value is 32767, but does fit an
// Integer32. Nothing is converted here; applyAttributeChanges turns integers into booleans or
// doubles before it asks.
bool MVNValueFitsAttribute(const Value& value, const data::AttributeDescription& attribute) {
    if (value.isNull()) return attribute.optional;
    // The test for an integer comes first, so the value is read as a number only when it is one.
    auto inRange = [&](int64_t low, int64_t high) {
        return value.isInteger() && *value.integerValue() >= low && *value.integerValue() <= high;
    };
    switch (attribute.type) {
    case data::AttributeType::String: return value.isString();
    case data::AttributeType::Integer16: return inRange(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    case data::AttributeType::Integer32: return inRange(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case data::AttributeType::Integer64: return value.isInteger();
    // NaN and the infinities are refused. A NaN would also never compare equal to itself, so each
    // replay could take it for a change.
    case data::AttributeType::Double: return value.isNumber() && std::isfinite(*value.doubleValue());
    // Only 0 and 1 pass as integers. A 2 that comes through applyAttributeChanges has already
    // become true there and passes as a boolean.
    case data::AttributeType::Boolean: return value.isBool() || inRange(0, 1);
    case data::AttributeType::Date: return value.isDate();
    case data::AttributeType::Binary: return value.isData();
    case data::AttributeType::Transformable: return true;  // whatever the transformer made of the bytes
    }
    // Reached by an attribute type without a case above: no value but null, which was settled at
    // the top, fits it.
    return false;
}

// An instance has to be owned by a shared_ptr from the start: mergeEventsWithCompletion and the
// photo table call shared_from_this, which throws std::bad_weak_ptr without an owner, and
// startMonitoringSaves would hand its observers an empty weak pointer.
std::shared_ptr<MVNEventIntegrator> MVNEventIntegrator::make(const std::string& storeURL,
                                                             std::shared_ptr<const data::Model> managedObjectModel,
                                                             std::shared_ptr<MVNEventStore> eventStore) {
    return std::shared_ptr<MVNEventIntegrator>(
        new MVNEventIntegrator(storeURL, std::move(managedObjectModel), std::move(eventStore)));
}

// The queue is serial, so the blocks posted by mergeEventsWithCompletion and
// createPhotosAndThumbsOnQueueWithCompletion work one after another. The run's members, such as
// stepError_ and uncommittedStoreURIs_, have no lock of their own and rely on that; only context_
// is guarded by the mutex.
MVNEventIntegrator::MVNEventIntegrator(std::string storeURL, std::shared_ptr<const data::Model> model,
                                       std::shared_ptr<MVNEventStore> store)
    : storeURL_(std::move(storeURL)),
      model_(std::move(model)),
      eventStore_(std::move(store)),
      queue_(foundation::Queue::makeSerial(kMVNEventIntegratorQueueLabel)) {
    options_.journalMode = "DELETE";  // as the app opens the same file
}

// The freeing thread has to be joined before the member goes: destroying a std::thread that is
// still joinable ends the process.
MVNEventIntegrator::~MVNEventIntegrator() {
    stopMonitoringSaves();
    if (freeing_.joinable()) freeing_.join();
}

// Lets a thread drop the last reference to a run's tables. Only one such thread exists at a time,
// and an earlier one is joined first, because assigning to a joinable std::thread ends the
// process. The caller must give up its own reference, or the memory is freed wherever that one
// goes, and must put nothing in that belongs to a context's queue.
void MVNEventIntegrator::freeLater(std::shared_ptr<void> leftovers) {
    if (freeing_.joinable()) freeing_.join();
    try {
        freeing_ = std::thread([leftovers = std::move(leftovers)]() mutable { leftovers.reset(); });
    } catch (const std::system_error&) {
        // Freed here, as `leftovers` goes.
    }
}

// Returns a copy of the pointer taken under the lock. The caller's copy keeps the context alive
// even if the end of a run clears the member meanwhile, and contextSaving may ask from whichever
// thread posts the notification.
std::shared_ptr<data::Context> MVNEventIntegrator::managedObjectContext() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void MVNEventIntegrator::setManagedObjectContext(std::shared_ptr<data::Context> context) {
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
}

// The owner's centre comes first, then the event store's, then the default one. The owner is held
// weakly, so it may be gone by the time of the call and is locked for each one.
std::shared_ptr<foundation::NotificationCenter> MVNEventIntegrator::center() const {
    if (auto owner = mervion_.lock()) return owner->notificationCenter();
    return eventStore_->notificationCenter() ? eventStore_->notificationCenter()
                                             : foundation::NotificationCenter::defaultCenter();
}

std::shared_ptr<foundation::Queue> MVNEventIntegrator::mainQueue() const {
    if (auto owner = mervion_.lock()) return owner->mainQueue();
    return eventStore_->mainQueue();
}

// Ends the run from any depth. The error is kept in stepError_ and the exception carries an empty
// reason, which is how runMerge tells a failure reported here from an exception with a message of
// its own. It does not return, so callers need no code after it. Several callers throw from within
// a performAndWait block and count on the exception coming out of that call.
void MVNEventIntegrator::stop(Error error) {
    stepError_ = std::move(error);
    throw MVNException("");
}

// Watching saves ----------------------------------------------------------------------------------------------------

void MVNEventIntegrator::startMonitoringSaves() {
    // Stopping first removes observers of an earlier start, so one save is not reported twice, and
    // clears the flag that such a save may have set.
    stopMonitoringSaves();
    // The observers hold the integrator weakly. A strong reference would keep it alive as long as
    // it is registered, and its destructor, which removes the observers, would not run.
    std::weak_ptr<MVNEventIntegrator> weak = weak_from_this();
    auto handler = [weak](const foundation::Notification& n) {
        if (auto integrator = weak.lock()) integrator->contextSaving(n);
    };
    willSaveObserver_ = center()->addObserver(data::kContextWillSaveNotification, handler);
    didSaveObserver_ = center()->addObserver(data::kContextDidSaveNotification, handler);
}

// Also forgets a save seen so far. A run does not clear the flag itself: once set, saveContext
// refuses to write the entry store until monitoring is stopped or started anew.
void MVNEventIntegrator::stopMonitoringSaves() {
    willSaveObserver_.remove();
    didSaveObserver_.remove();
    saveOccurredDuringMerge_ = false;
}

// Notes that someone else saves the entry store while a merge may be working on it. Passed over
// are the merge context's own save and the save of any context with a parent, such as the
// reparation contexts, since that goes into the parent and not to the file. Both the will-save and
// the did-save notification lead here, so the flag is up before the other save writes.
void MVNEventIntegrator::contextSaving(const foundation::Notification& notification) {
    auto* context = static_cast<data::Context*>(const_cast<void*>(notification.object));
    if (!context || context == managedObjectContext().get() || context->parentContext()) return;
    auto coordinator = context->persistentStoreCoordinator();
    if (!coordinator) return;
    // Both paths are standardized before they are compared, so two spellings of one path count as
    // the same file.
    const std::string wanted = data::standardizedPath(storeURL_);
    for (const auto& store : coordinator->persistentStores())
        if (data::standardizedPath(store->path()) == wanted) {
            saveOccurredDuringMerge_ = true;
            return;
        }
}

// A run ---------------------------------------------------------------------------------------------------------------

bool MVNEventIntegrator::openStore(Error* error) {
    // Cleared before anything can fail: failWithCompletion takes an identifier that is set as a
    // merge event to delete and deregister, and a failed opening has made none.
    newEventUniqueId_.reset();
    auto coordinator = data::PersistentStoreCoordinator::make(model_);
    // On failure nothing has been replaced yet: coordinator_ and the context are set only once the
    // store is open.
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType, storeURL_, options_, error)) return false;
    auto context = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
    // The context has a private queue, so it is set up on that queue like every later use of it.
    // It posts to center(), where saveContext listens for its did-save notification; with another
    // centre saveInfoDictionary_ would stay empty and didSaveBlock_ would be told of no changes.
    context->performAndWait([&] {
        context->setPersistentStoreCoordinator(coordinator);
        context->setNotificationCenter(center());
    });
    coordinator_ = coordinator;
    setManagedObjectContext(context);
    return true;
}

// Opens the store on the caller's thread and does the rest on the serial queue. A store that
// cannot be opened ends the merge at once, though its completion is still posted to the main
// queue, as for every other outcome. The block holds the integrator strongly, so it lives until
// the run is over.
void MVNEventIntegrator::mergeEventsWithCompletion(Completion completion) {
    Error error;
    if (!openStore(&error)) {
        failWithCompletion(completion, error);
        return;
    }
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)] { self->runMerge(completion); });
}

// Carries out one merge from applying the events to the finished merge event. The order of the
// three saves is what lets a failure at any point be undone or picked up by the next run: before
// the commit the records can be put back, and after it they already name objects that are stored.
// Each failing step leaves through stop() or an exception, and the catch blocks turn both into
// failWithCompletion, so the completion is called once.
void MVNEventIntegrator::runMerge(const Completion& completion) {
    stepError_.reset();
    uncommittedStoreURIs_.clear();
    try {
        Error error;
        if (!integrate(&error)) stop(error);
        MVNCheckpoint(kMVNCheckpointMergeApplied);
        auto context = managedObjectContext();
        // A replay that altered nothing ends here with success and without a merge event. This is
        // why the apply steps compare before they write: a value set again to what it was could
        // count as a change.
        bool hasChanges = false;
        context->performAndWait([&] { hasChanges = context->hasChanges(); });
        if (!hasChanges) {
            completeSuccessfullyWithCompletion(completion);
            return;
        }
        // The store dismantled while this run worked (the app quitting) has no context left to save into.
        auto eventContext = eventStore_->managedObjectContext();
        if (!eventContext) stop(MVNEventStoreClosedError());
        // Registered before the builder makes the event, so the event store knows the identifier
        // as incomplete from the start. Both ways of ending a run deregister it.
        newEventUniqueId_ = foundation::uuidString();
        eventStore_->registerIncompleteEventIdentifier(*newEventUniqueId_, false);
        MVNEventBuilder builder(eventStore_, eventContext);
        builder.setMervion(mervion_.lock());
        // integrate has filled waitingRevisions_ by the time it returns, whichever path it took,
        // so the builder gets the revisions that this run left out.
        builder.setWaitingRevisions(waitingRevisions_);
        auto revision = builder.makeNewEventOfType(MVNStoreModificationEventTypeMerge, newEventUniqueId_);
        if (!repairWithMergeEventBuilder(builder, &error)) stop(error);

        // The store URIs of the objects this run inserts, with the unfinished merge event, before the entry
        // store commits: a later run then finds those objects rather than inserting them again.
        bool saved = true, open = true;
        // The event store can be dismantled between two steps, so the check that the context is
        // still open runs on its queue, together with the save it guards.
        eventContext->performAndWait([&] {
            open = eventStore_->isOpenContext(eventContext);
            if (open) saved = eventContext->save(&error);
        });
        if (!open) stop(MVNEventStoreClosedError());
        if (!saved) stop(error);
        MVNCheckpoint(kMVNCheckpointMergeAfterPreCommitSave);

        if (!commitWithMergeEventBuilder(builder, &error)) stop(error);
        // The new objects are stored: their records stay, whatever happens to the merge event.
        uncommittedStoreURIs_.clear();
        MVNCheckpoint(kMVNCheckpointMergeAfterCommit);

        std::optional<Error> finalError;
        // Finishes the merge event when the entry store is already written. The event is finalized
        // only if no other event of this store has its revision; otherwise, or if the save fails,
        // the error is kept and thrown after the block. failWithCompletion then deletes the event,
        // while the records keep the new URIs because uncommittedStoreURIs_ is empty by now.
        eventContext->performAndWait([&] {
            if (!eventStore_->isOpenContext(eventContext)) {
                finalError = MVNEventStoreClosedError();
            } else if (checkUniquenessOfEventWithRevision(revision, *eventContext)) {
                builder.finalizeNewEvent();
                Error saveError;
                if (!eventContext->save(&saveError)) finalError = saveError;
            } else {
                finalError = MVNError(MVNErrorCodeSaveOccurredDuringMerge, "The merge event's revision is taken");
            }
            // Done for each outcome, so a finalized event that could not be saved does not stay
            // pending and get written by some later save.
            eventContext->reset();
        });
        if (finalError) stop(*finalError);
        MVNCheckpoint(kMVNCheckpointMergeAfterEventSave);

        // Reports the changes saveContext caught from the did-save notification. The block runs on
        // the merge context's queue because it is given that context, and the dictionary is
        // emptied afterwards so it does not carry over into the next run.
        context->performAndWait([&] {
            if (didSaveBlock_) didSaveBlock_(*context, saveInfoDictionary_);
            saveInfoDictionary_.clear();
        });
        completeSuccessfullyWithCompletion(completion);
    } catch (const MVNException& exception) {
        // An empty reason together with stepError_ marks an exception from stop(), whose error is
        // passed on unaltered. Anything else becomes a generic error with the exception's text as
        // its failure reason.
        if (exception.reason().empty() && stepError_) {
            failWithCompletion(completion, *stepError_);
        } else {
            Error error = MVNError(MVNErrorCodeGeneric, exception.reason());
            error.userInfo[kMVNFailureReasonKey] = exception.reason();
            failWithCompletion(completion, error);
        }
    } catch (const std::exception& exception) {
        Error error = MVNError(MVNErrorCodeGeneric, exception.what());
        error.userInfo[kMVNFailureReasonKey] = exception.what();
        failWithCompletion(completion, error);
    }
}

// Everything of the run is let go before the completion is posted, so a completion that starts the
// next merge does not have its new context cleared by this one. A completion called with no error
// means success, also when there was nothing to merge.
void MVNEventIntegrator::completeSuccessfullyWithCompletion(const Completion& completion) {
    if (newEventUniqueId_) eventStore_->deregisterIncompleteEventIdentifier(*newEventUniqueId_);
    newEventUniqueId_.reset();
    setManagedObjectContext(nullptr);
    coordinator_.reset();
    if (completion) mainQueue()->async([completion] { completion(std::nullopt); });
}

// Undoes what the run gave the event store, then reports the error. Without an identifier the run
// had not begun a merge event, so there is nothing to undo and only the context and coordinator
// go.
void MVNEventIntegrator::failWithCompletion(const Completion& completion, const Error& error) {
    if (newEventUniqueId_) {
        auto eventContext = eventStore_->managedObjectContext();
        if (eventContext) {
            eventContext->performAndWait([&] {
                // What this run left pending goes; the event itself only if it was saved.
                eventContext->reset();
                putBackStoreURIsOfUncommittedObjects(*eventContext);
                auto event = MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(*newEventUniqueId_,
                                                                                                        *eventContext);
                if (event) eventContext->deleteObject(event);
                if (eventContext->hasChanges()) {
                    Error saveError;
                    if (!eventContext->save(&saveError)) {
                        MVN_LOG_ERROR("Could not save after deleting partially merged event from a failed merge. Will "
                                      "reset context: " +
                                      saveError.localizedDescription());
                        eventContext->reset();
                    }
                }
            });
        }
        eventStore_->deregisterIncompleteEventIdentifier(*newEventUniqueId_);
    }
    newEventUniqueId_.reset();
    setManagedObjectContext(nullptr);
    coordinator_.reset();
    if (completion) mainQueue()->async([completion, error] { completion(error); });
}

// Decides whether the store is rebuilt from the baseline or only brought up to date. It is a full
// integration when no baseline is noted as the one the store was built from, when that one differs
// from the current one (built from A, current B), when the event store has no context, or when the
// revision manager does not confirm that the store is still in use. An error in that last check is
// logged and the returned answer stands.
bool MVNEventIntegrator::needsFullIntegration() {
    auto used = eventStore_->identifierOfBaselineUsedToConstructStore();
    auto current = eventStore_->currentBaselineIdentifier();
    if (!used || used != current) return true;
    auto eventContext = eventStore_->managedObjectContext();
    if (!eventContext) return true;
    MVNRevisionManager revisionManager(eventStore_, eventContext);
    if (auto owner = mervion_.lock()) revisionManager.managedObjectModelURL = owner->managedObjectModelURL();
    Error error;
    const bool notAbandoned = revisionManager.checkThatLocalPersistentStoreHasNotBeenAbandoned(&error);
    if (!error.domain.empty()) MVN_LOG_ERROR("Error determining if store is abandoned: " + error.localizedDescription());
    return !notAbandoned;
}

// Chooses the events, decodes them all, then applies them to the merge context without saving it.
// Returning true with nothing applied is normal: no new events, only events of this device, or
// events without changes. A failure is reported either through the error or by stop() from a
// deeper step, and since the entry store has not been saved, both leave it as it was.
bool MVNEventIntegrator::integrate(Error* error) {
    MVN_LOG_VERBOSE("Integrating new events into main context");
    auto eventContext = eventStore_->managedObjectContext();
    if (!eventContext) {
        if (error) *error = MVNEventStoreClosedError();
        return false;
    }
    MVNRevisionManager revisionManager(eventStore_, eventContext);
    if (auto owner = mervion_.lock()) revisionManager.managedObjectModelURL = owner->managedObjectModelURL();
    const bool full = needsFullIntegration();
    bool ok = true;
    waitingRevisions_.clear();
    // A destructor does the copying so that it happens on each return and also when a step throws.
    // It is declared after the revision manager and is therefore destroyed before it, while the
    // manager can still be asked.
    struct KeepWaiting {
        MVNEventIntegrator& self;
        MVNRevisionManager& manager;
        ~KeepWaiting() { self.waitingRevisions_ = manager.waitingRevisions(); }
    } keep{*this, revisionManager};
    eventContext->performAndWait([&] {
        if (!eventStore_->isOpenContext(eventContext)) {
            ok = false;
            if (error) *error = MVNEventStoreClosedError();
            return;
        }
        std::vector<MVNEventPtr> events;
        // A full integration takes in all events after the baseline, less those that have to wait,
        // and puts the baseline in front so that it is applied first. Without a baseline an empty
        // revision set stands in for its revisions.
        if (full) {
            MVN_LOG_VERBOSE("Baseline has changed. Will carry out full integration of the persistent store.");
            auto all = MVNStoreModificationEvent::fetchNonBaselineEvents(*eventContext);
            if (!all) {
                ok = false;
                if (error) *error = MVNError(MVNErrorCodeGeneric, "Could not fetch events");
                return;
            }
            auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*eventContext);
            events = revisionManager.withholdWaitingStores(
                *all, baseline ? baseline->revisionSet() : MVNRevisionSet(), baseline);
            if (baseline) events.insert(events.begin(), baseline);
        } else {
            Error fetchError;
            // New events alone would not do, because the events are applied in their own order and
            // not as they arrive. Say a change at global count 5 arrives after this device has
            // applied a concurrent one at 6 to the same value: replaying just the 5 would
            // overwrite the later value. So the events concurrent with the new ones are fetched
            // and replayed as well.
            auto uncommitted = revisionManager.fetchUncommittedStoreModificationEvents(&fetchError);
            if (!fetchError.domain.empty()) {
                ok = false;
                if (error) *error = fetchError;
                return;
            }
            if (uncommitted.empty()) return;
            auto concurrent = revisionManager.recursivelyFetchStoreModificationEventsConcurrentWithEvents(uncommitted, &fetchError);
            if (!concurrent) {
                ok = false;
                if (error) *error = fetchError;
                return;
            }
            // The widening brings back what waits; it stays out.
            events = revisionManager.eventsWithoutWaiting(*concurrent);
        }
        if (events.empty()) return;
        if (!revisionManager.checkIntegrationPrequisitesForEvents(events, error)) {
            ok = false;
            return;
        }
        const auto local = eventStore_->persistentStoreIdentifier();
        // This device's own events are in its store already, so a run of nothing else ends here. A
        // full integration goes on regardless, since it rebuilds the store from the events. An
        // event without a revision counts as foreign.
        if (!full) {
            bool allLocal = true;
            for (const auto& event : events) {
                auto revision = event->eventRevision();
                allLocal = allLocal && revision && revision->persistentStoreIdentifier() == local;
            }
            if (allLocal) return;
        }
        RunState state;
        state.full = full;
        // The records of the changes' own identifiers are read while the archives decode; those only the
        // decoded values name, after. The lives the run's own changes make are gathered from those changes beside
        // the decoding: the event store is asked only for the lives other events make.
        std::set<std::string> fetched;
        // The lookups are told which events the run holds, so that fetchLives leaves their changes
        // out: prepareEvents gathers those lives itself, and reading them here too would enter
        // them twice.
        const std::vector<data::ObjectPtr> held(events.begin(), events.end());
        // A table of its own, because the decoding thread fills it while fetchRecords fills
        // state.lives on this queue. Neither needs a lock as long as they stay apart; they are
        // joined once prepareEvents has returned and the thread is done.
        Lives ownLives;
        auto prepared = prepareEvents(
            events, *eventContext, error,
            [&](std::set<std::string> own) {
                fetchRecords(own, *eventContext, state, &held);
                fetched = std::move(own);
            },
            &ownLives);
        if (!prepared) {
            ok = false;
            return;
        }
        // Joins the lives other events make to those of the run's own changes. Each list is sorted
        // again, since deadAtCurrentEvent walks it in event order: an insert at 3 from this run
        // and a delete at 5 from another event must come out as 3, 5.
        for (auto& [key, life] : state.lives) {
            auto& into = ownLives[key];
            into.insert(into.end(), life.begin(), life.end());
            std::sort(into.begin(), into.end());
        }
        state.lives.swap(ownLives);
        // Events without any change end the run before the merge context is touched, and so
        // without a merge event.
        bool anyChange = false;
        for (const auto& event : *prepared) anyChange = anyChange || !event.changes.empty();
        if (!anyChange) return;
        std::vector<const PreparedChange*> all;
        for (const auto& event : *prepared)
            for (const auto& change : event.changes) all.push_back(&change);
        // What the decoded values name (the other ends of relationships) beyond the identifiers
        // fetched already. Leaving out the fetched ones is more than a saving: fetchRecords
        // appends, so asking twice would enter the same records and lives twice.
        std::set<std::string> rest;
        forEachIdentifierString(all, [&](const std::string& s) {
            if (!fetched.count(s)) rest.insert(s);
        });
        fetchRecords(rest, *eventContext, state, &held);
        // One hand-over to the merge context for the whole replay: the events are still applied one by one, in
        // order, but a thread switch per step and entity cost more than the changes themselves.
        auto context = managedObjectContext();
        context->performAndWait([&] {
            // The two clean-up steps of a full integration wait for the last event, since only
            // then are the sets of inserted objects and links complete. Permanent IDs come after
            // them, so objects that were deleted again are passed over.
            for (const auto& event : *prepared) applyEvent(event, state);
            if (full) {
                dropLinksTheRunDidNotMake(state);
                deleteUnreferencedObjects(state);
            }
            obtainPermanentIDsOfNewObjects(state);
        });
        recordStoreURIsOfNewObjects(state);
        // Freeing some 30,000 changes' decoded values and the run's tables took a tenth of a second that nothing
        // after needs: they go beside the rest of the run. What holds objects of a context is freed here.
        struct Leftovers {
            std::vector<std::vector<MVNPropertyChangeValuePtr>> values;
            Lives lives;
            std::unordered_set<std::string> settled;
            std::unordered_map<std::string, std::vector<RunState::RecordURI>> recordsByString;
            std::unordered_set<RunState::Link, RunState::LinkHash> links;
        };
        auto leftovers = std::make_shared<Leftovers>();
        for (auto& event : *prepared)
            for (auto& change : event.changes) leftovers->values.push_back(std::move(change.values));
        // From here on the state no longer holds these tables, so this has to follow the last step
        // that reads them. The state's maps of objects stay behind and go with it on this queue.
        leftovers->lives = std::move(state.lives);
        leftovers->settled = std::move(state.settled);
        leftovers->recordsByString = std::move(state.recordsByString);
        leftovers->links = std::move(state.links);
        freeLater(std::move(leftovers));
    });
    return ok;
}

// Reads every change of the run once and decodes its values, so that a damaged change or a missing data file
// stops the run before anything is applied.
std::optional<std::vector<MVNEventIntegrator::PreparedEvent>> MVNEventIntegrator::prepareEvents(
    const std::vector<MVNEventPtr>& events, data::Context& eventContext, Error* error,
    const std::function<void(std::set<std::string>)>& meanwhile, Lives* ownLives) {
    // Returns one entry per event in the order of `events`, each with its changes decoded and
    // sorted, or nothing and an error. It works in three stages: read the fields on the event
    // context's queue, decode on a thread while `meanwhile` runs here, then check the results in
    // order. An event without changes still has its entry, so positions match.
    std::vector<PreparedEvent> prepared;
    std::set<std::string> dataFiles;
    bool dataFilesRead = false;
    // Every change of the run in one fetch, with its record, grouped by event here: loading each event's
    // changes on its own costs a query per event.
    std::unordered_map<const data::ManagedObject*, std::vector<MVNObjectChangePtr>> changesOfEvent;
    {
        std::vector<data::ObjectPtr> asked(events.begin(), events.end());
        data::FetchRequest request("MVNObjectChange");
        request.predicate = data::Predicate::parse("storeModificationEvent IN %@", {data::PredicateArgument(asked)});
        // The records are fetched along with the changes because the loop below reads the
        // identifier and entity name of each; without it every record could cost a query of its
        // own.
        request.relationshipKeyPathsForPrefetching = {"globalIdentifier"};
        Error fetchError;
        auto changes = eventContext.executeFetchRequest(request, &fetchError);
        if (!fetchError.domain.empty()) {
            if (error) *error = fetchError;
            return std::nullopt;
        }
        for (const auto& object : changes)
            if (auto change = std::dynamic_pointer_cast<MVNObjectChange>(object))
                if (auto event = change->storeModificationEvent()) changesOfEvent[event.get()].push_back(change);
    }
    // The changes' fields are read on this queue; their archives are then decoded together on a few threads
    // (decoding touches no context), and checked here in event order, so the first fault found is the same.
    struct Read {
        size_t event;
        PreparedChange change;
        Value archive;
    };
    std::vector<Read> read;
    for (size_t e = 0; e < events.size(); ++e)
        for (const auto& change : changesOfEvent[events[e].get()]) {
            // Copies what later steps need out of the managed objects. A change without a record
            // keeps an empty identifier, and the insert, update and delete steps pass over a
            // change like that.
            PreparedChange p;
            p.change = change;
            p.type = change->type();
            p.entityName = change->nameOfEntity().value_or("");
            p.record = change->globalIdentifier();
            if (p.record) {
                p.identifier = p.record->globalIdentifier();
                p.recordEntityName = p.record->nameOfEntity();
            }
            read.push_back({e, std::move(p), change->propertyChangeValuesArchive()});
        }
    changesOfEvent.clear();
    // Pointers into `read`, which must therefore neither grow nor lose an archive until decoding
    // is done. A change whose archive holds no bytes has no place in this list, so positions here
    // can lag behind positions in `read`.
    std::vector<const foundation::Bytes*> archives;
    for (const auto& r : read)
        if (const auto* bytes = r.archive.asData()) archives.push_back(bytes);
    // The events' places and kinds are read here: the thread below touches no object of a context.
    std::vector<EventKey> keys;
    std::vector<bool> incomplete;
    keys.reserve(events.size());
    incomplete.reserve(events.size());
    for (const auto& event : events) {
        keys.push_back(EventKey::of(event));
        incomplete.push_back(event->type() == MVNStoreModificationEventTypeIncomplete);
    }
    std::vector<Error> decodeErrors;
    std::vector<std::optional<std::vector<MVNPropertyChangeValuePtr>>> decoded;
    // An exception that left the thread's function would end the process, so it is caught there
    // and thrown again on this queue.
    std::exception_ptr decodeFailure;
    auto decode = [&] {
        try {
            decoded = MVNPropertyChangeValue::valuesFromArchivedDataOfEach(archives, &decodeErrors);
            // As the event store's lives read them: by the record's entity and string, inserts and deletes of
            // finished events only.
            if (ownLives)
                for (const auto& r : read) {
                    const PreparedChange& c = r.change;
                    if (!c.identifier || !c.recordEntityName || incomplete[r.event]) continue;
                    if (c.type != MVNObjectChangeTypeInsert && c.type != MVNObjectChangeTypeDelete) continue;
                    (*ownLives)[ObjectKey{*c.recordEntityName, *c.identifier}].emplace_back(keys[r.event], c.type);
                }
            // Sorted here, still beside the other work, so that the lists are in event order even
            // when no other event adds to them.
            if (ownLives)
                for (auto& [key, life] : *ownLives) std::sort(life.begin(), life.end());
        } catch (...) {
            decodeFailure = std::current_exception();
        }
    };
    {
        // Decoding touches no context, so it runs beside what `meanwhile` reads on this queue.
        std::thread decoder;
        // If the system gives no thread, the decoding is done right here, before `meanwhile`
        // instead of beside it. The result is the same, since the two share no table.
        try {
            decoder = std::thread(decode);
        } catch (const std::system_error&) {
            decode();
        }
        // Joins also when `meanwhile` throws, which fetchRecords does when a fetch fails. The
        // thread writes to locals of this function, and destroying it while joinable would end the
        // process. Declared after the thread, this is destroyed first.
        struct Join {
            std::thread& thread;
            ~Join() {
                if (thread.joinable()) thread.join();
            }
        } join{decoder};
        if (meanwhile) {
            std::set<std::string> own;
            for (const auto& r : read)
                if (r.change.identifier) own.insert(*r.change.identifier);
            meanwhile(std::move(own));
        }
    }
    // Looked at only after the join above, when the thread has finished writing to it and to the
    // decoded values.
    if (decodeFailure) std::rethrow_exception(decodeFailure);
    prepared.resize(events.size());
    for (size_t e = 0; e < events.size(); ++e) {
        prepared[e].event = events[e];
        prepared[e].key = std::move(keys[e]);
    }
    // Counts the archives that hold bytes, not the changes. With three changes of which the second
    // has no bytes, decoded[0] belongs to the first and decoded[1] to the third. This relies on
    // valuesOfArchive calling the function once for each archive with bytes and not for others, in
    // the order of `read`.
    size_t next = 0;
    for (auto& r : read) {
        const auto& event = events[r.event];
        PreparedChange& p = r.change;
        Error decodeError;
        auto values = MVNObjectChange::valuesOfArchive(r.archive, &decodeError, [&](const foundation::Bytes&, Error* failure) {
            if (failure) *failure = std::move(decodeErrors[next]);
            return std::move(decoded[next++]);
        });
        // One change that cannot be decoded fails the whole run. Nothing has been applied yet, so
        // no entry is left with half of an event. The event is named in the message and the
        // decoder's own text goes into the failure reason.
        if (!values) {
            if (error) {
                *error = MVNError(MVNErrorCodeGeneric, "Undecodable object change in event " + event->uniqueIdentifier());
                error->userInfo[kMVNFailureReasonKey] = "Undecodable object change in event " + event->uniqueIdentifier() +
                                                        ": " + decodeError.localizedDescription();
            }
            return std::nullopt;
        }
        // Releases the raw bytes as soon as their values exist, so the run does not hold both
        // forms of all changes.
        r.archive = Value();
        const auto* entity = model_->entityNamed(p.entityName);
        for (const auto& value : *values) {
            value->eventStore = eventStore_;
            if (value->type != MVNPropertyChangeValue::Attribute || !value->filename) continue;
            // Only values written into the store need their files here; the photo's file is the image
            // store's business, and a later change may have given up an earlier photo.
            if (!entity || !entity->attributeNamed(value->propertyName)) continue;
            // The list of data files is read once per run, and only if some attribute value names
            // a file.
            if (!dataFilesRead) {
                dataFiles = eventStore_->allDataFilenames();
                dataFilesRead = true;
            }
            // The name has to be well formed and the file present before anything is applied.
            // Otherwise the run fails with the code for missing data files, which a caller can
            // tell from a damaged change.
            if (!MVNIsValidDataFileName(*value->filename) || !dataFiles.count(*value->filename)) {
                if (error)
                    *error = MVNError(MVNErrorCodeMissingDataFiles,
                                      "Missing data file " + *value->filename + " in event " + event->uniqueIdentifier());
                return std::nullopt;
            }
        }
        p.values = std::move(*values);
        prepared[r.event].changes.push_back(std::move(p));
    }
    // Gives the changes of an event an order that comes from their contents and not from the
    // fetch, which asked for none. Devices that hold the same event thus apply it alike. A change
    // without an identifier sorts as an empty one.
    for (auto& item : prepared)
        std::sort(item.changes.begin(), item.changes.end(), [](const PreparedChange& a, const PreparedChange& b) {
            if (a.type != b.type) return a.type < b.type;
            if (a.entityName != b.entityName) return a.entityName < b.entityName;
            return a.identifier.value_or("") < b.identifier.value_or("");
        });
    return prepared;
}

// Applies one event in three rounds over all its entities: make the objects, give them values and
// links, delete. Rounds for all entities rather than entity by entity matter for links: if an
// event inserts A and B and links A to B, B already exists when A's values are applied, whatever
// order the entities come in. Runs on the merge context's queue.
void MVNEventIntegrator::applyEvent(const PreparedEvent& event, RunState& state) {
    // deadAtCurrentEvent compares with this key to know where in the history the replay stands. It
    // points into the prepared event, which outlives the replay.
    state.current = &event.key;
    // Entities the model does not know are passed over with their changes.
    std::vector<std::string> entities;
    for (const auto& change : event.changes)
        if (model_->entityNamed(change.entityName) &&
            std::find(entities.begin(), entities.end(), change.entityName) == entities.end())
            entities.push_back(change.entityName);
    auto ofType = [&](const std::string& entity, int16_t type) {
        std::vector<const PreparedChange*> list;
        for (const auto& change : event.changes)
            if (change.entityName == entity && change.type == type) list.push_back(&change);
        return list;
    };
    std::map<std::string, std::vector<const PreparedChange*>> inserts;
    for (const auto& entity : entities) {
        inserts[entity] = ofType(entity, MVNObjectChangeTypeInsert);
        insertObjects(inserts[entity], state);
        // Notes which objects the events of a full integration insert, including those that were
        // in the store before and were only found again. The entry for the entity is made even if
        // this event inserts nothing of it, and deleteUnreferencedObjects goes by these entries.
        if (state.full) {
            auto& named = state.insertedByEntity[entity];
            for (const auto* change : inserts[entity]) {
                if (!change->identifier) continue;
                auto found = state.objects.find({entity, *change->identifier});
                if (found != state.objects.end()) named.insert(found->second.get());
            }
        }
    }
    for (const auto& entity : entities) {
        // The inserts come first within the event: the new objects take their values, then the updates'.
        auto list = inserts[entity];
        auto updates = ofType(entity, MVNObjectChangeTypeUpdate);
        list.insert(list.end(), updates.begin(), updates.end());
        applyObjectPropertyChanges(list, state);
    }
    for (const auto& entity : entities) applyDeletionChanges(ofType(entity, MVNObjectChangeTypeDelete), state);
}

// Visits each identifier string a change can name: its own, a to-one target, and the added,
// removed and moved members. integrate uses it to decide which records to fetch and lookUpObjects
// to decide which to resolve. Both have to see the same strings, since lookUpObjects never fetches
// a record and would treat one that was missed as having no object. The same string may be visited
// more than once; the callers collect into sets.
template <class Visit>
void MVNEventIntegrator::forEachIdentifierString(const std::vector<const PreparedChange*>& changes, const Visit& want) {
    for (const auto* change : changes) {
        if (change->identifier) want(*change->identifier);
        for (const auto& value : change->values) {
            if (value->relatedIdentifier)
                if (const auto* s = value->relatedIdentifier->string()) want(*s);
            for (const auto* set : {&value->addedIdentifiers, &value->removedIdentifiers})
                if (*set)
                    for (const auto& member : **set)
                        if (const auto* s = member.string()) want(*s);
            if (value->movedIdentifiersByIndex)
                for (const auto& [index, member] : *value->movedIdentifiersByIndex)
                    if (const auto* s = member.string()) want(*s);
        }
    }
}

// One fetch of the records for the whole run, rather than one per event.
void MVNEventIntegrator::fetchRecords(const std::set<std::string>& strings, data::Context& eventContext, RunState& state,
                                      const std::vector<data::ObjectPtr>* held) {
    // Fills recordsByString and, through fetchLives, the lives of the identifiers asked for. It
    // adds to both tables without looking for what is there, so no string may be asked for twice
    // in a run.
    if (strings.empty()) return;
    std::vector<data::PredicateArgument> asked;
    asked.reserve(strings.size());
    for (const auto& s : strings) asked.emplace_back(Value(s));
    data::FetchRequest request("MVNGlobalIdentifier");
    // Asks by string alone. Identifiers are unique within an entity only, so one string can bring
    // back several records, and recordsByString keeps a list of entity and URI for each.
    request.predicate = data::Predicate::parse("globalIdentifier IN %@", {data::PredicateArgument::list(asked)});
    Error error;
    auto records = eventContext.executeFetchRequest(request, &error);
    if (!error.domain.empty()) {
        MVN_LOG_ERROR("Error fetching ids: " + error.localizedDescription());
        stop(error);
    }
    std::vector<data::ObjectPtr> named;
    named.reserve(records.size());
    for (const auto& object : records) {
        auto record = std::dynamic_pointer_cast<MVNGlobalIdentifier>(object);
        if (!record) continue;
        auto s = record->globalIdentifier();
        auto entity = record->nameOfEntity();
        auto uri = record->storeURI();
        // A record without an object here names nothing to look up.
        if (s && entity && uri) state.recordsByString[*s].push_back({*entity, *uri});
        // A record without a URI still has its lives read: its object may have been deleted and
        // may be made again by this run.
        if (s && entity) named.push_back(record);
    }
    fetchLives(named, eventContext, state, held);
}

// The inserts and deletes of the records, read as values in one fetch: loading each record's changes costs a
// query per identifier.
void MVNEventIntegrator::fetchLives(const std::vector<data::ObjectPtr>& records, data::Context& eventContext,
                                    RunState& state, const std::vector<data::ObjectPtr>* held) {
    if (records.empty()) return;
    if (held && !held->empty()) {
        // Holding every event there is (a full integration), the run holds every life an event makes.
        std::unordered_set<const data::ManagedObject*> distinct;
        // If the number of events in the store equals the number of different events held, no
        // other event can add a life and the query is spared. A failed count yields kNotFound,
        // which does not match, so the query is then made after all.
        for (const auto& event : *held) distinct.insert(event.get());
        data::FetchRequest all("MVNStoreModificationEvent");
        Error countError;
        if (eventContext.countForFetchRequest(all, &countError) == distinct.size()) return;
    }
    data::FetchRequest request("MVNObjectChange");
    if (held && !held->empty())
        request.predicate = data::Predicate::parse(
            "globalIdentifier IN %@ AND (type == %d OR type == %d) AND NOT (storeModificationEvent IN %@)",
            {data::PredicateArgument(records), Value(int(MVNObjectChangeTypeInsert)), Value(int(MVNObjectChangeTypeDelete)),
             data::PredicateArgument(*held)});
    else
        request.predicate = data::Predicate::parse(
            "globalIdentifier IN %@ AND (type == %d OR type == %d)",
            {data::PredicateArgument(records), Value(int(MVNObjectChangeTypeInsert)), Value(int(MVNObjectChangeTypeDelete))});
    // The row handler below reads its columns by position, 0 to 6 in this order, so the two have
    // to be altered together.
    request.propertiesToFetch = {{"entity", "", "globalIdentifier.nameOfEntity"},
                                 {"identifier", "", "globalIdentifier.globalIdentifier"},
                                 {"type", "", "type"},
                                 {"eventType", "", "storeModificationEvent.type"},
                                 {"globalCount", "", "storeModificationEvent.globalCount"},
                                 {"timestamp", "", "storeModificationEvent.timestamp"},
                                 {"store", "", "storeModificationEvent.eventRevision.persistentStoreIdentifier"}};
    Error error;
    const bool ok = eventContext.executeValuesFetch(
        request,
        [&](const std::vector<Value>& row) {
            auto entity = row[0].stringValue();
            auto identifier = row[1].stringValue();
            auto type = row[2].integerValue();
            auto eventType = row[3].integerValue();
            // A change of no event, or of one still being built, took no place in the order.
            if (!entity || !identifier || !type || !eventType || *eventType == MVNStoreModificationEventTypeIncomplete)
                return true;
            // Has to be filled as EventKey::of does it, missing parts included (0 for the numbers,
            // empty for the store). Keys from both places end up in one sorted list and are
            // compared with the key of the event being applied.
            EventKey key;
            key.baseline = *eventType == MVNStoreModificationEventTypeBaseline;
            key.globalCount = row[4].integerValue().value_or(0);
            key.timestamp = row[5].doubleValue().value_or(0);
            key.store = row[6].stringValue().value_or("");
            state.lives[ObjectKey{std::move(*entity), std::move(*identifier)}].emplace_back(std::move(key), static_cast<int16_t>(*type));
            return true;
        },
        &error);
    if (!ok) {
        MVN_LOG_ERROR("Error fetching the changes of ids: " + error.localizedDescription());
        stop(error);
    }
    for (auto& [name, life] : state.lives) std::sort(life.begin(), life.end());
}

// The place of an event in the order of replay, copied into plain values so that it can be
// compared on any thread without touching the event. An event without a revision gets an empty
// store identifier.
MVNEventIntegrator::EventKey MVNEventIntegrator::EventKey::of(const MVNEventPtr& event) {
    EventKey key;
    key.baseline = event->type() == MVNStoreModificationEventTypeBaseline;
    key.globalCount = event->globalCount();
    key.timestamp = event->timestamp();
    if (auto revision = event->eventRevision()) key.store = revision->persistentStoreIdentifier().value_or("");
    return key;
}

// An object found here may stand for an identifier that, in event order, was deleted before the event and made
// again after it (a tag merged away and its name used again): a device that applied the events in order had no
// object then, and neither links to it nor changes it.
bool MVNEventIntegrator::RunState::deadAtCurrentEvent(const std::string& entity, const std::string& identifier) const {
    // Tells whether an identifier had no object at the moment of the event being applied. With an
    // insert at 3, a delete at 5 and an insert at 8, an event at 6 finds the delete last and the
    // identifier dead, although its object exists; at 8 its own insert counts and it lives. At 2
    // nothing came before but an insert follows, so it is dead too. With only a delete at 5, an
    // event at 4 finds it alive. The list must be sorted, because the last earlier entry decides.
    if (!current) return false;
    auto found = lives.find(ObjectKey{entity, identifier});
    if (found == lives.end() || found->second.empty()) return false;
    const std::pair<EventKey, int16_t>* last = nullptr;
    bool madeLater = false;
    for (const auto& entry : found->second) {
        // Within the event being applied, its inserts come before the values and its deletes after them.
        const bool before = entry.first < *current ||
                            (!(*current < entry.first) && entry.second == MVNObjectChangeTypeInsert);
        if (before) last = &entry;
        else if (entry.second == MVNObjectChangeTypeInsert) madeLater = true;
    }
    if (last) return last->second == MVNObjectChangeTypeDelete;
    return madeLater;
}

// Turns identifier strings into objects of the merge context and keeps them in state.objects, so
// that the apply steps need only a map lookup. A string without a usable record or object is
// settled as well: updates to it are passed over later, and an insert makes a new object for it.
void MVNEventIntegrator::lookUpObjects(const std::vector<const PreparedChange*>& changes, RunState& state) {
    // Only strings not settled earlier in the run are looked at, under every entity; each is settled here,
    // found or not.
    std::vector<std::string> asked;
    forEachIdentifierString(changes, [&](const std::string& s) {
        if (state.settled.insert(s).second) asked.push_back(s);
    });
    if (asked.empty()) return;
    std::map<std::string, std::vector<std::pair<std::string, data::ObjectID>>> byEntity;
    for (const auto& s : asked) {
        auto found = state.recordsByString.find(s);
        if (found == state.recordsByString.end()) continue;
        for (const auto& record : found->second) {
            auto id = coordinator_->managedObjectIDForURIRepresentation(record.storeURI);
            // A URI that no longer leads to an object ID, or leads to one of another entity than
            // its record names, is left out.
            if (id && id->entity() && id->entity()->name() == record.entity) byEntity[record.entity].emplace_back(s, *id);
        }
    }
    auto context = managedObjectContext();
    // Objects made earlier in the run have no records yet: nothing to fetch, no call into the context.
    if (!byEntity.empty()) context->performAndWait([&] {
        for (const auto& [entity, pairs] : byEntity) {
            if (!model_->entityNamed(entity)) continue;
            std::vector<data::ObjectID> ids;
            for (const auto& pair : pairs) ids.push_back(pair.second);
            data::FetchRequest objectsRequest(entity);
            // state.objects is keyed by the exact entity name, so each entity is asked for itself
            // and subentities get a fetch of their own.
            objectsRequest.includesSubentities = false;
            objectsRequest.predicate = data::Predicate::parse("SELF IN %@", {data::PredicateArgument(ids)});
            Error fetchError;
            auto objects = context->executeFetchRequest(objectsRequest, &fetchError);
            if (!fetchError.domain.empty()) stop(fetchError);
            // The fetch returns objects in no promised order and leaves out those that are gone,
            // so they are matched back to their identifiers by object ID.
            std::unordered_map<data::ObjectID, data::ObjectPtr, data::ObjectIDHash> byID;
            for (const auto& object : objects) byID[object->objectID()] = object;
            for (const auto& [s, id] : pairs) {
                auto found = byID.find(id);
                if (found == byID.end() || found->second->isDeleted()) continue;
                state.objects[{entity, s}] = found->second;
                // The way back from object to identifier is needed to break ties between ordered
                // members and to find the owning pointer in dropLinksTheRunDidNotMake.
                state.identifierOfObject[found->second.get()] = s;
            }
        }
    });
}

// Makes an object for each inserted identifier that has none. Events concurrent with the new ones
// are replayed though this device has applied some of them, so an insert often finds its object;
// that one is used again and only takes the values. An object deleted earlier in the run does not
// count, and the insert makes another.
void MVNEventIntegrator::insertObjects(const std::vector<const PreparedChange*>& changes, RunState& state) {
    if (changes.empty()) return;
    lookUpObjects(changes, state);
    auto context = managedObjectContext();
    std::vector<const PreparedChange*> needing;
    std::vector<data::ObjectPtr> made;
    // An identifier inserted twice in one event gets one object, which both changes fill: one made for each
    // would leave the first without any value (the values go to the object the identifier names).
    std::unordered_set<ObjectKey, ObjectKeyHash> making;
    context->performAndWait([&] {
        for (const auto* change : changes) {
            if (!change->record || !change->identifier) continue;
            if (change->recordEntityName != change->entityName) continue;  // skipped with a warning when applied
            const ObjectKey key{change->entityName, *change->identifier};
            auto found = state.objects.find(key);
            if (found != state.objects.end() && !found->second->isDeleted() && found->second->managedObjectContext())
                continue;
            if (!making.insert(key).second) continue;
            auto object = context->insertNewObject(change->entityName);
            if (!object) stop(MVNError(MVNErrorCodeGeneric, "Could not insert an object of " + change->entityName));
            needing.push_back(change);
            made.push_back(object);
        }
    });
    // Enters the new objects, replacing a deleted predecessor under the same key, so that later
    // changes reach the new one. The URI stays empty until obtainPermanentIDsOfNewObjects has run.
    for (size_t i = 0; i < needing.size(); ++i) {
        const ObjectKey key{needing[i]->entityName, *needing[i]->identifier};
        state.objects[key] = made[i];
        state.settled.insert(key.identifier);
        state.identifierOfObject[made[i].get()] = key.identifier;
        state.made.push_back({needing[i]->record, made[i], std::nullopt});
    }
}

// Permanent IDs for every object the run made, in one go, on the merge context's queue; their URIs are kept for
// the records, which are written on the event store's queue.
void MVNEventIntegrator::obtainPermanentIDsOfNewObjects(RunState& state) {
    // Permanent IDs are needed before the entry store is saved, because the records that name the
    // objects are saved first. The URI is read only after the call, since a new object has a
    // temporary ID until then. Objects the run has deleted again get no URI, and
    // recordStoreURIsOfNewObjects then leaves their records alone.
    if (state.made.empty()) return;
    auto context = managedObjectContext();
    std::vector<data::ObjectPtr> objects;
    context->performAndWait([&] {
        for (const auto& made : state.made)
            if (!made.object->isDeleted() && made.object->managedObjectContext()) objects.push_back(made.object);
        Error error;
        if (!context->obtainPermanentIDs(objects, &error)) stop(error);
        for (auto& made : state.made)
            if (!made.object->isDeleted() && made.object->managedObjectContext())
                made.storeURI = made.object->objectID().URIRepresentation();
    });
}

// Writes the new URIs into the records and remembers for each what it held before, so that a
// failed run can undo it. Say a record names U0, its object is deleted and a new one made at U2:
// the note reads before U0, written U2. If the run also made and deleted an object in between,
// that one has no URI and is skipped. Needs the event context's queue; runMerge saves the records
// along with the unfinished merge event.
void MVNEventIntegrator::recordStoreURIsOfNewObjects(RunState& state) {
    // A record made twice in one run (deleted and made anew) keeps what it named before the first.
    std::unordered_map<data::ObjectID, size_t, data::ObjectIDHash> index;
    for (size_t i = 0; i < uncommittedStoreURIs_.size(); ++i) index.emplace(uncommittedStoreURIs_[i].record, i);
    for (const auto& made : state.made) {
        if (!made.storeURI) continue;
        const data::ObjectID id = made.record->objectID();
        // The size is taken before the push, so it is the position the new note will have. If the
        // record is already in the index, the earlier note stays and only its written URI is
        // brought up to date.
        auto [earlier, fresh] = index.emplace(id, uncommittedStoreURIs_.size());
        if (fresh) uncommittedStoreURIs_.push_back({id, made.record->storeURI(), *made.storeURI});
        else uncommittedStoreURIs_[earlier->second].written = *made.storeURI;
        made.record->setStoreURI(*made.storeURI);
    }
}

// A run that fails before its commit stored its new objects gives their records back what they named: an
// object the run deleted and made anew (an identifier deleted and inserted again by concurrent events) is still
// in the store, and a record left naming the object never stored makes it no one's. The next run would make a
// second object of that identifier beside it, which this device keeps and the others never see.
void MVNEventIntegrator::putBackStoreURIsOfUncommittedObjects(data::Context& eventContext) {
    // Runs on the event context's queue after a reset, and the caller saves. With a note of before
    // U0 and written U2, a record that reads U2 goes back to U0. One that reads U0 was never saved
    // and needs nothing, and one that reads U3 has been given another object since; both are left
    // alone. A record that named nothing before goes back to null.
    for (const auto& change : uncommittedStoreURIs_) {
        Error error;
        auto record = eventContext.existingObjectWithID(change.record, &error);
        // Moved again since (a save here found the record by its identifier): that is newer than the run's.
        if (!record || !(record->valueForKey("storeURI") == Value(change.written))) continue;
        record->setValueForKey("storeURI", change.before ? Value(*change.before) : Value());
    }
    uncommittedStoreURIs_.clear();
}

// Finds the object a relationship change names, or null if there is none to link to. Only the
// first live object among the entities counts: if its identifier was dead at the current event,
// the answer is null and the search does not go on to further entities.
data::ObjectPtr MVNEventIntegrator::targetFor(const data::RelationshipDescription& relationship,
                                              const std::string& identifier, RunState& state) {
    // Within the destination and the entities below it only: identifiers are unique per entity, not across.
    if (!relationship.destination) return nullptr;
    for (const auto* entity : relationship.destination->selfAndDescendants()) {
        auto found = state.objects.find({entity->name(), identifier});
        if (found != state.objects.end() && !found->second->isDeleted() && found->second->managedObjectContext())
            return state.deadAtCurrentEvent(entity->name(), identifier) ? nullptr : found->second;
    }
    return nullptr;
}

// Applies the values of inserts and updates to objects that are already in the state. The caller
// passes the inserts before the updates of the same entity. A change whose object is unknown or
// already deleted is passed over, as the delete has the last word until an insert makes the
// identifier anew.
void MVNEventIntegrator::applyObjectPropertyChanges(const std::vector<const PreparedChange*>& changes, RunState& state) {
    if (changes.empty()) return;
    lookUpObjects(changes, state);
    auto context = managedObjectContext();
    // One call into the context for the whole list: each call is a hand-over between two threads.
    context->performAndWait([&] {
        for (const auto* change : changes) {
            if (!change->record || !change->identifier || change->values.empty()) continue;
            if (change->recordEntityName != change->entityName) {
                MVN_LOG_WARNING("Object change for " + change->entityName + " names an identifier of " +
                                change->recordEntityName.value_or("no entity") + ". Skipping: " + *change->identifier);
                continue;
            }
            auto found = state.objects.find({change->entityName, *change->identifier});
            if (found == state.objects.end()) continue;
            const data::ObjectPtr object = found->second;
            if (object->isDeleted() || !object->managedObjectContext()) continue;
            // Only updates are asked about. For an insert the answer would be no in any case, as
            // the insert of the current event itself counts as coming before its values.
            if (change->type == MVNObjectChangeTypeUpdate && state.deadAtCurrentEvent(change->entityName, *change->identifier))
                continue;
            // The kinds of property change serve as indexes 0 to 3 into this array; a value of any
            // other kind is dropped instead of writing past the end.
            std::vector<MVNPropertyChangeValuePtr> groups[4];
            for (const auto& value : change->values)
                if (value->type >= 0 && value->type <= 3) groups[value->type].push_back(value);
            applyAttributeChanges(groups[MVNPropertyChangeValue::Attribute], object);
            applyToOneRelationshipChanges(groups[MVNPropertyChangeValue::ToOne], object, state);
            applyToManyRelationshipChanges(groups[MVNPropertyChangeValue::ToMany], object, state);
            applyOrderedToManyRelationshipChanges(groups[MVNPropertyChangeValue::OrderedToMany], object, state);
        }
    });
}

// Writes only when the value differs. A replay meets many values the store already has, and
// writing them again could leave the context with changes, so that runMerge would save and make a
// merge event for nothing.
bool MVNEventIntegrator::setValueForKeyInObject(const Value& value, const std::string& key, const data::ObjectPtr& object) {
    const Value current = object->primitiveValueForKey(key);
    if (current == value) return false;
    object->setPrimitiveValueForKey(key, value);
    return true;
}

void MVNEventIntegrator::applyAttributeChanges(const std::vector<MVNPropertyChangeValuePtr>& values,
                                               const data::ObjectPtr& object) {
    for (const auto& change : values) {
        const auto* attribute = object->entity()->attributeNamed(change->propertyName);
        // The photo travels beside the events and is never written here.
        if (!attribute && change->propertyName == kMVNPhotoDataPropertyName) continue;
        if (!attribute) {
            MVN_LOG_WARNING("Attribute from change value not in model: " + change->propertyName);
            continue;
        }
        change->eventStore = eventStore_;
        Value value = change->attributeValueForAttributeDescription(attribute);
        // prepareEvents found the file at the start of the run, so this catches one that has gone
        // or cannot be read since then. The run stops with nothing saved, where writing null would
        // lose the value.
        if (change->filename && value.isNull())
            stop(MVNError(MVNErrorCodeMissingDataFiles, "Missing data file " + *change->filename));
        // Integers are accepted for both kinds: 2 becomes true and 3 becomes 3.0. This comes
        // before the check and the comparison with the present value, so both see the attribute's
        // own type.
        if (attribute->type == data::AttributeType::Boolean && value.isInteger()) value = Value(*value.integerValue() != 0);
        if (attribute->type == data::AttributeType::Double && value.isInteger())
            value = Value(static_cast<double>(*value.integerValue()));
        if (!MVNValueFitsAttribute(value, *attribute)) {
            // Skipped alike on every device, so the stores still agree.
            MVN_LOG_WARNING("Value does not fit attribute " + object->entity()->name() + "." + attribute->name +
                            ". Skipping.");
            continue;
        }
        // The image store joins these names to its folder: only a name the app makes is taken.
        if (object->entity()->name() == kMVNPhotoEntityName && (attribute->name == "photoName" || attribute->name == "thumbName") &&
            value.asString() && !value.asString()->empty() && !MVNIsPhotoFileName(*value.asString())) {
            MVN_LOG_WARNING("Value of " + object->entity()->name() + "." + attribute->name +
                            " names a photo the app never makes. Skipping.");
            continue;
        }
        setValueForKeyInObject(value, attribute->name, object);
    }
}

void MVNEventIntegrator::applyToOneRelationshipChanges(const std::vector<MVNPropertyChangeValuePtr>& values,
                                                       const data::ObjectPtr& object, RunState& state) {
    for (const auto& change : values) {
        const auto* relationship = object->entity()->relationshipNamed(change->propertyName);
        // An empty string stands for "no target named". Such a change clears the relationship.
        const std::string related = change->relatedIdentifier && change->relatedIdentifier->string()
                                        ? *change->relatedIdentifier->string()
                                        : std::string();
        if (!relationship || relationship->toMany) {
            MVN_LOG_WARNING("Could not find relationship in entity, or found a to-many relationship for a to-one "
                            "property change. Skipping: " +
                            change->propertyName + " " + related);
            continue;
        }
        data::ObjectPtr target;
        // A target that is named but cannot be found is not the same as none: the change is
        // skipped and the present link stays, where going on with a null target would cut it.
        if (!related.empty()) {
            target = targetFor(*relationship, related, state);
            if (!target) {
                MVN_LOG_WARNING("Could not find object for identifier while setting to-one relationship. Skipping: " + related);
                continue;
            }
        }
        const auto previous = object->primitiveObjectForKey(relationship->name);
        if (previous != target) object->setPrimitiveObjectForKey(relationship->name, target);
        // The other side of a to-one whose inverse is to-many is a link of that set.
        if (relationship->inverse && relationship->inverse->toMany) {
            // If an object moves from P to Q, its membership in P's set is struck out and the one
            // in Q's noted. Without this a full integration would take the link made from the
            // to-one side for a leftover and drop it.
            if (previous && previous != target) state.noteLink(previous, *relationship->inverse, object, false);
            if (target) state.noteLink(target, *relationship->inverse, object, true);
        }
    }
}

// Keeps the set of links that the events of a full integration have made so far; a later removal
// takes a link out again. Both directions are entered, since dropLinksTheRunDidNotMake checks each
// to-many from the side of its owner. In an ordinary run nothing reads the set, so it is not kept.
void MVNEventIntegrator::RunState::noteLink(const data::ObjectPtr& object, const data::RelationshipDescription& relationship,
                                            const data::ObjectPtr& member, bool linked) {
    if (!full) return;
    Link here{object.get(), relationship.name, member.get()};
    std::optional<Link> there;
    if (relationship.inverse) there = Link{member.get(), relationship.inverse->name, object.get()};
    if (linked) {
        links.insert(here);
        if (there) links.insert(*there);
    } else {
        links.erase(here);
        if (there) links.erase(*there);
    }
}

// A full integration replays the whole history onto objects that may hold links from an earlier state: links
// that a removal folded into the baseline took away never arrive as a removal. Between objects the run names,
// only the links the run made are kept, as on a device that starts empty.
void MVNEventIntegrator::dropLinksTheRunDidNotMake(const RunState& state) {
    // An object is named if some insert of this run led to it. Entities the run has not met have
    // no entry, so none of their objects are.
    auto named = [&](const data::ObjectPtr& object) {
        auto found = state.insertedByEntity.find(object->entity()->name());
        return found != state.insertedByEntity.end() && found->second.count(object.get());
    };
    for (const auto& [entity, objects] : state.insertedByEntity) {
        (void)entity;
        for (const auto* pointer : objects) {
            // The sets hold plain pointers, which are turned back into owned objects through the
            // identifier. The comparison with the pointer sorts out an object that was deleted and
            // whose identifier now names a newer one.
            auto found = state.identifierOfObject.find(pointer);
            if (found == state.identifierOfObject.end()) continue;
            auto object = state.objects.find({pointer->entity()->name(), found->second});
            if (object == state.objects.end() || object->second.get() != pointer) continue;
            const data::ObjectPtr& self = object->second;
            if (self->isDeleted() || !self->managedObjectContext()) continue;
            for (const auto* relationship : self->entity()->relationships()) {
                if (!relationship->toMany) continue;
                // Suppose the store links an entry to tags a and b, and the events insert all
                // three but link only a: the link to b is dropped. Both ends must be named by the
                // run; a link to any other object is left as it is here. To-one relationships are
                // passed over above, as an event sets them outright and does not add to them.
                for (const auto& member : self->objectsForKey(relationship->name))
                    if (named(member) && !state.links.count({self.get(), relationship->name, member.get()})) {
                        MVN_LOG_VERBOSE("Dropping a link no event of the full integration makes: " +
                                        relationship->name + " of " + found->second);
                        self->removeObjectForKey(relationship->name, member);
                    }
            }
        }
    }
}

void MVNEventIntegrator::applyToManyRelationshipChanges(const std::vector<MVNPropertyChangeValuePtr>& values,
                                                        const data::ObjectPtr& object, RunState& state) {
    for (const auto& change : values) {
        const auto* relationship = object->entity()->relationshipNamed(change->propertyName);
        if (!relationship || !relationship->toMany) {
            MVN_LOG_WARNING("Could not find relationship in entity, or found a to-one relationship for a to-many "
                            "property change. Skipping: " +
                            change->propertyName + " ");
            continue;
        }
        // Adding a member twice, or removing one that is not there, leaves the set as it is: no copy of the
        // members is needed (a tag's records run into thousands).
        if (change->addedIdentifiers)
            for (const auto& identifier : *change->addedIdentifiers) {
                const auto* s = identifier.string();
                // The first unresolved addition is worth a warning because a link is missing that
                // the event asked for. An unresolved removal, further down, passes without one:
                // there is no object to unlink.
                auto member = s ? targetFor(*relationship, *s, state) : nullptr;
                if (!member) {
                    MVN_LOG_WARNING("Could not find object with identifier while adding to relationship. Skipping: " +
                                    (s ? *s : std::string()));
                    continue;
                }
                object->addObjectForKey(relationship->name, member);
                state.noteLink(object, *relationship, member, true);
            }
        // Removals come after additions, so an identifier that is in both lists of one change ends
        // up outside the set.
        if (change->removedIdentifiers)
            for (const auto& identifier : *change->removedIdentifiers) {
                const auto* s = identifier.string();
                auto member = s ? targetFor(*relationship, *s, state) : nullptr;
                if (!member) continue;
                object->removeObjectForKey(relationship->name, member);
                state.noteLink(object, *relationship, member, false);
            }
    }
}

// Works out the new order on a copy of the members and writes it back at the end. Each member has
// an index: its present position, the end of the list for an added one, or the position a move
// gives it. Removing a member leaves gaps in the numbers, which do not disturb the sorting.
void MVNEventIntegrator::applyOrderedToManyRelationshipChanges(const std::vector<MVNPropertyChangeValuePtr>& values,
                                                               const data::ObjectPtr& object, RunState& state) {
    for (const auto& change : values) {
        const auto* relationship = object->entity()->relationshipNamed(change->propertyName);
        if (!relationship || !relationship->toMany || !relationship->ordered) {
            MVN_LOG_WARNING("Could not find relationship in entity, or found the wrong type of relationship. Skipping: " +
                            change->propertyName + " ");
            continue;
        }
        auto members = object->objectsForKey(relationship->name);
        std::unordered_map<const data::ManagedObject*, int64_t> index;
        for (size_t i = 0; i < members.size(); ++i) index[members[i].get()] = static_cast<int64_t>(i);
        auto resolve = [&](const MVNIdentifier& identifier) -> data::ObjectPtr {
            const auto* s = identifier.string();
            return s ? targetFor(*relationship, *s, state) : nullptr;
        };
        if (change->addedIdentifiers)
            for (const auto& identifier : *change->addedIdentifiers) {
                auto member = resolve(identifier);
                if (!member) {
                    MVN_LOG_WARNING("Could not find object with identifier while adding to relationship. Skipping: " +
                                    (identifier.string() ? *identifier.string() : std::string()));
                    continue;
                }
                if (std::find(members.begin(), members.end(), member) == members.end()) {
                    // The index is the size before the push, the position the new member takes. A
                    // member already in the list keeps the index it has.
                    index[member.get()] = static_cast<int64_t>(members.size());
                    members.push_back(member);
                }
                state.noteLink(object, *relationship, member, true);
            }
        if (change->removedIdentifiers)
            for (const auto& identifier : *change->removedIdentifiers)
                if (auto member = resolve(identifier)) {
                    members.erase(std::remove(members.begin(), members.end(), member), members.end());
                    state.noteLink(object, *relationship, member, false);
                }
        if (change->movedIdentifiersByIndex)
            for (const auto& [at, identifier] : *change->movedIdentifiersByIndex)
                if (auto member = resolve(identifier)) index[member.get()] = at;
        auto idOf = [&](const data::ObjectPtr& member) {
            auto found = state.identifierOfObject.find(member.get());
            return found == state.identifierOfObject.end() ? std::string() : found->second;
        };
        // Moves can give two members the same index, and the identifiers then decide, so that
        // devices arrive at one order. With members a, b, c, adding d gives it 3; a move of d to 0
        // ties it with a, and the result is a, d, b, c. Members without a known identifier compare
        // as empty and keep their present order among themselves.
        std::stable_sort(members.begin(), members.end(), [&](const data::ObjectPtr& a, const data::ObjectPtr& b) {
            if (index[a.get()] != index[b.get()]) return index[a.get()] < index[b.get()];
            return idOf(a) < idOf(b);
        });
        // Written only if the order or the members changed, so a replay that alters nothing leaves
        // the object untouched.
        if (members != object->objectsForKey(relationship->name)) object->setObjectsForKey(relationship->name, members);
    }
}

// Deletes the objects the changes name. The deleted object stays in state.objects, where the other
// steps recognize it by its state, and an insert in a later event puts a new object in its place.
// Deleting an identifier without an object does nothing.
void MVNEventIntegrator::applyDeletionChanges(const std::vector<const PreparedChange*>& changes, RunState& state) {
    if (changes.empty()) return;
    lookUpObjects(changes, state);
    auto context = managedObjectContext();
    context->performAndWait([&] {
        for (const auto* change : changes) {
            if (!change->identifier) continue;
            if (change->recordEntityName != change->entityName) {
                MVN_LOG_WARNING("Delete of " + change->entityName + " names an identifier of " +
                                change->recordEntityName.value_or("no entity") + ". Skipping: " + *change->identifier);
                continue;
            }
            auto found = state.objects.find({change->entityName, *change->identifier});
            if (found == state.objects.end()) continue;
            nullifyRelationshipsAndDeleteObject(found->second);
        }
    });
}

void MVNEventIntegrator::nullifyRelationshipsAndDeleteObject(const data::ObjectPtr& object) {
    if (!object || object->isDeleted() || !object->managedObjectContext()) return;
    // Emptied first, so the delete rules spread nothing: related objects go only by changes of their own.
    for (const auto* relationship : object->entity()->relationships()) {
        if (relationship->toMany) {
            // The members are held in a local of their own, since the loop takes them out of the
            // relationship one by one.
            auto members = object->objectsForKey(relationship->name);
            for (const auto& member : members) object->removeObjectForKey(relationship->name, member);
        } else if (object->primitiveObjectForKey(relationship->name)) {
            object->setPrimitiveObjectForKey(relationship->name, nullptr);
        }
    }
    object->managedObjectContext()->deleteObject(object);
}

// In a full integration, removes objects that no event inserts, such as those whose deletion was
// folded into the baseline. It works only on entities that occur in the run's changes; objects of
// others stay. If the fetch for one entity fails, nothing of it is deleted and the next is tried.
void MVNEventIntegrator::deleteUnreferencedObjects(const RunState& state) {
    auto context = managedObjectContext();
    context->performAndWait([&] {
        for (const auto& [entity, named] : state.insertedByEntity) {
            data::FetchRequest request(entity);
            // Each set holds objects of exactly that entity. With subentities included, their
            // objects would be missing from the parent's set and would be deleted as unreferenced.
            request.includesSubentities = false;
            Error error;
            auto objects = context->executeFetchRequest(request, &error);
            if (!error.domain.empty()) continue;
            for (const auto& object : objects)
                if (!named.count(object.get())) nullifyRelationshipsAndDeleteObject(object);
        }
    });
}

// Repair and commit ---------------------------------------------------------------------------------------------

std::shared_ptr<data::Context> MVNEventIntegrator::makeReparationContext() {
    // A child of the merge context: saving it passes its changes up to the merge context and does
    // not write the file. They reach the store with the next saveContext, in one save with the
    // merged changes.
    auto reparation = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
    auto context = managedObjectContext();
    reparation->performAndWait([&] {
        reparation->setParentContext(context);
        reparation->setNotificationCenter(center());
    });
    return reparation;
}

// Lets shouldSaveBlock_ look at the merged objects and correct them in a child context before
// anything is saved. If the block returns false, the merge is cancelled and the run fails with
// that code. Without a block or without changes there is nothing to ask.
bool MVNEventIntegrator::repairWithMergeEventBuilder(MVNEventBuilder& builder, Error* error) {
    MVN_LOG_VERBOSE("Repairing context after integrating changes");
    auto context = managedObjectContext();
    bool hasChanges = false;
    context->performAndWait([&] { hasChanges = context->hasChanges(); });
    if (!hasChanges || !shouldSaveBlock_) return true;
    auto reparation = makeReparationContext();
    if (!shouldSaveBlock_(*context, *reparation)) {
        if (error) *error = MVNError(MVNErrorCodeCancelled, "The merge was cancelled by the delegate");
        return false;
    }
    bool ok = true;
    reparation->performAndWait([&] {
        if (!reparation->hasChanges()) return;
        // The corrections are written into the merge event before the child is saved, because
        // saving leaves it without the unsaved changes the builder reads. They have to be in the
        // event so that other devices get them too.
        if (!builder.addChangesForUnsavedManagedObjectContext(*reparation, error)) {
            ok = false;
            return;
        }
        if (!reparation->save(error)) {
            MVN_LOG_ERROR("Saving merge context after willSave changes failed: " + (error ? error->localizedDescription() : ""));
            ok = false;
        }
    });
    return ok;
}

// Saves the entry store and, if that fails, gives failedSaveBlock_ one chance to repair it.
// Corrections made here go into the merge event after its first save and reach the event store
// with the last save of runMerge.
bool MVNEventIntegrator::commitWithMergeEventBuilder(MVNEventBuilder& builder, Error* error) {
    MVN_LOG_VERBOSE("Committing merge changes to store");
    Error saveError;
    if (saveContext(&saveError)) return true;
    if (error) *error = saveError;
    // No repair is tried when someone else wrote the store in the meantime: the merged objects are
    // then built on old values, and correcting them would not help. The run fails, and a later one
    // starts from the store as it is then.
    if (saveOccurredDuringMerge_ || saveError.code == data::MergeConflict ||
        (saveError.domain == kMVNErrorDomain && saveError.code == MVNErrorCodeSaveOccurredDuringMerge) || !failedSaveBlock_)
        return false;
    auto context = managedObjectContext();
    auto reparation = makeReparationContext();
    // A retry needs both the block's consent and actual changes in the child context; saving the
    // same objects again would fail the same way. In the other case the error of the first save
    // stands.
    const bool retry = failedSaveBlock_(*context, saveError, *reparation);
    bool repaired = false, ok = true;
    reparation->performAndWait([&] {
        if (!retry || !reparation->hasChanges()) return;
        if (!builder.addChangesForUnsavedManagedObjectContext(*reparation, error) || !reparation->save(error)) {
            ok = false;
            return;
        }
        repaired = true;
    });
    if (!ok || !repaired) return false;
    // The one retry.
    return saveContext(error);
}

// Writes the merge context to the entry store unless another save has been noticed since
// monitoring began. That test is made on the context's queue directly before the save, to leave as
// little time between them as possible.
bool MVNEventIntegrator::saveContext(Error* error) {
    auto context = managedObjectContext();
    bool ok = false;
    context->performAndWait([&] {
        if (saveOccurredDuringMerge_) {
            if (error) *error = MVNError(MVNErrorCodeSaveOccurredDuringMerge, "The entry store was saved during the merge");
            return;
        }
        // Listens to this one context and only during the save, to keep what was saved for
        // didSaveBlock_. The observer is removed before the block ends, so the plain `this` it
        // holds cannot outlive the integrator.
        auto observer = center()->addObserver(data::kContextDidSaveNotification, context.get(),
                                              [this](const foundation::Notification& n) { saveInfoDictionary_ = n.userInfo; });
        ok = context->save(error);
        observer.remove();
    });
    return ok;
}

// True if exactly one event of this device, baselines aside, has the given revision number. If the
// merge event was given revision 12 and a save of the app also became number 12 meanwhile, the
// count is 2 and the merge event must not be finished. A missing revision, a store without an
// identifier or a failed count says no as well.
bool MVNEventIntegrator::checkUniquenessOfEventWithRevision(const std::optional<MVNRevision>& revision,
                                                            data::Context& eventContext) {
    auto identifier = eventStore_->persistentStoreIdentifier();
    if (!revision || !identifier) return false;
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = data::Predicate::parse(
        "eventRevision.persistentStoreIdentifier = %@ && eventRevision.revisionNumber = %lld && type != %d",
        {Value(*identifier), Value(revision->revisionNumber), Value(int(MVNStoreModificationEventTypeBaseline))});
    Error error;
    // The unsaved new event counts itself.
    const size_t count = eventContext.countForFetchRequest(request, &error);
    if (count == data::kNotFound) {
        MVN_LOG_ERROR("Could not get count of revisions: " + error.localizedDescription());
        return false;
    }
    return count == 1;
}

// Photo table ---------------------------------------------------------------------------------------------------------

void MVNEventIntegrator::createPhotosAndThumbsOnQueueWithCompletion(PhotoTableCompletion completion) {
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)] {
        // Holds the outer completion by reference, which works because
        // createPhotosAndThumbsWithCompletion calls its argument before it returns. The block for
        // the main queue runs later and therefore takes a copy.
        self->createPhotosAndThumbsWithCompletion([self, &completion](std::optional<PhotoTable> table, std::optional<Error> error) {
            if (completion)
                self->mainQueue()->async([completion, table = std::move(table), error = std::move(error)] { completion(table, error); });
        });
    });
}

// Opens the entry store anew and builds a table from photo name to the names and checksums of the
// photo and its thumbnail. The completion is called directly on the calling thread, before this
// returns; the variant above adds the queue and the way back to the main queue.
void MVNEventIntegrator::createPhotosAndThumbsWithCompletion(const PhotoTableCompletion& completion) {
    Error error;
    if (!openStore(&error)) {
        if (completion) completion(std::nullopt, error);
        return;
    }
    PhotoTable table;
    auto context = managedObjectContext();
    context->performAndWait([&] {
        data::FetchRequest request(kMVNPhotoEntityName);
        // Only those with a photo: the rest are skipped below anyway, and the main thread waits for this
        // fetch, which with every description of a large diary read in took a tenth of a second.
        request.predicate = data::Predicate::parse("photoName != nil AND photoName != ''", {});
        Error fetchError;
        auto descriptions = context->executeFetchRequest(request, &fetchError);
        for (const auto& description : descriptions) {
            const std::string photoName = stringOr(description->valueForKey("photoName"));
            const std::string thumbName = stringOr(description->valueForKey("thumbName"));
            const std::string photoChecksum = stringOr(description->valueForKey("photoChecksum"));
            const std::string thumbChecksum = stringOr(description->valueForKey("thumbChecksum"));
            if (photoName.empty()) continue;
            // Names and checksums go in as pairs, so a reader that finds one of a pair can count
            // on the other. A photo with both names but only one checksum gets an entry with the
            // names alone; one without a thumbnail name and without both checksums gets none.
            foundation::Dictionary entry;
            if (!photoName.empty() && !thumbName.empty()) {
                entry.set("photoName", Value(photoName));
                entry.set("thumbName", Value(thumbName));
            }
            if (!photoChecksum.empty() && !thumbChecksum.empty()) {
                entry.set("thumbChecksum", Value(thumbChecksum));
                entry.set("photoChecksum", Value(photoChecksum));
            }
            if (!entry.empty()) table.set(photoName, Value(std::move(entry)));
        }
    });
    if (completion) completion(table, std::nullopt);
}
