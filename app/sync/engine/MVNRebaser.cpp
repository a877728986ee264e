/*
 * Folds the events of an event store into one baseline event, estimates whether that is worth
 * doing, and deletes events a baseline already covers. A rebase first picks a global count, then
 * on the context's queue fetches the events up to it, checks them, merges their object changes
 * oldest first into the baseline, deletes the events and saves. The merge keeps a map from global
 * identifier to the change currently standing for that object, and the link clean-up reads the
 * same map to tell which objects still exist. Database work runs on the event store context's
 * queue, and completions are posted to the main queue.
 */
#include "app/sync/engine/MVNRebaser.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNRevisionManager.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Date.h"

using foundation::Value;

// The rebaser has to be owned by a shared_ptr: its asynchronous methods call shared_from_this so
// that it outlives the caller's reference until their blocks have run. `mervion_` stays unset
// here; a rebase without it still runs, but drops no links and writes no model version.
std::shared_ptr<MVNRebaser> MVNRebaser::make(std::shared_ptr<MVNEventStore> eventStore) {
    std::shared_ptr<MVNRebaser> rebaser(new MVNRebaser());
    rebaser->eventStore_ = std::move(eventStore);
    return rebaser;
}

// Posts to the main queue even when called from the context's queue or straight from the caller,
// so a completion does not run inside the call that reports to it. An empty completion is
// accepted.
void MVNRebaser::complete(const Completion& completion, std::optional<foundation::Error> error) {
    eventStore_->mainQueue()->async([completion, error] {
        if (completion) completion(error);
    });
}

// Counts ---------------------------------------------------------------------------------------------------------

uint64_t MVNRebaser::count(const std::string& entity, const std::string& format, const std::vector<int64_t>& arguments,
                           const char* failure) {
    // Gives kFailedCount both without a context and when the fetch fails, so callers must test for
    // it before doing arithmetic. Some callers already run in a block on the context's queue, so
    // this relies on performAndWait being allowed to nest there.
    auto context = eventStore_->managedObjectContext();
    if (!context) return kFailedCount;
    uint64_t result = kFailedCount;
    context->performAndWait([&] {
        data::FetchRequest request(entity);
        foundation::Error error;
        // An empty format means no predicate: the count then covers the whole entity.
        if (!format.empty()) {
            std::vector<data::PredicateArgument> args(arguments.begin(), arguments.end());
            request.predicate = data::Predicate::parse(format, args, &error);
        }
        const size_t counted = context->countForFetchRequest(request, &error);
        if (counted == data::kNotFound) {
            MVN_LOG_ERROR(std::string(failure) + error.localizedDescription());
            return;
        }
        result = counted;
    });
    return result;
}

// Counts without a filter, so the baseline event itself is included in the figure shouldRebase
// compares with its event limit.
uint64_t MVNRebaser::countOfStoreModificationEvents() {
    return count("MVNStoreModificationEvent", "", {}, "Couldn't fetch count of events: ");
}

uint64_t MVNRebaser::countOfAllObjectChanges() {
    return count("MVNObjectChange", "", {}, "Couldn't fetch count of object changes: ");
}

// `type` is the kind of object change (insert, update, delete), while the two excluded types
// belong to the event holding it. Baseline changes are left out because countOfBaseline supplies
// them, and estimatedCompaction would otherwise count them twice.
uint64_t MVNRebaser::countOfNonBaselineObjectChangesOfType(int16_t type) {
    return count("MVNObjectChange",
                 "type = %d AND storeModificationEvent.type != %d AND storeModificationEvent.type != %d",
                 {type, MVNStoreModificationEventTypeBaseline, MVNStoreModificationEventTypeIncomplete},
                 "Couldn't fetch count of non-baseline objects: ");
}

uint64_t MVNRebaser::countOfBaseline() {
    return count("MVNObjectChange", "storeModificationEvent.type = %d", {MVNStoreModificationEventTypeBaseline},
                 "Couldn't fetch count of baseline: ");
}

// Dropping what the baseline covers ----------------------------------------------------------------------------

void MVNRebaser::deleteEventsPreceedingBaselineWithCompletion(Completion completion) {
    // For each store in the baseline's revision set, deletes that store's save and merge events up
    // to the revision the baseline holds. With a baseline at revision 7 of a store, its events 5,
    // 6 and 7 go and 8 stays. Without a baseline nothing is deleted and the save alone decides the
    // result.
    auto context = eventStore_->managedObjectContext();
    if (!context) {
        complete(completion, MVNError(MVNErrorCodeGeneric, "The event store holds no event data"));
        return;
    }
    auto self = shared_from_this();
    context->perform([self, context, completion] {
        // The block runs some time after it was queued, and the store may have closed or changed
        // its context meanwhile; `context` is then no longer the one to work on.
        if (!self->eventStore_->isOpenContext(context)) {
            self->complete(completion, MVNEventStoreClosedError());
            return;
        }
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context);
        if (baseline) {
            for (const auto& revision : baseline->revisionSet().revisions()) {
                data::FetchRequest request("MVNStoreModificationEvent");
                foundation::Error error;
                // Limited to merge and save events of this one store: revision numbers are
                // compared per store, and the baseline must not match its own clean-up.
                auto allowed = MVNStoreModificationEvent::predicateForAllowedTypes(
                    {MVNStoreModificationEventTypeMerge, MVNStoreModificationEventTypeSave}, revision.persistentStoreIdentifier);
                auto upTo = data::Predicate::parse("eventRevision.revisionNumber <= %lld", {Value(revision.revisionNumber)});
                request.predicate = data::Predicate::andPredicate({allowed, upTo});
                auto found = context->executeFetchRequest(request, &error);
                // An empty result is a valid answer, so failure is recognised by the error's
                // domain and not by the list.
                if (!error.domain.empty()) {
                    self->complete(completion, error);
                    return;
                }
                std::vector<MVNEventPtr> events;
                for (const auto& object : found)
                    if (auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object)) events.push_back(event);
                MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(events);
                for (const auto& event : events) context->deleteObject(event);
            }
        }
        foundation::Error error;
        std::optional<foundation::Error> result;
        if (!context->save(&error)) result = error;
        self->complete(completion, result);
    });
}

// The decision ---------------------------------------------------------------------------------------------------

float MVNRebaser::estimatedCompaction(uint64_t baseline, uint64_t inserts, uint64_t updates, uint64_t deletes) {
    // A failed count gives no estimate; the decision then rests on the other figures.
    for (uint64_t figure : {baseline, inserts, updates, deletes})
        if (figure == kFailedCount) return 0.0f;
    // Signed arithmetic, since deletes can outnumber the baseline and inserts together and an
    // unsigned difference would wrap. Example: baseline 100, inserts 50, deletes 30 and no updates
    // expect 120 changes out of 150 now, a compaction of 1 - 120/150 = 0.2.
    const int64_t expectedCount = static_cast<int64_t>(baseline) - static_cast<int64_t>(deletes) + static_cast<int64_t>(inserts);
    const float expected = static_cast<float>(expectedCount);
    const double currentWide = static_cast<double>(updates) * kUpdateWeight + static_cast<double>(inserts + baseline);
    // The floor of 1 prevents a division by zero. With all figures at 0 the result is 1 - 0/1 =
    // 1.0, so an empty store looks fully compactable; the object change floor in shouldRebase is
    // what weighs against that.
    const float current = std::max(static_cast<float>(currentWide), 1.0f);
    const float compaction = 1.0f - expected / current;
    // An expected count below zero would give more than 1; the clamp keeps the estimate a
    // fraction.
    return std::clamp(compaction, 0.0f, 1.0f);
}

// A missing baseline, one that does not cover the stores, or too many events force a rebase
// whatever the estimate says. Otherwise both remaining conditions must hold. The limits differ at
// the edge: exactly kEventLimit events do not force a rebase, exactly kObjectChangeFloor changes
// are enough, and a compaction equal to the threshold is not.
bool MVNRebaser::shouldRebase(bool hasBaseline, bool baselineCoversAllStores, uint64_t events, uint64_t objectChanges,
                              float compaction) {
    if (!hasBaseline || !baselineCoversAllStores || events > kEventLimit) return true;
    return objectChanges >= kObjectChangeFloor && compaction > kCompactionThreshold;
}

// The four counts run inside one block on the context's queue, and the estimate is delivered on
// the main queue. Without a context the answer is 0.0. The completion is called without a test, so
// it must not be empty.
void MVNRebaser::estimateEventStoreCompactionFollowingRebaseWithCompletion(std::function<void(float)> completion) {
    auto context = eventStore_->managedObjectContext();
    auto queue = eventStore_->mainQueue();
    if (!context) {
        queue->async([completion] { completion(0.0f); });
        return;
    }
    auto self = shared_from_this();
    context->perform([self, queue, completion] {
        const uint64_t b = self->countOfBaseline();
        const uint64_t d = self->countOfNonBaselineObjectChangesOfType(MVNObjectChangeTypeDelete);
        const uint64_t i = self->countOfNonBaselineObjectChangesOfType(MVNObjectChangeTypeInsert);
        const uint64_t u = self->countOfNonBaselineObjectChangesOfType(MVNObjectChangeTypeUpdate);
        const float compaction = estimatedCompaction(b, i, u, d);
        queue->async([completion, compaction] { completion(compaction); });
    });
}

// Works in two steps: a first block fills the figures on the context's queue, then the estimate is
// queued and its completion combines both on the main queue. Without a context the answer is
// false, as there is nothing to rebase.
void MVNRebaser::shouldRebaseWithCompletion(std::function<void(bool)> completion) {
    auto context = eventStore_->managedObjectContext();
    auto queue = eventStore_->mainQueue();
    if (!context) {
        queue->async([completion] { completion(false); });
        return;
    }
    struct Figures {
        bool hasBaseline = false;
        bool covers = false;
        uint64_t events = 0, changes = 0;
    };
    // Held through a shared_ptr because this method returns before either block runs; the figures
    // are written in the first block and read only in the estimate's completion.
    auto figures = std::make_shared<Figures>();
    auto self = shared_from_this();
    context->perform([self, context, figures] {
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context);
        figures->hasBaseline = baseline != nullptr;
        if (baseline) {
            MVNRevisionManager revisionManager(self->eventStore_, context);
            // Compares for equality, so a store the revision manager knows but the baseline lacks
            // makes `covers` false and thereby asks for a rebase.
            figures->covers = baseline->revisionSet().persistentStoreIdentifiers() == revisionManager.allPersistentStoreIdentifiers();
        }
        figures->events = self->countOfStoreModificationEvents();
        figures->changes = self->countOfAllObjectChanges();
    });
    // Queued on the context's queue behind the counts.
    estimateEventStoreCompactionFollowingRebaseWithCompletion([figures, completion](float compaction) {
        completion(shouldRebase(figures->hasBaseline, figures->covers, figures->events, figures->changes, compaction));
    });
}

// The rebase -----------------------------------------------------------------------------------------------------

int64_t MVNRebaser::globalCountForNewBaseline() {
    // The new baseline reaches as far as the least advanced of the stores that have moved past the
    // present one. Example: the baseline holds A at revision 4 and B at 6; the latest are A 5 with
    // global count 20, B 6 with 12 and C 2 with 17. B is skipped, and the result is 17.
    auto context = eventStore_->managedObjectContext();
    if (!context) return 0;
    MVNRevisionManager revisionManager(eventStore_, context);
    const auto waiting = revisionManager.fetchRevisionsWaitingPastBaseline();
    MVNRevisionSet latest = revisionManager.revisionSetOfMostRecentEvents();
    MVNRevisionSet covered;
    context->performAndWait([&] {
        // A store that waits has come only as far as its events that can be folded.
        revisionManager.capAtWaitingRevisions(latest, waiting);
        if (auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context))
            covered = baseline->revisionSet();
    });
    std::optional<int64_t> smallest;
    for (const auto& revision : latest.revisions()) {
        const MVNRevision* held = covered.revisionForPersistentStoreIdentifier(*revision.persistentStoreIdentifier);
        // A store with nothing newer than the baseline must not take part: its old global count
        // would hold the minimum back for as long as it stays idle. A store the baseline does not
        // know has no `held` and does take part.
        if (held && held->revisionNumber >= revision.revisionNumber) continue;
        if (!smallest || revision.globalCount < *smallest) smallest = revision.globalCount;
    }
    // Gives 0 when no store is ahead of the baseline or there are no revisions.
    return smallest.value_or(0);
}

// The entity name is part of the key, so equal identifier strings in two entities stay apart. A
// record without a string falls back to its own object URI behind "#", and a change without a
// record has no key. isFolded builds the same entity, newline, identifier form by hand, so the two
// must change together.
std::optional<std::string> MVNRebaser::globalIdKey(const MVNObjectChangePtr& change) {
    auto record = change->globalIdentifier();
    if (!record) return std::nullopt;
    if (auto string = record->globalIdentifier()) return record->nameOfEntity().value_or("") + "\n" + *string;
    return "#" + record->objectID().URIRepresentation();
}

// Folds one change over the older one held for the same object, `subordinateChange`, which is null
// when the fold holds none. The map is updated in the same step, because later merges and the link
// checks take it as the list of living objects. Callers must pass changes oldest first.
void MVNRebaser::mergeChange(const MVNObjectChangePtr& change, const MVNObjectChangePtr& subordinateChange,
                             const MVNEventPtr& baseline, ObjectChangesByGlobalId& objectChangesByGlobalId) {
    auto* context = change->managedObjectContext();
    const auto key = globalIdKey(change);
    switch (change->type()) {
        case MVNObjectChangeTypeInsert:
        case MVNObjectChangeTypeUpdate:
            if (subordinateChange) {
                // The older values have to be taken over before the older change is deleted. The
                // result is an insert even if `change` was an update, since from now on it stands
                // for the whole object in the baseline.
                change->mergeValuesFromSubordinateObjectChange(*subordinateChange);
                context->deleteObject(subordinateChange);
                change->setType(MVNObjectChangeTypeInsert);
            } else if (change->type() == MVNObjectChangeTypeUpdate) {
                // The object is in neither the baseline nor an earlier merged event: nothing to update.
                return;
            }
            // Moves the change out of its event, which rebaseWithCompletion deletes at the end.
            // mergeOrderedEvents also looks at this link to tell a folded change from an update
            // that was passed over.
            change->setStoreModificationEvent(baseline);
            if (key) objectChangesByGlobalId[*key] = change;
            return;
        case MVNObjectChangeTypeDelete:
            // The delete itself is not moved to the baseline: an object that is gone is expressed
            // there by having no change at all. Erasing the key is also what makes links to it
            // count as absent.
            if (key) objectChangesByGlobalId.erase(*key);
            if (subordinateChange) context->deleteObject(subordinateChange);
            return;
        default:
            // Caught in rebaseWithCompletion, which resets the context and so discards the merges
            // made before this change.
            throw MVNException("Invalid object change type");
    }
}

namespace {

// Gives null without a model, an entity name or a known relationship; callers then leave the value
// as it is, so links are dropped only where the model can explain them.
const data::RelationshipDescription* relationshipOf(const data::Model* model, const MVNObjectChangePtr& change,
                                                    const std::string& name) {
    const auto entityName = change->nameOfEntity();
    const auto* entity = model && entityName ? model->entityNamed(*entityName) : nullptr;
    return entity ? entity->relationshipNamed(name) : nullptr;
}

// Whether an object of the relationship's destination, or of an entity below it, is folded under the string.
bool isFolded(const data::RelationshipDescription& relationship, const std::string& identifier,
              const MVNRebaser::ObjectChangesByGlobalId& changes) {
    // With no known destination it cannot be shown that the object is absent, so the link is kept.
    if (!relationship.destination) return true;
    // Changes are keyed by the entity of the object itself, which may be below the destination: a
    // member "x" of a relationship to "Base" can be held as "Sub", newline, "x".
    for (const auto* entity : relationship.destination->selfAndDescendants())
        if (changes.count(entity->name() + "\n" + identifier)) return true;
    return false;
}

// Drops the links of a folded change to objects the fold does not hold (deleted, or not made yet when the link
// was recorded). Replaying the events links nothing there; kept in the baseline, a later object of the same
// identifier would be linked by a full integration on a device that already holds it and on no other.
void dropLinksToAbsentObjects(const MVNObjectChangePtr& change, const data::Model* model,
                              const MVNRebaser::ObjectChangesByGlobalId& changes) {
    auto values = change->propertyChangeValues();
    if (!values) return;
    bool dropped = false;
    for (const auto& value : *values) {
        if (value->type == MVNPropertyChangeValue::Attribute) continue;
        const auto* relationship = relationshipOf(model, change, value->propertyName);
        if (!relationship) continue;
        auto absent = [&](const MVNIdentifier& member) {
            // The null marker and object IDs have no string to look up, so they are not judged
            // absent and stay.
            const auto* string = member.string();
            return string && !isFolded(*relationship, *string, changes);
        };
        if (value->type == MVNPropertyChangeValue::ToOne) {
            if (value->relatedIdentifier && absent(*value->relatedIdentifier)) {
                value->relatedIdentifier.reset();
                dropped = true;
            }
            continue;
        }
        if (!value->addedIdentifiers) continue;
        // Only the added members are filtered; removed identifiers are left as recorded. If none
        // was erased, the moved entries need no pass either.
        if (std::erase_if(*value->addedIdentifiers, absent) == 0) continue;
        dropped = true;
        if (value->movedIdentifiersByIndex)
            std::erase_if(*value->movedIdentifiersByIndex, [&](const auto& entry) { return absent(entry.second); });
    }
    // Written back only when a link was dropped, so changes without absent links are not modified
    // and saved for nothing.
    if (dropped) change->setPropertyChangeValues(std::move(*values));
}

// Which folded changes name an identifier in a relationship that can lead to an object the fold deletes. A
// link may be recorded on one side only (a save that could not name the other object records nothing there),
// so the deleted object's own change does not tell which links the replay empties: every change naming it
// does. Only relationships towards an entity the fold deletes are read.
class LinksToDeleted {
public:
    // Collects the entities some relationship can lead to, then keeps those that an event of the
    // fold deletes from. All events are read up front because towardsDeleted caches its answer per
    // entity and would be wrong if the set grew later. Without a model the set stays empty,
    // `reaches` is false, and the caller does not get as far as using `model_`.
    LinksToDeleted(const data::Model* model, const std::vector<MVNEventPtr>& events) : model_(model) {
        if (!model_) return;
        std::set<std::string> destinations;
        for (const auto* entity : model_->entities())
            for (const auto* relationship : entity->relationships())
                if (relationship->destination)
                    for (const auto* destination : relationship->destination->selfAndDescendants())
                        destinations.insert(destination->name());
        for (const auto& event : events)
            for (const auto& change : event->objectChanges())
                if (change->type() == MVNObjectChangeTypeDelete)
                    if (auto entity = change->nameOfEntity(); entity && destinations.count(*entity))
                        deletedEntities_.insert(*entity);
    }

    // Whether the delete of an object of the entity can take links out of other changes.
    bool reaches(const std::string& entity) const { return deletedEntities_.count(entity) > 0; }

    // Indexes the changes the fold holds; until then nothing is read, so a fold without such deletes decodes no
    // baseline change's values for this.
    void build(const MVNRebaser::ObjectChangesByGlobalId& changes) {
        // Runs once per fold; later calls return at once, and changes folded afterwards arrive
        // through `fold`.
        if (built_) return;
        built_ = true;
        for (const auto& [key, change] : changes) add(change);
    }

    // A change moved to the baseline after the build.
    void fold(const MVNObjectChangePtr& change) {
        // Before the build there is nothing to do: the map that `build` reads will already hold
        // the change, and adding it here too would list it twice.
        if (built_) add(change);
    }

    // The changes still held under their object that name the identifier; the others are forgotten.
    std::vector<MVNObjectChangePtr> naming(const std::string& identifier,
                                           const MVNRebaser::ObjectChangesByGlobalId& changes) {
        // The index is not updated when a change is merged into a newer one or its object is
        // deleted, so stale entries are weeded out here. An entry counts only if the map still
        // holds this very change under its key. The list is returned as a copy, leaving the index
        // independent of what the caller does.
        auto found = byMember_.find(identifier);
        if (found == byMember_.end()) return {};
        std::erase_if(found->second, [&](const MVNObjectChangePtr& change) {
            const auto key = MVNRebaser::globalIdKey(change);
            const auto held = key ? changes.find(*key) : changes.end();
            return held == changes.end() || held->second != change;
        });
        return found->second;
    }

private:
    const std::vector<const data::RelationshipDescription*>& towardsDeleted(const std::string& entityName) {
        // An entity's list is worked out once, and an unknown entity keeps an empty one. The
        // reference handed out stays valid while other entities are added, as unordered_map does
        // not move its elements.
        auto [found, made] = relationshipsByEntity_.try_emplace(entityName);
        if (!made) return found->second;
        const auto* entity = model_->entityNamed(entityName);
        if (!entity) return found->second;
        for (const auto* relationship : entity->relationships()) {
            if (!relationship->destination) continue;
            for (const auto* destination : relationship->destination->selfAndDescendants())
                if (deletedEntities_.count(destination->name())) {
                    found->second.push_back(relationship);
                    // One deleted entity at or below the destination is enough; going on could
                    // list the same relationship several times.
                    break;
                }
        }
        return found->second;
    }

    void add(const MVNObjectChangePtr& change) {
        const auto entity = change->nameOfEntity();
        if (!entity) return;
        const auto& relationships = towardsDeleted(*entity);
        // Leaves before the property values are read, which spares decoding for entities that
        // cannot link to a deleted object.
        if (relationships.empty()) return;
        auto values = change->propertyChangeValues();
        if (!values) return;
        // A set, so that a change naming the same identifier in two relationships is indexed once
        // under it.
        std::set<std::string> named;
        for (const auto& value : *values) {
            if (value->type == MVNPropertyChangeValue::Attribute) continue;
            if (std::find_if(relationships.begin(), relationships.end(), [&](const auto* relationship) {
                    return relationship->name == value->propertyName;
                }) == relationships.end())
                continue;
            if (value->relatedIdentifier)
                if (const auto* string = value->relatedIdentifier->string()) named.insert(*string);
            if (value->addedIdentifiers)
                for (const auto& member : *value->addedIdentifiers)
                    if (const auto* string = member.string()) named.insert(*string);
        }
        for (const auto& string : named) byMember_[string].push_back(change);
    }

    const data::Model* model_;
    std::set<std::string> deletedEntities_;
    std::unordered_map<std::string, std::vector<const data::RelationshipDescription*>> relationshipsByEntity_;
    // Keyed by the bare identifier, without an entity, so a match is only a candidate;
    // dropLinksToAbsentObjects checks it again against the relationship's destination.
    std::unordered_map<std::string, std::vector<MVNObjectChangePtr>> byMember_;
    bool built_ = false;
};

}  // namespace

// Replays the events onto the baseline's changes; they must come oldest first, because a later
// change overrides what is held. Example: the baseline has an insert of X, event 1 updates X and
// event 2 deletes it. The update absorbs the insert and becomes the baseline's insert, then the
// delete removes that, and nothing of X remains.
void MVNRebaser::mergeOrderedEvents(const std::vector<MVNEventPtr>& events, const MVNEventPtr& baseline) {
    // One prefetch for the baseline and every event, before anything changes: a fetch per event, each going
    // over the context's pending changes, grew with the rebase (2,000 saves took seconds).
    std::vector<MVNEventPtr> prefetched{baseline};
    prefetched.insert(prefetched.end(), events.begin(), events.end());
    MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(prefetched);
    // `model` is a raw pointer obtained through the owner, so the owner is held until the merge
    // ends. Without an owner the changes are still merged, but no links are dropped.
    auto owner = mervion_.lock();
    const data::Model* model = owner ? owner->managedObjectModel().get() : nullptr;
    LinksToDeleted links(model, events);
    ObjectChangesByGlobalId changesByGlobalId;
    for (const auto& change : baseline->objectChanges())
        if (auto key = globalIdKey(change)) changesByGlobalId[*key] = change;
    // Looks in the map at the moment of the call, so it finds the result of earlier merges and not
    // just the baseline's original change.
    auto subordinateOf = [&](const MVNObjectChangePtr& change) -> MVNObjectChangePtr {
        if (auto key = globalIdKey(change))
            if (auto found = changesByGlobalId.find(*key); found != changesByGlobalId.end()) return found->second;
        return nullptr;
    };
    for (const auto& event : events) {
        // As an event is applied: its inserts and updates, then its deletes.
        std::vector<MVNObjectChangePtr> folded, deletes;
        for (const auto& change : event->objectChanges()) {
            if (change->type() == MVNObjectChangeTypeDelete) {
                deletes.push_back(change);
                continue;
            }
            mergeChange(change, subordinateOf(change), baseline, changesByGlobalId);
            // An update of an object the fold does not hold was left with its event and needs no
            // link check.
            if (change->storeModificationEvent() == baseline) folded.push_back(change);
        }
        // A separate pass after the event's inserts and updates: a link to an object inserted
        // further on in the same event would otherwise be taken for absent.
        for (const auto& change : folded) {
            dropLinksToAbsentObjects(change, model, changesByGlobalId);
            links.fold(change);
        }
        // At each delete, in event order: an object deleted and made again later in the fold keeps the links
        // made to it afterwards, and only those.
        for (const auto& change : deletes) {
            // Has to be looked up before the merge, which erases the object's key.
            auto subordinate = subordinateOf(change);
            mergeChange(change, subordinate, baseline, changesByGlobalId);
            const auto entity = change->nameOfEntity();
            const auto record = change->globalIdentifier();
            const auto identifier = record ? record->globalIdentifier() : std::nullopt;
            // Other changes are searched only if the fold held the object, it has an identifier
            // string, and some relationship can lead to its entity. This keeps the index unbuilt
            // for folds whose deletes touch no links.
            if (!subordinate || !entity || !identifier || !links.reaches(*entity)) continue;
            links.build(changesByGlobalId);
            // The merge above has already taken the object out of the map, so the ordinary check
            // for absent objects now drops the links to it.
            for (const auto& other : links.naming(*identifier, changesByGlobalId))
                dropLinksToAbsentObjects(other, model, changesByGlobalId);
        }
    }
}

// Reports no error both after a saved rebase and when a baseline exists with nothing to fold. The
// checks come before the first change to the context, so their early returns leave nothing to
// undo.
void MVNRebaser::rebaseWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Starting rebase");
    auto context = eventStore_->managedObjectContext();
    if (!context) {
        complete(completion, MVNError(MVNErrorCodeGeneric, "The event store holds no event data"));
        return;
    }
    // Worked out before the block is queued. Events that arrive in between do not raise this
    // limit, and the same number is used for the fetch and for the finished baseline.
    const int64_t newGlobalCount = globalCountForNewBaseline();
    MVN_LOG_VERBOSE("New baseline global count: " + std::to_string(newGlobalCount));
    auto self = shared_from_this();
    context->perform([self, context, newGlobalCount, completion] {
        if (!self->eventStore_->isOpenContext(context)) {
            self->complete(completion, MVNEventStoreClosedError());
            return;
        }
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context);
        auto fetched = MVNStoreModificationEvent::fetchNonBaselineEventsUpToGlobalCount(newGlobalCount, *context);
        if (!fetched) {
            self->complete(completion, MVNError(MVNErrorCodeGeneric, "Could not fetch the events to rebase"));
            return;
        }
        auto owner = self->mervion_.lock();
        MVNRevisionManager revisionManager(self->eventStore_, context);
        if (owner) revisionManager.managedObjectModelURL = owner->managedObjectModelURL();
        // What the integration holds back stays out of the baseline too: folding a store past a revision that
        // never came would fail continuity at every rebase, or cover that revision for good.
        revisionManager.fetchRevisionsWaitingPastBaseline();
        // Depends on the call just before it, made on the same manager for its effect and not for
        // its result. The sort supplies the order mergeOrderedEvents needs.
        const std::vector<MVNEventPtr> events = revisionManager.eventsWithoutWaiting(MVNSortStoreModificationEvents(*fetched));
        // Without a baseline the rebase goes on even with no events, and an empty baseline is then
        // created.
        if (baseline && events.empty()) {
            self->complete(completion, std::nullopt);
            return;
        }
        foundation::Error error;
        if (!revisionManager.checkRebasingPrerequisitesForEvents(events, &error)) {
            MVN_LOG_WARNING("Failed rebasing prerequisite checks. Aborting rebase");
            self->complete(completion, error);
            return;
        }
        // Gathered before the merge and before the baseline's own revision set is replaced, since
        // the old baseline's revisions must count towards the new maximum.
        std::vector<MVNRevisionSet> sets;
        if (baseline) sets.push_back(baseline->revisionSet());
        for (const auto& event : events) sets.push_back(event->revisionSet());
        if (!baseline) {
            baseline = context->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
            baseline->setType(MVNStoreModificationEventTypeBaseline);
        }
        try {
            self->mergeOrderedEvents(events, baseline);
        } catch (const MVNException& exception) {
            // Throws away the half-finished merge and a baseline inserted above; nothing has been
            // saved yet, so the stored events stay as they were.
            context->reset();
            self->complete(completion, MVNError(MVNErrorCodeGeneric, exception.reason()));
            return;
        }
        baseline->setGlobalCount(newGlobalCount);
        baseline->setTimestamp(foundation::Date::now().timeIntervalSinceReferenceDate());
        if (owner && owner->managedObjectModel())
            baseline->setModelVersion(MVNEntityHashesPropertyList(*owner->managedObjectModel()));
        // Takes the highest revision per store: a baseline with A 4 and B 6 and events with A 5
        // and C 2 give A 5, B 6 and C 2. Stores without an event in this fold thus keep the
        // coverage they had.
        MVNRevisionSet maximum = MVNRevisionSet::revisionSetByTakingStoreWiseMaximumOfRevisionSets(sets);
        baseline->setRevisionSet(maximum, self->eventStore_->persistentStoreIdentifier().value_or(""));
        if (auto own = baseline->eventRevision(); own && own->revisionNumber() == -1)
            own->setValueForKey("revisionNumber", Value(int64_t{0}));
        // Comes after the merge, when the changes worth keeping already belong to the baseline.
        // The deletes and the new baseline go into the same save.
        for (const auto& event : events) context->deleteObject(event);

        std::optional<foundation::Error> result;
        if (!context->save(&error)) {
            MVN_LOG_ERROR("Failed to save rebase: " + error.localizedDescription());
            result = error;
        }
        // Posted directly and not through `complete`, so that the closing log line is written on
        // the main queue just before the completion runs, after a failed save as well.
        self->eventStore_->mainQueue()->async([completion, result] {
            MVN_LOG_VERBOSE("Finishing rebase");
            if (completion) completion(result);
        });
    });
}
