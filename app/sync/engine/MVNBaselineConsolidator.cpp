/*
 * Brings an event store down to a single baseline in two saved steps on the event context's queue.
 * The baselines are fetched, put in decreasing recency and checked for known model versions before
 * anything changes. Those covered by another baseline are deleted and saved first; what remains is
 * concurrent, and is folded into the most recent one, after which the absorbed ones are deleted
 * and saved. Recency order matters throughout: it settles ties between equal revision sets and
 * decides whose object change is kept in a merge. Success and failure both reach the completion
 * through the event store's main queue.
 */
#include "app/sync/engine/MVNBaselineConsolidator.h"

#include <algorithm>
#include <map>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNRevisionManager.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Crypto.h"

namespace {

// Gives "(a, b)" for two events and "()" for none, for the log lines below.
std::string identifiersText(const std::vector<MVNEventPtr>& events) {
    std::string text = "(";
    for (size_t i = 0; i < events.size(); ++i) text += (i ? ", " : "") + events[i]->uniqueIdentifier();
    return text + ")";
}

// Gives `event` the store-wise maximum of the sets, its own revision the local store's entry (0 without one).
void takeStoreWiseMaximum(const MVNEventPtr& event, const std::vector<MVNRevisionSet>& sets,
                          const std::string& localStore) {
    // For example, sets {A:3, B:1} and {A:2, B:5} give {A:3, B:5}, so the merged baseline covers
    // what each source covered.
    MVNRevisionSet maximum = MVNRevisionSet::revisionSetByTakingStoreWiseMaximumOfRevisionSets(sets);
    event->setRevisionSet(maximum, localStore);
    if (auto own = event->eventRevision(); own && own->revisionNumber() == -1)
        own->setValueForKey("revisionNumber", foundation::Value(int64_t{0}));
}

// A baseline's delete cascades to its changes, each taking its data-file records with it: those are read for
// all the changes at once, not with a read of the store per change.
void prefetchDataFilesOfChanges(data::Context& context, const std::vector<MVNEventPtr>& events) {
    std::vector<data::ObjectPtr> changes;
    for (const auto& event : events)
        for (const auto& change : event->objectChanges()) changes.push_back(change);
    if (!changes.empty()) context.prefetchToMany(changes, "dataFiles");
}

}  // namespace

std::shared_ptr<MVNBaselineConsolidator> MVNBaselineConsolidator::make(std::shared_ptr<MVNEventStore> eventStore) {
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    std::shared_ptr<MVNBaselineConsolidator> consolidator(new MVNBaselineConsolidator());
    consolidator->eventStore_ = std::move(eventStore);
    return consolidator;
}

data::FetchRequest MVNBaselineConsolidator::baselineFetchRequest() {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = data::Predicate::parse("type = %d", {int64_t{MVNStoreModificationEventTypeBaseline}});
    return request;
}

// The global count decides first, the timestamp breaks its ties, and the store identifier orders
// events equal in both.
std::vector<data::SortDescriptor> MVNBaselineConsolidator::decreasingRecencySortDescriptors() {
    return {{"globalCount", false}, {"timestamp", false}, {"eventRevision.persistentStoreIdentifier", false}};
}

// Completion and error are captured by value, because the caller's error is usually a local that
// is gone by the time the main queue runs the block. An empty completion is allowed.
void MVNBaselineConsolidator::failWithCompletion(const Completion& completion, const foundation::Error& error) {
    eventStore_->mainQueue()->async([completion, error] {
        if (completion) completion(error);
    });
}

std::optional<std::vector<MVNEventPtr>> MVNBaselineConsolidator::baselinesDecreasingInRecencyInManagedObjectContext(
    data::Context& context, foundation::Error* error) {
    foundation::Error local;
    auto objects = context.executeFetchRequest(baselineFetchRequest(), &local);
    // A failed fetch is recognised by the error's domain being set. It gives nullopt, which
    // callers must tell apart from an empty list, the normal result for a store without baselines.
    if (!local.domain.empty()) {
        if (error) *error = local;
        return std::nullopt;
    }
    std::vector<MVNEventPtr> events;
    for (const auto& object : objects)
        if (auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object)) events.push_back(event);
    // The reverse of event order, which the engine's one sort defines.
    events = MVNSortStoreModificationEvents(std::move(events));
    std::reverse(events.begin(), events.end());
    return events;
}

// Looks at each pair once, with j always the more recent of the two. A comparison of -1 condemns
// the older one and 1 the more recent one. Sets that are neither ordered nor equal, such as {A:2,
// B:1} and {A:1, B:2}, condemn neither, so both stay for the merge. The result holds pointers and
// orders them by address, not by recency.
std::set<MVNEventPtr> MVNBaselineConsolidator::redundantBaselinesInBaselines(const std::vector<MVNEventPtr>& baselines) {
    std::set<MVNEventPtr> redundant;
    std::vector<MVNRevisionSet> sets;
    for (const auto& baseline : baselines) sets.push_back(baseline->revisionSet());
    for (size_t i = 1; i < baselines.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const int comparison = sets[i].compare(sets[j]);
            if (comparison == -1) redundant.insert(baselines[i]);
            else if (comparison == 1) redundant.insert(baselines[j]);
            // Equal sets: b(i) sorts after b(j) in decreasing recency, so it is the less recent one.
            else if (sets[i].isEqualToRevisionSet(sets[j])) redundant.insert(baselines[i]);
        }
    return redundant;
}

// Reuses the first, most recent baseline as the result and changes it in place; the others lose
// the changes that move over but are not deleted here. An empty list gives null and a single
// baseline comes back untouched, with its identifier and timestamp. Nothing is saved; that is left
// to the caller.
MVNEventPtr MVNBaselineConsolidator::mergedBaselineFromOrderedBaselineEvents(const std::vector<MVNEventPtr>& baselines,
                                                                              foundation::Error* error) {
    (void)error;
    if (baselines.empty()) return nullptr;
    if (baselines.size() == 1) return baselines.front();
    MVN_LOG_VERBOSE("Merging baselines with unique ids: " + identifiersText(baselines));
    const MVNEventPtr first = baselines.front();
    // The merged content equals none of the sources, so it gets an identifier and a timestamp of
    // its own.
    first->setUniqueIdentifier(foundation::uuidString());
    first->setTimestamp(foundation::Date::now().timeIntervalSinceReferenceDate());
    auto owner = mervion_.lock();
    if (owner && owner->managedObjectModel())
        first->setModelVersion(MVNEntityHashesPropertyList(*owner->managedObjectModel()));

    // The first baseline's own set is collected too, before it is overwritten with the maximum.
    std::vector<MVNRevisionSet> sets;
    for (const auto& baseline : baselines) sets.push_back(baseline->revisionSet());
    takeStoreWiseMaximum(first, sets, eventStore_->persistentStoreIdentifier().value_or(""));

    MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents({first});
    // The key is the entity name, a newline and the global identifier, so the same identifier
    // under two entities stays two objects.
    std::map<std::string, MVNObjectChangePtr> changesByGlobalId;
    for (const auto& change : first->objectChanges())
        if (auto record = change->globalIdentifier())
            if (auto id = record->globalIdentifier()) changesByGlobalId[*record->nameOfEntity() + "\n" + *id] = change;

    for (size_t k = 1; k < baselines.size(); ++k) {
        MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents({baselines[k]});
        for (const auto& change : baselines[k]->objectChanges()) {
            auto record = change->globalIdentifier();
            std::optional<std::string> key;
            if (record && record->globalIdentifier()) key = record->nameOfEntity().value_or("") + "\n" + *record->globalIdentifier();
            if (key) {
                if (auto found = changesByGlobalId.find(*key); found != changesByGlobalId.end()) {
                    // The change already held comes from a more recent baseline and is the one
                    // kept; the older one is passed as its subordinate. The older change stays
                    // with its own baseline and goes when that is deleted.
                    found->second->mergeValuesFromSubordinateObjectChange(*change);
                    continue;
                }
            }
            // An object unknown so far moves over whole. Changing its event also takes it out of
            // the old baseline, whose delete would otherwise cascade to it.
            change->setStoreModificationEvent(first);
            // A third baseline holding the same object must merge into this change rather than add
            // a second one.
            if (key) changesByGlobalId[*key] = change;
        }
    }
    return first;
}

void MVNBaselineConsolidator::consolidateBaselineWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Consolidating baselines");
    auto context = eventStore_->managedObjectContext();
    if (!context) {
        failWithCompletion(completion, MVNError(MVNErrorCodeGeneric, "The event store holds no event data"));
        return;
    }
    auto self = shared_from_this();
    context->perform([self, context, completion] {
        // Checked inside the block, as the store can be closed between queuing the work and
        // running it.
        if (!self->eventStore_->isOpenContext(context)) {
            self->failWithCompletion(completion, MVNEventStoreClosedError());
            return;
        }
        foundation::Error error;
        auto baselines = self->baselinesDecreasingInRecencyInManagedObjectContext(*context, &error);
        if (!baselines) {
            self->failWithCompletion(completion, error);
            return;
        }
        MVN_LOG_VERBOSE("Found baselines with unique ids: " + identifiersText(*baselines));

        MVNRevisionManager revisionManager(self->eventStore_, context);
        if (auto owner = self->mervion_.lock()) revisionManager.managedObjectModelURL = owner->managedObjectModelURL();
        // This comes before the first delete, so an unknown model version leaves the stored
        // baselines as they were.
        if (!revisionManager.checkModelVersionsOfStoreModificationEvents(*baselines)) {
            self->failWithCompletion(completion, MVNError(MVNErrorCodeUnknownModelVersion));
            return;
        }

        const std::set<MVNEventPtr> redundant = redundantBaselinesInBaselines(*baselines);
        std::vector<MVNEventPtr> doomed(redundant.begin(), redundant.end());
        MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(doomed);
        prefetchDataFilesOfChanges(*context, doomed);
        for (const auto& baseline : doomed) {
            MVN_LOG_VERBOSE("Deleting redundant baseline with unique id: " + baseline->uniqueIdentifier());
            context->deleteObject(baseline);
        }
        // The deletes are saved on their own, so a failure in the merge below does not undo them.
        if (!context->save(&error)) {
            self->failWithCompletion(completion, error);
            return;
        }
        MVNCheckpoint(kMVNCheckpointMergeConsolidated);

        std::vector<MVNEventPtr> remaining;
        for (const auto& baseline : *baselines)
            if (!redundant.count(baseline)) remaining.push_back(baseline);
        MVN_LOG_VERBOSE("Baselines remaining that need merging: " + identifiersText(remaining));

        auto merged = self->mergedBaselineFromOrderedBaselineEvents(remaining, &error);
        // Null comes back just for an empty list, which means there were no baselines to begin
        // with; that counts as success.
        if (!merged) {
            self->eventStore_->mainQueue()->async([completion] {
                if (completion) completion(std::nullopt);
            });
            return;
        }
        std::vector<MVNEventPtr> absorbed;
        for (const auto& baseline : remaining)
            if (baseline != merged) absorbed.push_back(baseline);
        prefetchDataFilesOfChanges(*context, absorbed);
        for (const auto& baseline : absorbed) {
            context->deleteObject(baseline);
            MVN_LOG_VERBOSE("Deleting baseline with unique id: " + baseline->uniqueIdentifier());
        }
        // With one baseline remaining, the merge returned it unchanged and nothing was absorbed,
        // so there is normally nothing to save.
        if (context->hasChanges() && !context->save(&error)) {
            self->failWithCompletion(completion, error);
            return;
        }
        self->eventStore_->mainQueue()->async([completion] {
            MVN_LOG_VERBOSE("Finishing baseline consolidation");
            if (completion) completion(std::nullopt);
        });
    });
}
