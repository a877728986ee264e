/*
 * Works out which events a merge should take, which have to wait for revisions that have not
 * arrived, and whether a list of events may be integrated or rebased. The fetches start from a
 * reference revision set, collect the later events of each store and sort them; for uncommitted
 * events, those behind a gap or an unmet dependency are then held back and noted in waiting_,
 * which is rebuilt by each such pass. The prerequisite checks run in a fixed order and report the
 * first failure as an error code. Helpers that fetch without calling performAndWait count on their
 * caller being on the context's queue already.
 */
#include "app/sync/engine/MVNRevisionManager.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/PropertyList.h"

using foundation::Value;

// Each hash is stored as data under its entity's name, the shape the reader below insists on. A
// failure is logged and leaves the result empty.
std::optional<std::string> MVNEntityHashesPropertyList(const data::Model& model) {
    foundation::Dictionary hashes;
    for (const auto& [name, hash] : model.entityVersionHashes()) hashes.set(name, Value(foundation::Bytes(hash)));
    foundation::Error error;
    auto text = foundation::xmlStringFromPropertyList(Value(std::move(hashes)), &error);
    if (!text) MVN_LOG_ERROR("Error generating property list: " + error.description);
    return text;
}

// Reading is all or nothing: one entry that is not data rejects the whole text, since a partial
// table could never be compared fairly with a model's full one.
std::optional<MVNEntityHashes> MVNEntityHashesByNameFromPropertyList(const std::string& text) {
    foundation::Error error;
    auto plist = foundation::propertyListFromData(std::string_view(text), &error);
    const auto* dictionary = plist ? plist->asDictionary() : nullptr;
    if (!dictionary) {
        MVN_LOG_ERROR("Error reading property list: " +
                      (plist ? std::string("the model version is not a dictionary") : error.description));
        return std::nullopt;
    }
    MVNEntityHashes hashes;
    for (const auto& [name, hash] : *dictionary) {
        if (!hash.asData()) {
            MVN_LOG_ERROR("Error reading property list: the hash of " + name + " is not data");
            return std::nullopt;
        }
        hashes[name] = *hash.asData();
    }
    return hashes;
}

// The store is passed by copy, not moved, because the second argument reads it too and the order
// in which arguments are evaluated is not fixed. A null store leaves the context null.
MVNRevisionManager::MVNRevisionManager(std::shared_ptr<MVNEventStore> eventStore)
    : MVNRevisionManager(eventStore, eventStore ? eventStore->managedObjectContext() : nullptr) {}

MVNRevisionManager::MVNRevisionManager(std::shared_ptr<MVNEventStore> eventStore, std::shared_ptr<data::Context> context)
    : eventStore_(std::move(eventStore)), context_(std::move(context)) {}

std::vector<MVNEventPtr> MVNRevisionManager::sortStoreModificationEvents(std::vector<MVNEventPtr> events) {
    return MVNSortStoreModificationEvents(std::move(events));
}

// Finds this store's event at the revision the event store recorded for its last saved merge; null
// while the store has no identifier. It does not enter the context's queue, so the callers below
// do that first.
MVNEventPtr MVNRevisionManager::lastMergeEvent() {
    auto store = eventStore_->persistentStoreIdentifier();
    if (!store) return nullptr;
    return MVNStoreModificationEvent::fetchNonBaselineEventForPersistentStoreIdentifier(
        *store, eventStore_->lastMergeRevisionSaved(), *context_);
}

// The non-baseline events of every store after its revision in the reference; a store the reference lacks
// from the baseline's revision of it (all of them when the baseline lacks it too).
std::vector<MVNEventPtr> MVNRevisionManager::eventsSince(const MVNRevisionSet& reference, const MVNEventPtr& baseline) {
    std::vector<MVNEventPtr> events;
    auto collect = [&](const std::string& store, int64_t since) {
        auto found = MVNStoreModificationEvent::fetchNonBaselineEventsForPersistentStoreIdentifier(store, since, *context_);
        if (found) events.insert(events.end(), found->begin(), found->end());
    };
    // The identifier can be dereferenced untested because a set never files a revision without a
    // store.
    for (const auto& revision : reference.revisions()) collect(*revision.persistentStoreIdentifier, revision.revisionNumber);
    MVNRevisionSet baselineSet = baseline ? baseline->revisionSet() : MVNRevisionSet();
    // With reference {A:5}, baseline {A:3, B:2} and known stores A, B and C, A was collected after
    // 5 above; here B is collected after 2 and C after -1, which takes its whole history.
    if (auto stores = MVNEventRevision::fetchPersistentStoreIdentifiers(*context_)) {
        for (const auto& store : *stores) {
            if (reference.revisionForPersistentStoreIdentifier(store)) continue;
            const MVNRevision* known = baselineSet.revisionForPersistentStoreIdentifier(store);
            collect(store, known ? known->revisionNumber : -1);
        }
    }
    return events;
}

std::vector<MVNEventPtr> MVNRevisionManager::fetchUncommittedStoreModificationEvents(foundation::Error*) {
    std::vector<MVNEventPtr> events;
    if (!context_) return events;
    context_->performAndWait([&] {
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context_);
        auto merge = lastMergeEvent();
        // The last merge's set tells how far each store had been merged, so whatever lies after it
        // is uncommitted. Before the first merge the baseline takes that part, and without either
        // the empty set makes every non-baseline event count.
        MVNRevisionSet reference = merge ? merge->revisionSet() : baseline ? baseline->revisionSet() : MVNRevisionSet();
        events = withholdWaitingStores(sortStoreModificationEvents(eventsSince(reference, baseline)), reference, baseline);
    });
    return events;
}

MVNRevisionManager::WaitingRevisions MVNRevisionManager::fetchRevisionsWaitingPastBaseline() {
    // Cleared ahead of the context test, so that a call without a context cannot return the result
    // of an earlier one.
    waiting_.clear();
    if (!context_) return waiting_;
    context_->performAndWait([&] {
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context_);
        // The reference is the baseline and not the last merge, so gaps that lie behind the last
        // merge show up as well. Only the waiting map is wanted from the pass; the events it
        // returns are dropped.
        const MVNRevisionSet reference = baseline ? baseline->revisionSet() : MVNRevisionSet();
        withholdWaitingStores(sortStoreModificationEvents(eventsSince(reference, baseline)), reference, baseline);
    });
    return waiting_;
}

// The other stores' revisions of every event in one fetch, grouped here: loading each event's list costs a
// query per event.
MVNRevisionManager::OtherStoreRevisions MVNRevisionManager::otherStoreRevisionsOfEvents(const std::vector<MVNEventPtr>& events) {
    OtherStoreRevisions othersOf;
    if (events.empty()) return othersOf;
    std::vector<data::ObjectPtr> asked(events.begin(), events.end());
    data::FetchRequest request("MVNEventRevision");
    request.predicate = data::Predicate::parse("storeModificationEventForOtherStores IN %@", {data::PredicateArgument(asked)});
    foundation::Error error;
    for (const auto& object : context_->executeFetchRequest(request, &error)) {
        auto record = std::dynamic_pointer_cast<MVNEventRevision>(object);
        if (!record) continue;
        auto holder = record->storeModificationEventForOtherStores();
        auto store = record->persistentStoreIdentifier();
        // The key is the address of the event object. Callers look it up with event.get(), which
        // relies on the context handing out the same object for the same event.
        if (holder && store) othersOf[holder.get()].emplace_back(*store, record->revisionNumber());
    }
    // Should the one fetch fail, each event's list is loaded on its own.
    if (!error.domain.empty()) {
        MVN_LOG_ERROR("Fetch of revisions failed: " + error.localizedDescription());
        // Anything the failed fetch did return is dropped first, or the loop below would list
        // those revisions twice.
        othersOf.clear();
        for (const auto& event : events)
            for (const auto& record : event->eventRevisionsOfOtherStores())
                if (auto store = record->persistentStoreIdentifier()) othersOf[event.get()].emplace_back(*store, record->revisionNumber());
    }
    return othersOf;
}

// Continuity judged inside the list alone would let revision N+1 in with N still missing (delayed, or refused):
// the merge would then move past N, and N's changes would never be integrated here.
std::vector<MVNEventPtr> MVNRevisionManager::withholdWaitingStores(const std::vector<MVNEventPtr>& events,
                                                                   const MVNRevisionSet& reference,
                                                                   const MVNEventPtr& baseline) {
    // An entry left from an earlier pass would keep holding back a store whose missing revision
    // has arrived since.
    waiting_.clear();
    const MVNRevisionSet baselineSet = baseline ? baseline->revisionSet() : MVNRevisionSet();
    // What the baseline covers needs no event of its own: a rebase here deletes those events.
    auto since = [&](const std::string& store) -> int64_t {
        // With the reference at revision 4 of a store and the baseline at 6 the result is 6, so 7
        // is the next one expected and 5 and 6 are not missed. A store neither of them knows gives
        // -1, which makes 0 its first expected revision.
        int64_t number = -1;
        if (const MVNRevision* known = reference.revisionForPersistentStoreIdentifier(store)) number = known->revisionNumber;
        if (const MVNRevision* known = baselineSet.revisionForPersistentStoreIdentifier(store))
            number = std::max(number, known->revisionNumber);
        return number;
    };
    struct Own {
        std::string store;
        int64_t number;
    };
    // Baselines, incomplete events and events without a store yield nothing here, and the passes
    // below skip them: they neither open a gap nor fill one.
    auto ownOf = [](const MVNEventPtr& event) -> std::optional<Own> {
        const int16_t type = event->type();
        if (type == MVNStoreModificationEventTypeBaseline || type == MVNStoreModificationEventTypeIncomplete) return std::nullopt;
        auto own = event->eventRevision();
        if (!own || !own->persistentStoreIdentifier()) return std::nullopt;
        return Own{*own->persistentStoreIdentifier(), own->revisionNumber()};
    };
    // Each event's own revision, read once: every pass below asks for it.
    std::vector<std::optional<Own>> owns;
    owns.reserve(events.size());
    for (const auto& event : events) owns.push_back(ownOf(event));
    std::map<std::string, std::vector<int64_t>> numbersByStore;
    for (const auto& own : owns)
        if (own && own->number > since(own->store)) numbersByStore[own->store].push_back(own->number);
    for (auto& [store, numbers] : numbersByStore) {
        std::sort(numbers.begin(), numbers.end());
        // Starting from what is covered, and not from the lowest number in the list, is what
        // reveals a gap at the very beginning. Covered up to 4 with 5, 6 and 8 here, the expected
        // number climbs to 7, 8 is beyond it, and the store waits from 7.
        int64_t expected = since(store) + 1;
        for (int64_t number : numbers) {
            if (number > expected) {
                waiting_[store] = expected;
                MVN_LOG_WARNING("Events of store " + store + " wait: revision " + std::to_string(expected) +
                                " is missing, " + std::to_string(number) + " is here");
                break;
            }
            // A repeated number does no harm: after 5 and another 5 the expected one is still 6.
            expected = std::max(expected, number + 1);
        }
    }
    // waiting_ holds the first revision held back, so everything from it on waits too: an entry of
    // 7 leaves 6 free and holds 7, 8 and later.
    auto waits = [&](const std::string& store, int64_t number) {
        auto found = waiting_.find(store);
        return found != waiting_.end() && number >= found->second;
    };
    // Whether a revision's event is here: those of the list known at once, the others fetched once each.
    std::map<std::pair<std::string, int64_t>, bool> present;
    for (const auto& own : owns)
        if (own) present[{own->store, own->number}] = true;
    auto isHere = [&](const std::string& store, int64_t number) {
        auto [it, fresh] = present.try_emplace({store, number}, false);
        if (fresh) it->second = MVNStoreModificationEvent::fetchNonBaselineEventForPersistentStoreIdentifier(store, number, *context_) != nullptr;
        return it->second;
    };
    // Only events past the covered revisions can be held back, so only their dependencies are
    // worth fetching.
    std::vector<MVNEventPtr> asked;
    for (size_t i = 0; i < events.size(); ++i)
        if (owns[i] && owns[i]->number > since(owns[i]->store)) asked.push_back(events[i]);
    const auto othersOf = otherStoreRevisionsOfEvents(asked);
    // An event built over a revision that waits, or that is not here at all, waits too, and its store's later
    // events with it; until nothing more is held back.
    for (bool changed = true; changed;) {
        // Another pass is needed because an event visited early may depend on a store that is held
        // back only later in the same pass. The passes come to an end because events already
        // waiting are skipped, so each change either enters a store or lowers its first waiting
        // revision.
        changed = false;
        for (size_t i = 0; i < events.size(); ++i) {
            const auto& own = owns[i];
            if (!own || own->number <= since(own->store) || waits(own->store, own->number)) continue;
            auto others = othersOf.find(events[i].get());
            if (others == othersOf.end()) continue;
            for (const auto& [store, number] : others->second) {
                if (number < 0) continue;
                const MVNRevision* covered = baselineSet.revisionForPersistentStoreIdentifier(store);
                // The baseline is asked first, as the events it covers may have been deleted and a
                // fetch would then wrongly report them missing.
                const bool missing = !(covered && covered->revisionNumber >= number) && !isHere(store, number);
                // Being here is not enough: a revision that is itself held back will not be merged
                // now, so nothing built over it can be. If A waits from 7 and B's revision 3 names
                // A's 7, B waits from 3.
                if (!missing && !waits(store, number)) continue;
                MVN_LOG_WARNING("Events of store " + own->store + " wait from revision " + std::to_string(own->number) +
                                ": it needs revision " + std::to_string(number) + " of store " + store);
                waiting_[own->store] = own->number;
                changed = true;
                break;
            }
        }
    }
    return eventsWithoutWaiting(events);
}

// Applies waiting_ as the last pass left it and keeps the order of the list.
std::vector<MVNEventPtr> MVNRevisionManager::eventsWithoutWaiting(const std::vector<MVNEventPtr>& events) const {
    if (waiting_.empty()) return events;
    std::vector<MVNEventPtr> kept;
    for (const auto& event : events) {
        const int16_t type = event->type();
        auto own = event->eventRevision();
        // A baseline is kept even if its own revision belongs to a store that waits, and so is an
        // event without an own revision or store.
        if (type != MVNStoreModificationEventTypeBaseline && own && own->persistentStoreIdentifier()) {
            auto found = waiting_.find(*own->persistentStoreIdentifier());
            if (found != waiting_.end() && own->revisionNumber() >= found->second) continue;
        }
        kept.push_back(event);
    }
    return kept;
}

// Keeps a set from claiming revisions that were held back. If the set has a store at 8 and it
// waits from 6, the store is set back to 5, with the global count of event 5 or -1 when that event
// is not found. The fetch does not enter the context's queue, so call this on it.
void MVNRevisionManager::capAtWaitingRevisions(MVNRevisionSet& set, const WaitingRevisions& waiting) const {
    for (const auto& [store, first] : waiting) {
        const MVNRevision* known = set.revisionForPersistentStoreIdentifier(store);
        if (!known || known->revisionNumber < first) continue;
        // A copy, because the removal below destroys the entry that known points to.
        MVNRevision capped = *known;
        capped.revisionNumber = first - 1;
        capped.globalCount = -1;
        if (context_)
            if (auto event = MVNStoreModificationEvent::fetchNonBaselineEventForPersistentStoreIdentifier(store, first - 1, *context_))
                capped.globalCount = event->globalCount();
        // Removed first, since adding over an existing entry would be logged as a duplicate. A
        // store that waits from revision 0 has nothing left before it and stays out of the set.
        set.removeRevisionForPersistentStoreIdentifier(store);
        if (capped.revisionNumber >= 0) set.addRevision(capped);
    }
}

// The result holds the given events as well as the later ones found, each once and in sorted
// order. It is empty only for an empty list or without a context.
std::vector<MVNEventPtr> MVNRevisionManager::fetchStoreModificationEventsConcurrentWithEvents(
    const std::vector<MVNEventPtr>& events, foundation::Error*) {
    if (events.empty() || !context_) return {};
    std::vector<MVNEventPtr> result;
    context_->performAndWait([&] {
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context_);
        // An event that names no revision of a store knows none of its events past the baseline. Folding it
        // in as "no bound" would keep a later event of that store out whenever another event of the list knows
        // it, and the older event would be replayed without what was merged over it.
        MVNRevisionSet unknown;
        const MVNRevisionSet baselineSet = baseline ? baseline->revisionSet() : MVNRevisionSet();
        if (auto stores = MVNEventRevision::fetchPersistentStoreIdentifiers(*context_)) {
            // Example: the baseline covers C up to 2, one event names no revision of C and another
            // knows C up to 6. Filling in 2 for the first makes the minimum 2, so C's events 3 to
            // 6 are fetched; otherwise the bound would have been 6.
            for (const auto& store : *stores) {
                const MVNRevision* known = baselineSet.revisionForPersistentStoreIdentifier(store);
                unknown.addRevision(known ? *known : MVNRevision(store, -1));
            }
        }
        MVNRevisionSet folded;
        for (const auto& event : events) {
            MVNRevisionSet set = event->revisionSet();
            for (const auto& revision : unknown.revisions())
                if (!set.revisionForPersistentStoreIdentifier(*revision.persistentStoreIdentifier)) set.addRevision(revision);
            // The minimum keeps every event that at least one of the given events had not seen:
            // {A:5, B:2} and {A:3, B:4} fold to {A:3, B:2}, so A is collected after 3 and B after
            // 2.
            folded = folded.revisionSetByTakingStoreWiseMinimumWithRevisionSet(set);
        }
        std::unordered_set<const MVNStoreModificationEvent*> seen;
        auto add = [&](const MVNEventPtr& event) {
            // The fetch can return the given events again, so each event object is let in once.
            if (seen.insert(event.get()).second) result.push_back(event);
        };
        for (const auto& event : events) add(event);
        for (const auto& event : eventsSince(folded, baseline)) add(event);
        result = sortStoreModificationEvents(std::move(result));
    });
    return result;
}

// Repeats the fetch until it adds nothing. One round is not enough, because an event just found
// may know less than those before it, which lowers the bound and brings in still older events.
std::optional<std::vector<MVNEventPtr>> MVNRevisionManager::recursivelyFetchStoreModificationEventsConcurrentWithEvents(
    const std::vector<MVNEventPtr>& events, foundation::Error* error) {
    if (events.empty()) return events;
    std::vector<MVNEventPtr> current = events;
    while (true) {
        auto next = fetchStoreModificationEventsConcurrentWithEvents(current, error);
        // The list is not empty here, so an empty answer means that there was no context to ask,
        // and not that nothing is concurrent.
        if (next.empty()) return std::nullopt;
        // Comparing sizes is enough because each round keeps the events it was given. This takes
        // for granted that the caller's list names no event twice.
        if (next.size() == current.size()) return next;
        current = std::move(next);
    }
}

// Checks -------------------------------------------------------------------------------------------------------

bool MVNRevisionManager::checkAllDataFilesExistForStoreModificationEvents(const std::vector<MVNEventPtr>&) { return true; }

// A dependency may be met by the baseline or by any event in the store, including one outside the
// list. Call it on the context's queue, as both prerequisite checks below do.
bool MVNRevisionManager::checkAllDependenciesExistForStoreModificationEvents(const std::vector<MVNEventPtr>& events) {
    auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context_);
    MVNRevisionSet covered = baseline ? baseline->revisionSet() : MVNRevisionSet();
    std::vector<MVNEventPtr> asked;
    asked.reserve(events.size());
    for (const auto& event : events)
        if (event != baseline) asked.push_back(event);
    const auto othersOf = otherStoreRevisionsOfEvents(asked);
    // Many events name the same revision of another store: each is looked for once.
    std::map<std::pair<std::string, int64_t>, bool> present;
    for (const auto& event : asked) {
        auto others = othersOf.find(event.get());
        if (others == othersOf.end()) continue;
        for (const auto& [store, number] : others->second) {
            // A dependency on no revision of a store is met by any history.
            if (number < 0) continue;
            if (const MVNRevision* known = covered.revisionForPersistentStoreIdentifier(store);
                known && known->revisionNumber >= number)
                continue;
            auto [it, fresh] = present.try_emplace({store, number}, false);
            if (fresh)
                it->second = MVNStoreModificationEvent::fetchNonBaselineEventForPersistentStoreIdentifier(store, number, *context_) != nullptr;
            if (!it->second) return false;
        }
    }
    return true;
}

// Looks for gaps inside the list only; whether the lowest number follows on from the baseline is
// not asked here but when waiting stores are withheld. Numbers 4, 5, 5, 6 pass, while 4 and 6
// fail.
bool MVNRevisionManager::checkContinuityOfStoreModificationEvents(const std::vector<MVNEventPtr>& events) {
    std::map<std::string, std::vector<int64_t>> numbersByStore;
    for (const auto& event : events) {
        int16_t type = event->type();
        if (type == MVNStoreModificationEventTypeBaseline || type == MVNStoreModificationEventTypeIncomplete) continue;
        auto own = event->eventRevision();
        if (!own) continue;
        numbersByStore[own->persistentStoreIdentifier().value_or("")].push_back(own->revisionNumber());
    }
    for (auto& [store, numbers] : numbersByStore) {
        std::sort(numbers.begin(), numbers.end());
        for (size_t i = 1; i < numbers.size(); ++i)
            if (numbers[i] - numbers[i - 1] > 1) return false;
    }
    return true;
}

std::vector<MVNEntityHashes> MVNRevisionManager::entityHashesByNameForAllVersionsInModelAtURL(const std::string& path) {
    std::error_code ignored;
    // With an error code exists does not throw, so a path that cannot be examined is reported in
    // the same way as one that is absent.
    if (!std::filesystem::exists(path, ignored)) throw MVNException("Could not find model file");
    std::vector<MVNEntityHashes> all;
    for (const auto& model : data::Model::allVersionsAtPath(path)) {
        MVNEntityHashes hashes;
        for (const auto& [name, hash] : model->entityVersionHashes()) hashes[name] = foundation::Bytes(hash);
        all.push_back(std::move(hashes));
    }
    return all;
}

// An event passes when its whole table of entity hashes equals that of one version of the model;
// one differing hash or one extra entity is enough to fail. Without a model path there is nothing
// to compare with and the check passes, and events without a readable table are passed over.
bool MVNRevisionManager::checkModelVersionsOfStoreModificationEvents(const std::vector<MVNEventPtr>& events) {
    if (!managedObjectModelURL) return true;
    auto versions = entityHashesByNameForAllVersionsInModelAtURL(*managedObjectModelURL);
    // Events of one model carry one text: each is read once, not once an event.
    std::set<std::string> known;
    for (const auto& event : events) {
        auto text = event->modelVersion();
        // A text seen before needs no second look, since a mismatch would have ended the loop
        // already.
        if (!text || !known.insert(*text).second) continue;
        auto hashes = MVNEntityHashesByNameFromPropertyList(*text);
        if (!hashes) continue;
        if (std::find(versions.begin(), versions.end(), *hashes) == versions.end()) return false;
    }
    return true;
}

bool MVNRevisionManager::checkIntegrationPrequisitesForEvents(const std::vector<MVNEventPtr>& events,
                                                              foundation::Error* error) {
    bool ok = true;
    long long code = 0;
    context_->performAndWait([&] {
        // The first check to fail settles the code and the later ones are not run, so reordering
        // them changes which error a caller sees. They share one performAndWait because they fetch
        // without entering the queue themselves.
        if (!checkAllDataFilesExistForStoreModificationEvents(events)) code = MVNErrorCodeMissingDataFiles;
        else if (!checkAllDependenciesExistForStoreModificationEvents(events)) code = MVNErrorCodeMissingDependencies;
        else if (!checkContinuityOfStoreModificationEvents(events)) code = MVNErrorCodeDiscontinuousRevisions;
        else if (!checkModelVersionsOfStoreModificationEvents(events)) code = MVNErrorCodeUnknownModelVersion;
        ok = code == 0;
    });
    // The caller's error is written only on failure and may be null.
    if (!ok && error) *error = MVNError(code);
    return ok;
}

bool MVNRevisionManager::checkRebasingPrerequisitesForEvents(const std::vector<MVNEventPtr>& events,
                                                             foundation::Error* error) {
    bool ok = true;
    long long code = 0;
    context_->performAndWait([&] {
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context_);
        // The baseline joins the list because a rebase folds events into it, so its data files and
        // model version matter too. Dependencies are asked of the given events alone, and the
        // continuity check skips a baseline by its type.
        std::vector<MVNEventPtr> withBaseline = events;
        if (baseline) withBaseline.insert(withBaseline.begin(), baseline);
        if (!checkAllDataFilesExistForStoreModificationEvents(withBaseline)) code = MVNErrorCodeMissingDataFiles;
        else if (!checkAllDependenciesExistForStoreModificationEvents(events)) code = MVNErrorCodeMissingDependencies;
        else if (!checkContinuityOfStoreModificationEvents(withBaseline)) code = MVNErrorCodeDiscontinuousRevisions;
        else if (!checkModelVersionsOfStoreModificationEvents(withBaseline)) code = MVNErrorCodeUnknownModelVersion;
        ok = code == 0;
    });
    if (!ok && error) *error = MVNError(code);
    return ok;
}

// True when at least one merge event of the local store is later than the baseline. With baseline
// {A:5, B:3}, a merge at {A:6, B:3} is enough, but one at {A:6, B:2} is concurrent, compares as 0
// and does not count. No identifier, no context or no merges gives false.
bool MVNRevisionManager::checkThatLocalPersistentStoreHasNotBeenAbandoned(foundation::Error*) {
    bool notAbandoned = false;
    auto store = eventStore_->persistentStoreIdentifier();
    if (!store || !context_) return false;
    context_->performAndWait([&] {
        auto merges = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes(
            {MVNStoreModificationEventTypeMerge}, *store, *context_);
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context_);
        // Without a baseline the set is empty, and any merge that names at least one revision
        // compares as later.
        MVNRevisionSet baselineSet = baseline ? baseline->revisionSet() : MVNRevisionSet();
        if (!merges) return;
        for (const auto& merge : *merges)
            if (merge->revisionSet().compare(baselineSet) == 1) {
                notAbandoned = true;
                return;
            }
    });
    return notAbandoned;
}

// Bookkeeping --------------------------------------------------------------------------------------------------

int64_t MVNRevisionManager::maximumGlobalCount() {
    // Stays -1 when there are no events or no context; a failed fetch throws instead, so that it
    // cannot pass for an empty store.
    int64_t maximum = -1;
    if (!context_) return maximum;
    context_->performAndWait([&] {
        data::FetchRequest request("MVNStoreModificationEvent");
        request.propertiesToFetch = {{"globalCount", "", "globalCount"}};
        // With unsaved changes the values fetch reads every event as an object. When the only unsaved events
        // are new ones, the stored counts are read as values and the new events' counts taken beside them.
        auto isEvent = [](const data::ObjectPtr& object) { return std::dynamic_pointer_cast<MVNStoreModificationEvent>(object) != nullptr; };
        if (context_->hasChanges()) {
            const auto updated = context_->updatedObjects();
            const auto deleted = context_->deletedObjects();
            // An unsaved update or deletion of an event would make the stored counts stale, so in
            // that case the fetch goes on including pending changes.
            if (std::none_of(updated.begin(), updated.end(), isEvent) && std::none_of(deleted.begin(), deleted.end(), isEvent)) {
                request.includesPendingChanges = false;
                for (const auto& object : context_->insertedObjects())
                    if (auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object))
                        maximum = std::max(maximum, event->globalCount());
            }
        }
        foundation::Error error;
        // The rows are folded into the same maximum that the new events may have raised: a stored
        // 12 beside an unsaved 14 gives 14.
        bool ok = context_->executeValuesFetch(
            request,
            [&](const std::vector<Value>& row) {
                if (auto count = row.front().integerValue()) maximum = std::max(maximum, *count);
                return true;
            },
            &error);
        if (!ok) throw MVNException("Failed to get global count");
    });
    return maximum;
}

MVNRevisionSet MVNRevisionManager::revisionSetOfMostRecentEvents() {
    MVNRevisionSet set;
    if (!context_) return set;
    context_->performAndWait([&] {
        data::FetchRequest request("MVNEventRevision");
        foundation::Error error;
        // Takes each event's own revision and, of the lists about other stores, only the
        // baseline's: the events behind those may be gone, while the lists of other events merely
        // tell what was known when they were made.
        request.predicate = data::Predicate::parse(
            "storeModificationEvent != NIL OR storeModificationEventForOtherStores.type == %d",
            {Value(int(MVNStoreModificationEventTypeBaseline))}, &error);
        auto records = context_->executeFetchRequest(request, &error);
        if (!error.domain.empty()) throw MVNException("Fetch of revisions failed");
        // The highest revision of each store is settled here first, because adding records
        // straight to the set would keep the last one read, not the highest, and log each repeat
        // as a duplicate.
        std::map<std::string, MVNRevision> latest;
        for (const auto& object : records) {
            auto record = std::dynamic_pointer_cast<MVNEventRevision>(object);
            if (!record) continue;
            MVNRevision revision = record->revision();
            if (!revision.persistentStoreIdentifier) continue;
            auto it = latest.find(*revision.persistentStoreIdentifier);
            // A later revision with an equal number does not replace the kept one.
            if (it == latest.end()) latest.emplace(*revision.persistentStoreIdentifier, revision);
            else if (revision.revisionNumber > it->second.revisionNumber) it->second = revision;
        }
        for (const auto& [store, revision] : latest) set.addRevision(revision);
    });
    return set;
}

// Picks the same starting point as the fetch of uncommitted events: the last merge if there is
// one, else the baseline, else an empty set.
MVNRevisionSet MVNRevisionManager::revisionSetForLastMergeOrBaseline() {
    MVNRevisionSet set;
    if (!context_) return set;
    context_->performAndWait([&] {
        if (auto merge = lastMergeEvent()) {
            set = merge->revisionSet();
        } else if (auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context_)) {
            set = baseline->revisionSet();
        }
    });
    return set;
}

// Covers stores that have an event of their own as well as those that only the baseline still
// names.
std::set<std::string> MVNRevisionManager::allPersistentStoreIdentifiers() {
    return revisionSetOfMostRecentEvents().persistentStoreIdentifiers();
}
