/*
 * Keeps the sync history as managed objects: events with their store revisions, object changes
 * with archived property values, identifier records tied to store objects by URI, and data-file
 * records. Accessors read and write the stored values by key and give a default, null or nullopt
 * where one is missing. Fetches build a predicate, run it in the caller's context and cast what
 * comes back; a failed fetch mostly ends as a null or nullopt result with a log entry. An object
 * change also holds its values decoded beside the archive, and reading, setting, merging and
 * saving keep the two in step. Loading the model registers the classes first.
 */
#include "app/sync/engine/MVNEventModel.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"

using foundation::Value;

namespace {

// Gives nullopt for null and for a value of another kind, so callers can tell a missing string
// from an empty one.
std::optional<std::string> stringOf(const Value& value) {
    if (const auto* text = value.asString()) return *text;
    return std::nullopt;
}

// The cast is checked at run time: a null pointer or an object of another class comes back as
// null, never as a wrongly typed pointer.
template <class T>
std::shared_ptr<T> as(const data::ObjectPtr& object) {
    return std::dynamic_pointer_cast<T>(object);
}

// Objects of another class and nulls are dropped without a log entry, so the result can be shorter
// than the input. The order of those that remain is kept.
template <class T>
std::vector<std::shared_ptr<T>> allAs(const std::vector<data::ObjectPtr>& objects) {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(objects.size());
    for (const auto& object : objects)
        if (auto typed = as<T>(object)) out.push_back(std::move(typed));
    return out;
}

// Throws when the format does not parse, so callers use the result without a null check. The
// formats passed in are literals in this code; a throw therefore points to a mistake in the format
// or its arguments, not to bad stored data.
data::PredicatePtr predicate(const std::string& format, const std::vector<data::PredicateArgument>& arguments = {}) {
    foundation::Error error;
    auto parsed = data::Predicate::parse(format, arguments, &error);
    if (!parsed) throw MVNException("Invalid predicate " + format + ": " + error.localizedDescription());
    return parsed;
}

// Failure is read from the error's domain, not from the returned list, which cannot tell a failed
// fetch from one that found nothing. Pass a fresh error object: with a null pointer a failure goes
// unseen and gives a list. Nullopt means failed, an empty vector means no match.
std::optional<std::vector<MVNEventPtr>> fetchEvents(data::Context& context, data::FetchRequest request,
                                                    foundation::Error* error) {
    auto objects = context.executeFetchRequest(request, error);
    if (error && !error->domain.empty()) return std::nullopt;
    return allAs<MVNStoreModificationEvent>(objects);
}

// The one event a request finds; nothing (logged) on failure or for more than one.
MVNEventPtr fetchSingleEvent(data::Context& context, data::FetchRequest request) {
    foundation::Error error;
    auto events = fetchEvents(context, std::move(request), &error);
    if (!events) {
        MVN_LOG_ERROR("Could not fetch store mod events: " + error.localizedDescription());
        return nullptr;
    }
    // Two matches are ambiguous, so neither is picked: the caller gets null as if nothing was
    // found, and the log names the candidates.
    if (events->size() > 1) {
        MVN_LOG_ERROR([&] {
            std::string list;
            for (const auto& event : *events) list += (list.empty() ? "" : ", ") + event->uniqueIdentifier();
            return "Multiple events with same revision from same device found: (" + list + ")";
        }());
        return nullptr;
    }
    return events->empty() ? nullptr : events->front();
}

// An event without its own revision, or whose revision has no store, gives the empty string and so
// sorts before the named stores when count and time are equal.
std::string ownStore(const MVNEventPtr& event) {
    auto revision = event->eventRevision();
    return revision ? revision->persistentStoreIdentifier().value_or("") : std::string();
}

}  // namespace

// Pairs entity names with their C++ classes. The once flag lets callers repeat the call, even from
// several threads at once, while the registrations run a single time.
void MVNRegisterEventModelClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        data::ManagedObject::registerClass<MVNStoreModificationEvent>("MVNStoreModificationEvent");
        data::ManagedObject::registerClass<MVNEventRevision>("MVNEventRevision");
        data::ManagedObject::registerClass<MVNObjectChange>("MVNObjectChange");
        data::ManagedObject::registerClass<MVNGlobalIdentifier>("MVNGlobalIdentifier");
        data::ManagedObject::registerClass<MVNDataFile>("MVNDataFile");
    });
}

// The model is read from a directory, so a plain file of the same name in the bundle counts as
// missing and gives nullopt.
std::optional<std::string> MVNEventStoreModelPath() {
    auto path = foundation::Bundle::main()->pathForResource(kMVNEventStoreModelName, "");
    if (!path || !foundation::isDirectory(*path)) return std::nullopt;
    return path;
}

// Registration comes before the path is looked up, so nobody can get a model from here while its
// classes are still unregistered. The error pointer may be null; a missing resource is reported by
// this function, a model that cannot be read by the model's own loader.
std::shared_ptr<const data::Model> MVNLoadEventStoreModel(foundation::Error* error) {
    MVNRegisterEventModelClasses();
    auto path = MVNEventStoreModelPath();
    if (!path) {
        if (error) *error = data::dataError(data::ModelReadFailed, "the bundle holds no MVNEventStoreModel");
        return nullptr;
    }
    return data::Model::fromDirectory(*path, error);
}

// Orders events by global count, then timestamp, then own store identifier, oldest first. For
// example, (count 5, time 20, store B), (5, 20, A) and (4, 30, C) come out as C, A, B: the lower
// count wins in spite of its later time, and the store settles the tie. The entries must not be
// null.
std::vector<MVNEventPtr> MVNSortStoreModificationEvents(std::vector<MVNEventPtr> events) {
    struct Key {
        int64_t globalCount;
        double timestamp;
        std::string store;
    };
    std::vector<std::pair<Key, MVNEventPtr>> keyed;
    keyed.reserve(events.size());
    // The keys are read once per event here, because each accessor looks its value up by key and
    // the store needs a relationship as well; reading them in the comparison would repeat that
    // many times over.
    for (auto& event : events) keyed.push_back({{event->globalCount(), event->timestamp(), ownStore(event)}, event});
    // A stable sort leaves events that agree in all three keys in the order they came in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first.globalCount != b.first.globalCount) return a.first.globalCount < b.first.globalCount;
        if (a.first.timestamp != b.first.timestamp) return a.first.timestamp < b.first.timestamp;
        return a.first.store < b.first.store;
    });
    std::vector<MVNEventPtr> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, event] : keyed) sorted.push_back(std::move(event));
    return sorted;
}

// Events -------------------------------------------------------------------------------------------------------

namespace {
// Read when events and global identifiers are inserted. Being per thread, it leaves inserts made
// on other threads at the same time unaffected.
thread_local bool tInsertingCopies = false;
}

// The former value is remembered so that guards can nest: with two alive, the end of the inner one
// restores true, and only the end of the outer one restores false.
MVNInsertingCopies::MVNInsertingCopies() : previous_(tInsertingCopies) { tInsertingCopies = true; }
MVNInsertingCopies::~MVNInsertingCopies() { tInsertingCopies = previous_; }
bool MVNInsertingCopies::active() { return tInsertingCopies; }

// A new event gets a random identifier unless it already has one. While an MVNInsertingCopies
// guard is alive on this thread nothing is generated, and the inserting code has to supply the
// identifier itself.
void MVNStoreModificationEvent::awakeFromInsert() {
    if (MVNInsertingCopies::active()) return;
    if (!valueForKey("uniqueIdentifier").isString()) setPrimitiveValueForKey("uniqueIdentifier", foundation::uuidString());
}

// Fills in an identifier for an event that was stored without one. The copy guard plays no part
// here, since it concerns inserts.
void MVNStoreModificationEvent::awakeFromFetch() {
    if (!primitiveValueForKey("uniqueIdentifier").isString())
        setPrimitiveValueForKey("uniqueIdentifier", foundation::uuidString());
}

std::string MVNStoreModificationEvent::uniqueIdentifier() { return valueForKey("uniqueIdentifier").stringOr(""); }
void MVNStoreModificationEvent::setUniqueIdentifier(const std::string& identifier) {
    setValueForKey("uniqueIdentifier", identifier);
}
int16_t MVNStoreModificationEvent::type() { return static_cast<int16_t>(valueForKey("type").integerOr(0)); }
void MVNStoreModificationEvent::setType(int16_t type) { setValueForKey("type", type); }
// An unset count reads as -1, which keeps it apart from a real count of 0 and places the event
// before counted ones when sorted.
int64_t MVNStoreModificationEvent::globalCount() { return valueForKey("globalCount").integerOr(-1); }
void MVNStoreModificationEvent::setGlobalCount(int64_t count) { setValueForKey("globalCount", count); }
double MVNStoreModificationEvent::timestamp() { return valueForKey("timestamp").doubleOr(0); }
void MVNStoreModificationEvent::setTimestamp(double seconds) { setValueForKey("timestamp", seconds); }
// Nullopt means that no version is recorded; the setter stores a null value for it rather than an
// empty string.
std::optional<std::string> MVNStoreModificationEvent::modelVersion() { return stringOf(valueForKey("modelVersion")); }
void MVNStoreModificationEvent::setModelVersion(const std::optional<std::string>& version) {
    setValueForKey("modelVersion", version ? Value(*version) : Value());
}
MVNEventRevisionPtr MVNStoreModificationEvent::eventRevision() { return as<MVNEventRevision>(objectForKey("eventRevision")); }
std::vector<MVNEventRevisionPtr> MVNStoreModificationEvent::eventRevisionsOfOtherStores() {
    return allAs<MVNEventRevision>(objectsForKey("eventRevisionsOfOtherStores"));
}
std::vector<MVNObjectChangePtr> MVNStoreModificationEvent::objectChanges() {
    return allAs<MVNObjectChange>(objectsForKey("objectChanges"));
}

// Covers the other stores' records and leaves out the event's own revision, which revisionSet
// adds.
MVNRevisionSet MVNStoreModificationEvent::revisionSetOfOtherStoresAtCreation() {
    MVNRevisionSet set;
    for (const auto& record : eventRevisionsOfOtherStores()) set.addRevision(record->revision());
    return set;
}

// For an event of store A at revision 7 that lists B at 3, this gives A:7 and B:3, while the set
// of other stores holds just B:3. An event without its own revision gives the same set in both.
MVNRevisionSet MVNStoreModificationEvent::revisionSet() {
    MVNRevisionSet set = revisionSetOfOtherStoresAtCreation();
    if (auto own = eventRevision()) set.addRevision(own->revision());
    return set;
}

// Adds records and leaves those already attached in place, so a second call does not replace the
// first; setRevisionSet is the one that clears before it writes. Without a context nothing is
// stored.
void MVNStoreModificationEvent::setRevisionSetOfOtherStoresAtCreation(const MVNRevisionSet& set) {
    auto* context = managedObjectContext();
    if (!context) return;
    for (const auto& record : MVNEventRevision::makeEventRevisions(set, *context))
        addObjectForKey("eventRevisionsOfOtherStores", record);
}

// Splits the set into the event's own revision and those of the other stores, replacing the
// records it had. With A:7 and B:3 and the identifier A, the own record becomes A:7 and the other
// stores' list gets B:3. The set is changed during the call, as A is taken out so that it is not
// recorded as another store too, and put back at the end.
void MVNStoreModificationEvent::setRevisionSet(MVNRevisionSet& set, const std::string& persistentStoreIdentifier) {
    auto* context = managedObjectContext();
    if (!context) return;
    std::optional<MVNRevision> own;
    if (const MVNRevision* found = set.revisionForPersistentStoreIdentifier(persistentStoreIdentifier)) {
        // Copied before the removal, because the found pointer refers to an entry inside the set
        // and would not outlive it.
        own = *found;
        set.removeRevisionForPersistentStoreIdentifier(persistentStoreIdentifier);
    }
    // Must run before the new records are attached: it deletes whatever is linked at that moment
    // and would take the new ones along.
    deleteEventRevisions();
    // A store that is missing from the set still gets its own record, with -1 as the mark for no
    // revision.
    auto record = MVNEventRevision::makeEventRevision(persistentStoreIdentifier, own ? own->revisionNumber : -1, *context);
    if (record) record->setObjectForKey("storeModificationEvent", shared_from_this());
    for (const auto& other : MVNEventRevision::makeEventRevisions(set, *context))
        addObjectForKey("eventRevisionsOfOtherStores", other);
    if (own) set.addRevision(*own);
}

void MVNStoreModificationEvent::deleteEventRevisions() {
    auto* context = managedObjectContext();
    if (!context) return;
    if (auto own = eventRevision()) context->deleteObject(own);
    for (const auto& record : eventRevisionsOfOtherStores()) context->deleteObject(record);
    // Processes the deletions now instead of leaving them pending, so that setRevisionSet attaches
    // its new records after the old ones are dealt with.
    context->processPendingChanges();
}

// Builds "store AND (type OR type ...)", leaving out what is not given. An empty type list means
// no restriction by type, not that no type is allowed. With neither types nor a store the result
// is null, which callers must expect.
data::PredicatePtr MVNStoreModificationEvent::predicateForAllowedTypes(
    const std::vector<int16_t>& types, const std::optional<std::string>& persistentStoreIdentifier) {
    data::PredicatePtr storePart;
    if (persistentStoreIdentifier)
        storePart = predicate("eventRevision.persistentStoreIdentifier = %@", {Value(*persistentStoreIdentifier)});
    data::PredicatePtr typePart;
    std::vector<data::PredicatePtr> typePredicates;
    for (int16_t type : types) typePredicates.push_back(predicate("type = %@", {Value(type)}));
    if (typePredicates.size() == 1) typePart = typePredicates.front();
    else if (typePredicates.size() > 1) typePart = data::Predicate::orPredicate(typePredicates);
    if (storePart && typePart) return data::Predicate::andPredicate({storePart, typePart});
    return storePart ? storePart : typePart;
}

// The result is in no set order; pass it through MVNSortStoreModificationEvents where order
// matters. The prefetch loads each event's own revision along with it, since callers and the sort
// read it per event.
std::optional<std::vector<MVNEventPtr>> MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes(
    const std::vector<int16_t>& types, const std::optional<std::string>& persistentStoreIdentifier,
    data::Context& context) {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = predicateForAllowedTypes(types, persistentStoreIdentifier);
    request.relationshipKeyPathsForPrefetching = {"eventRevision"};
    foundation::Error error;
    auto events = fetchEvents(context, std::move(request), &error);
    if (!events) MVN_LOG_ERROR("Could not retrieve local events");
    return events;
}

// Null covers three cases: no such event, a failed fetch and more than one match. The last two are
// told apart from the first by the log.
MVNEventPtr MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(
    const std::string& uniqueIdentifier, data::Context& context) {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = predicate("uniqueIdentifier = %@", {Value(uniqueIdentifier)});
    return fetchSingleEvent(context, std::move(request));
}

// Narrows the search by global count and by the start of the store identifier, for callers that
// know just a part of it. A prefix "AB1" matches the stores "AB12" and "AB19" alike; if both have
// a matching event, the result is ambiguous and therefore null.
MVNEventPtr MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(
    const std::string& uniqueIdentifier, int64_t globalCount, const std::string& persistentStorePrefix,
    data::Context& context) {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = predicate(
        "uniqueIdentifier = %@ AND globalCount = %lld AND eventRevision.persistentStoreIdentifier BEGINSWITH %@",
        {Value(uniqueIdentifier), Value(globalCount), Value(persistentStorePrefix)});
    return fetchSingleEvent(context, std::move(request));
}

MVNEventPtr MVNStoreModificationEvent::fetchStoreModificationEventWithAllowedTypes(
    const std::vector<int16_t>& types, const std::optional<std::string>& persistentStoreIdentifier,
    int64_t revisionNumber, data::Context& context) {
    // Returns before a fetch is made. Records without a known revision hold -1, so a negative
    // number must not be searched for: it could match them as if it were a revision.
    if (!persistentStoreIdentifier || revisionNumber < 0) return nullptr;
    data::FetchRequest request("MVNStoreModificationEvent");
    auto revisionPart = predicate("eventRevision.revisionNumber = %lld", {Value(revisionNumber)});
    auto allowed = predicateForAllowedTypes(types, persistentStoreIdentifier);
    request.predicate = allowed ? data::Predicate::andPredicate({allowed, revisionPart}) : revisionPart;
    return fetchSingleEvent(context, std::move(request));
}

// Names the two types it accepts, whereas the range fetch that follows rules out two types. A new
// event type would be found by that one and not by this one until it is added here.
MVNEventPtr MVNStoreModificationEvent::fetchNonBaselineEventForPersistentStoreIdentifier(
    const std::string& persistentStoreIdentifier, int64_t revisionNumber, data::Context& context) {
    return fetchStoreModificationEventWithAllowedTypes({MVNStoreModificationEventTypeMerge, MVNStoreModificationEventTypeSave},
                                                       persistentStoreIdentifier, revisionNumber, context);
}

// The lower bound is exclusive: since 5 gives revisions 6, 7 and so on, and since -1 gives all
// from 0 while leaving out records marked -1. The events are not sorted.
std::optional<std::vector<MVNEventPtr>> MVNStoreModificationEvent::fetchNonBaselineEventsForPersistentStoreIdentifier(
    const std::string& persistentStoreIdentifier, int64_t sinceRevisionNumber, data::Context& context) {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = predicate(
        "eventRevision.persistentStoreIdentifier = %@ && eventRevision.revisionNumber > %lld && type != %d && "
        "type != %d",
        {Value(persistentStoreIdentifier), Value(sinceRevisionNumber), Value(int(MVNStoreModificationEventTypeBaseline)),
         Value(int(MVNStoreModificationEventTypeIncomplete))});
    foundation::Error error;
    auto events = fetchEvents(context, std::move(request), &error);
    if (!events) MVN_LOG_ERROR("Could not fetch store mod events: " + error.localizedDescription());
    return events;
}

// The most recent baseline is the last one in the common sort order: highest global count, then
// latest time, then greatest store identifier. The store as tie-breaker makes the choice
// independent of the order in which the fetch returns them. Null means either no baseline or a
// failed fetch, which is logged.
MVNEventPtr MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(data::Context& context) {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = predicate("type = %d", {Value(int(MVNStoreModificationEventTypeBaseline))});
    foundation::Error error;
    auto events = fetchEvents(context, std::move(request), &error);
    if (!events) {
        MVN_LOG_ERROR("Could not fetch baselines: " + error.localizedDescription());
        return nullptr;
    }
    if (events->empty()) return nullptr;
    return MVNSortStoreModificationEvents(std::move(*events)).back();
}

// The upper bound is inclusive: up to 10 includes an event with count 10, and also events whose
// count is negative. The result is sorted oldest first; nullopt means the fetch failed, an empty
// list that nothing matched.
std::optional<std::vector<MVNEventPtr>> MVNStoreModificationEvent::fetchNonBaselineEventsUpToGlobalCount(
    int64_t globalCount, data::Context& context) {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = predicate("type != %d AND type != %d AND globalCount <= %lld",
                                  {Value(int(MVNStoreModificationEventTypeBaseline)),
                                   Value(int(MVNStoreModificationEventTypeIncomplete)), Value(globalCount)});
    foundation::Error error;
    auto events = fetchEvents(context, std::move(request), &error);
    if (!events) {
        MVN_LOG_ERROR("Could not fetch events: " + error.localizedDescription());
        return std::nullopt;
    }
    return MVNSortStoreModificationEvents(std::move(*events));
}

// The same selection and order as the fetch up to a global count, without the bound.
std::optional<std::vector<MVNEventPtr>> MVNStoreModificationEvent::fetchNonBaselineEvents(data::Context& context) {
    data::FetchRequest request("MVNStoreModificationEvent");
    request.predicate = predicate("type != %d AND type != %d", {Value(int(MVNStoreModificationEventTypeBaseline)),
                                                                Value(int(MVNStoreModificationEventTypeIncomplete))});
    // The sort reads every event's own revision: one fetch fills them all.
    request.relationshipKeyPathsForPrefetching = {"eventRevision"};
    foundation::Error error;
    auto events = fetchEvents(context, std::move(request), &error);
    if (!events) {
        MVN_LOG_ERROR("Could not fetch events: " + error.localizedDescription());
        return std::nullopt;
    }
    return MVNSortStoreModificationEvents(std::move(*events));
}

// Run for its effect on the context: the fetched list is thrown away, and what counts is that the
// changes, their identifiers and the revisions are loaded together rather than one relationship at
// a time. The context is taken from the last event, so the events must all belong to the same one.
void MVNStoreModificationEvent::prefetchRelatedObjectsForStoreModificationEvents(const std::vector<MVNEventPtr>& events) {
    if (events.empty() || !events.back()->managedObjectContext()) return;
    data::FetchRequest request("MVNStoreModificationEvent");
    std::vector<data::ObjectPtr> objects(events.begin(), events.end());
    request.predicate = predicate("SELF IN %@", {data::PredicateArgument(objects)});
    request.relationshipKeyPathsForPrefetching = {"objectChanges", "objectChanges.globalIdentifier", "eventRevision",
                                                  "eventRevisionsOfOtherStores"};
    // The caller gets no result from this fetch, so its failure is dropped without a log entry.
    foundation::Error ignored;
    events.back()->managedObjectContext()->executeFetchRequest(request, &ignored);
}

// Revisions ----------------------------------------------------------------------------------------------------

std::optional<std::string> MVNEventRevision::persistentStoreIdentifier() {
    return stringOf(valueForKey("persistentStoreIdentifier"));
}
// The default of -1 is the same mark that setRevisionSet stores when an event's own store has no
// revision.
int64_t MVNEventRevision::revisionNumber() { return valueForKey("revisionNumber").integerOr(-1); }
MVNEventPtr MVNEventRevision::storeModificationEvent() {
    return as<MVNStoreModificationEvent>(objectForKey("storeModificationEvent"));
}
MVNEventPtr MVNEventRevision::storeModificationEventForOtherStores() {
    return as<MVNStoreModificationEvent>(objectForKey("storeModificationEventForOtherStores"));
}

// A record belongs to an event either as its own revision or as one of its other stores'
// revisions, so both links are tried. The global count is that of the event holding the record: if
// an event with count 12 lists store B at 3, the result is B, 3, 12, whatever count B's own event
// had. A record linked to no event gets -1.
MVNRevision MVNEventRevision::revision() {
    auto holder = storeModificationEvent();
    if (!holder) holder = storeModificationEventForOtherStores();
    return MVNRevision(persistentStoreIdentifier(), revisionNumber(), holder ? holder->globalCount() : -1);
}

// The new record is not linked to an event yet; the caller attaches it, as the own revision or as
// another store's. Null means the insert gave no record.
MVNEventRevisionPtr MVNEventRevision::makeEventRevision(const std::optional<std::string>& persistentStoreIdentifier,
                                                        int64_t revisionNumber, data::Context& context) {
    auto record = context.insert<MVNEventRevision>("MVNEventRevision");
    if (!record) return nullptr;
    record->setValueForKey("persistentStoreIdentifier",
                           persistentStoreIdentifier ? Value(*persistentStoreIdentifier) : Value());
    record->setValueForKey("revisionNumber", revisionNumber);
    return record;
}

// Only store and revision number are stored. The global counts in the set are not, since
// revision() reads the count from the event that holds the record. Inserts that give no record are
// skipped, so the list can be shorter than the set.
std::vector<MVNEventRevisionPtr> MVNEventRevision::makeEventRevisions(const MVNRevisionSet& set, data::Context& context) {
    std::vector<MVNEventRevisionPtr> records;
    for (const auto& revision : set.revisions())
        if (auto record = makeEventRevision(revision.persistentStoreIdentifier, revision.revisionNumber, context))
            records.push_back(std::move(record));
    return records;
}

// Collects stores from own revisions and other stores' revisions alike, so a store known only
// through another's event is included. Fetching the one column as values avoids loading whole
// objects, and the set folds repeated stores into one.
std::optional<std::set<std::string>> MVNEventRevision::fetchPersistentStoreIdentifiers(data::Context& context) {
    data::FetchRequest request("MVNEventRevision");
    request.propertiesToFetch = {{"persistentStoreIdentifier", "", "persistentStoreIdentifier"}};
    foundation::Error error;
    std::set<std::string> identifiers;
    bool ok = context.executeValuesFetch(
        request,
        [&](const std::vector<Value>& row) {
            // front() is the single column requested above; rows without an identifier are passed
            // over.
            if (const auto* text = row.front().asString()) identifiers.insert(*text);
            return true;
        },
        &error);
    if (!ok) {
        MVN_LOG_ERROR("Error in fetching: " + error.localizedDescription());
        return std::nullopt;
    }
    return identifiers;
}

// Object changes -----------------------------------------------------------------------------------------------

int16_t MVNObjectChange::type() { return static_cast<int16_t>(valueForKey("type").integerOr(0)); }
void MVNObjectChange::setType(int16_t type) { setValueForKey("type", type); }
std::optional<std::string> MVNObjectChange::nameOfEntity() { return stringOf(valueForKey("nameOfEntity")); }
void MVNObjectChange::setNameOfEntity(const std::string& name) { setValueForKey("nameOfEntity", name); }
MVNGlobalIdentifierPtr MVNObjectChange::globalIdentifier() {
    return as<MVNGlobalIdentifier>(objectForKey("globalIdentifier"));
}
void MVNObjectChange::setGlobalIdentifier(const MVNGlobalIdentifierPtr& identifier) {
    setObjectForKey("globalIdentifier", identifier);
}
MVNEventPtr MVNObjectChange::storeModificationEvent() {
    return as<MVNStoreModificationEvent>(objectForKey("storeModificationEvent"));
}
void MVNObjectChange::setStoreModificationEvent(const MVNEventPtr& event) { setObjectForKey("storeModificationEvent", event); }
std::vector<MVNDataFilePtr> MVNObjectChange::dataFiles() { return allAs<MVNDataFile>(objectsForKey("dataFiles")); }

Value MVNObjectChange::propertyChangeValuesArchive() { return valueForKey("propertyChangeValues"); }
// Replaces the stored archive alone. The decoded values stay as they were, but decodedFrom_ then
// no longer matches, so the next read decodes again and willSave does not write the outdated
// values over the new archive.
void MVNObjectChange::setPropertyChangeValuesArchive(Value archive) {
    setValueForKey("propertyChangeValues", std::move(archive));
}

// Decodes the archive once and reuses the result for as long as the stored archive equals the one
// it came from. The returned pointers are shared with the cache, so a caller can change values in
// place; handedOut_ records this, and willSave then archives them again.
std::optional<std::vector<MVNPropertyChangeValuePtr>> MVNObjectChange::propertyChangeValues(foundation::Error* error) {
    Value archive = propertyChangeValuesArchive();
    if (decoded_ && archive == decodedFrom_) {
        handedOut_ = true;
        return decoded_;
    }
    auto values = valuesOfArchive(archive, error, [](const foundation::Bytes& bytes, foundation::Error* decodeError) {
        return MVNPropertyChangeValue::valuesFromArchivedData(bytes, decodeError);
    });
    if (!values) {
        // Drops the old values too, so that willSave cannot store them over an archive they did
        // not come from.
        decoded_.reset();
        return std::nullopt;
    }
    decoded_ = std::move(*values);
    decodedFrom_ = std::move(archive);
    handedOut_ = true;
    return decoded_;
}

// A null archive is an empty list and not an error, because a delete carries no values. A value
// that is not binary data fails without reaching the decoder. The caller's error is written on
// failure alone, and may be null.
std::optional<std::vector<MVNPropertyChangeValuePtr>> MVNObjectChange::valuesOfArchive(const foundation::Value& archive,
                                                                                      foundation::Error* error,
                                                                                      const ArchiveDecoder& decode) {
    if (archive.isNull()) return std::vector<MVNPropertyChangeValuePtr>();
    const auto* bytes = archive.asData();
    foundation::Error decodeError;
    auto values = bytes ? decode(*bytes, &decodeError) : std::nullopt;
    if (!values) {
        if (!bytes) decodeError = MVNError(MVNErrorCodeGeneric, "property change values that are not an archive");
        MVN_LOG_ERROR("Unreadable property change values: " + decodeError.localizedDescription());
        if (error) *error = decodeError;
    }
    return values;
}

// Without decoded values there is nothing newer than the archive, which is then left as it is.
void MVNObjectChange::encodeValues() {
    if (!decoded_) return;
    foundation::Error error;
    auto bytes = MVNPropertyChangeValue::archivedData(*decoded_, &error);
    storeArchive(std::move(bytes), error);
}

// Takes the outcome of an encoding and brings the archive, decodedFrom_ and handedOut_ into line
// with it. No bytes means that the encoding failed, and the error is used for the log in that
// case.
void MVNObjectChange::storeArchive(std::optional<foundation::Bytes> bytes, const foundation::Error& error) {
    if (!bytes) {
        // Left unset: the change does not validate and its save fails.
        MVN_LOG_ERROR("Could not archive property change values: " + error.localizedDescription());
        if (!propertyChangeValuesArchive().isNull()) setPropertyChangeValuesArchive(Value());
        // Set to null together with the archive, so the two still match and a later read returns
        // the decoded values instead of an empty list.
        decodedFrom_ = Value();
        return;
    }
    Value archive(std::move(*bytes));
    // Written only if the bytes differ, so that encoding unchanged values does not modify the
    // change.
    if (archive != propertyChangeValuesArchive()) setPropertyChangeValuesArchive(archive);
    decodedFrom_ = std::move(archive);
    // The archive now holds exactly the decoded values. Code that wants to alter them later must
    // get them from propertyChangeValues again, which sets the flag; changes made through pointers
    // kept from before are not noticed at save.
    handedOut_ = false;
}

void MVNObjectChange::setPropertyChangeValues(std::vector<MVNPropertyChangeValuePtr> values) {
    setPropertyChangeValues(std::move(values), {});
}

void MVNObjectChange::setPropertyChangeValues(std::vector<MVNPropertyChangeValuePtr> values,
                                              const std::vector<std::string>& oldDataFiles) {
    // Assigned first, because both the encoding and the data-file update work from the decoded
    // values.
    decoded_ = std::move(values);
    encodeValues();
    updateDataFiles(oldDataFiles);
}

// For callers that have already encoded the values. The archive must come from these same values:
// it is stored unchecked, and later reads return the values given here without decoding it.
void MVNObjectChange::setPropertyChangeValues(std::vector<MVNPropertyChangeValuePtr> values,
                                              std::optional<foundation::Bytes> archive,
                                              const std::vector<std::string>& oldDataFiles) {
    decoded_ = std::move(values);
    // A failed archive is made again here, for its error.
    if (archive) storeArchive(std::move(archive), foundation::Error());
    else encodeValues();
    updateDataFiles(oldDataFiles);
}

// Catches values that were edited in place after being read. An archive that was set directly
// since the last decoding differs from decodedFrom_ and takes precedence over the decoded values.
void MVNObjectChange::willSave() {
    // A deleted change's values are never stored: archiving them again is wasted.
    if (isDeleted()) return;
    // Values changed in place (a merge of to-many values) are stored with the change. The empty list read from
    // a change without values (a delete) is no change: reading must not rewrite the event.
    if (!decoded_ || propertyChangeValuesArchive() != decodedFrom_) return;
    if (decodedFrom_.isNull() && decoded_->empty()) return;
    // Values archived and not handed out since are what the archive holds: no second archive of them.
    if (!handedOut_) return;
    // After a mere read this encodes once more, but storeArchive leaves the change untouched if
    // the bytes come out the same.
    encodeValues();
}

// Brings the data-file records in line with the filenames in the values. If the values name a and
// b while the records hold b and c, a is inserted, b stays and c is deleted. Names passed in as
// old count as already recorded, so they get no new record and are deleted if the values no longer
// name them.
void MVNObjectChange::updateDataFiles(const std::vector<std::string>& oldNames) {
    auto* context = managedObjectContext();
    if (!context) return;
    std::set<std::string> named;
    if (decoded_)
        for (const auto& value : *decoded_)
            if (value && value->filename) named.insert(*value->filename);
    auto records = dataFiles();
    if (records.empty() && named.empty()) return;
    std::set<std::string> existing(oldNames.begin(), oldNames.end());
    for (const auto& record : records)
        if (auto name = record->filename()) existing.insert(*name);
    for (const auto& name : named) {
        if (existing.count(name)) continue;
        auto record = context->insert<MVNDataFile>("MVNDataFile");
        if (!record) continue;
        record->setFilename(name);
        record->setObjectChange(std::dynamic_pointer_cast<MVNObjectChange>(shared_from_this()));
    }
    for (const auto& name : existing) {
        if (named.count(name)) continue;
        data::FetchRequest request("MVNDataFile");
        // The comparison ignores case and diacritics and is not limited to this change: records of
        // other changes with that filename are deleted as well.
        request.predicate = predicate("filename ==[cd] %@", {Value(name)});
        foundation::Error error;
        auto found = context->executeFetchRequest(request, &error);
        // A failed lookup leaves that name's records in place and goes on with the next name.
        if (!error.domain.empty()) continue;
        for (const auto& record : found) context->deleteObject(record);
    }
}

// This change has priority: with name "A" here and name "B" plus age 3 in the other, the result is
// name "A" and age 3. To-many values present in both are merged, and photo name and data are kept
// as a pair. Values taken over are shared with the other change, not copied. If either side cannot
// be decoded, nothing is changed.
void MVNObjectChange::mergeValuesFromSubordinateObjectChange(MVNObjectChange& other) {
    auto own = propertyChangeValues();
    auto theirs = other.propertyChangeValues();
    if (!own || !theirs) return;
    std::map<std::string, MVNPropertyChangeValuePtr> byName;
    for (const auto& value : *own) byName[value->propertyName] = value;
    // A photo's data is the file of the photo name its change saw. A change that did not set the name carries
    // the photo its device had then, which a concurrent change may have replaced: the data goes with the photo
    // name the merge keeps, so that a name never travels with another photo's file (the receiver would refuse
    // it, and the name's own file, no longer recorded, would be removed from the cloud).
    const auto namesPhoto = [](const std::vector<MVNPropertyChangeValuePtr>& values) {
        return std::any_of(values.begin(), values.end(),
                           [](const auto& value) { return value->propertyName == kMVNPhotoNameAttributeName; });
    };
    const bool ownNamesPhoto = byName.count(kMVNPhotoNameAttributeName) > 0;
    // Three cases follow. If this change names the photo, the other's data is skipped, even when
    // there is none here. If just the other names it, its name and data replace the data here. If
    // neither does, data is treated like an ordinary property and the one here wins.
    const bool photoFromTheirs = !ownNamesPhoto && namesPhoto(*theirs);
    std::vector<MVNPropertyChangeValuePtr> toAdd;
    bool mergedInPlace = false;
    bool photoReplaced = false;
    // Taking the data out of the map makes the loop treat the other's data as missing here and add
    // it. If there was none to take out, the ordinary path for added values is enough and the flag
    // stays false.
    if (photoFromTheirs && byName.erase(kMVNPhotoDataPropertyName)) photoReplaced = true;
    for (const auto& value : *theirs) {
        if (value->propertyName == kMVNPhotoDataPropertyName && ownNamesPhoto) continue;
        // A property set on both sides falls through both branches unless it is to-many, which is
        // how the value here wins.
        auto it = byName.find(value->propertyName);
        if (it == byName.end()) {
            toAdd.push_back(value);
        } else if (value->type == MVNPropertyChangeValue::ToMany || value->type == MVNPropertyChangeValue::OrderedToMany) {
            it->second->mergeToManyRelationshipFromSubordinatePropertyChangeValue(*value);
            mergedInPlace = true;
        }
    }
    if (photoReplaced) {
        std::vector<MVNPropertyChangeValuePtr> merged;
        // The list still contains the old photo data, as it was removed from the map alone, so it
        // is filtered out here. It goes even when the other change brings a photo name without
        // data.
        for (const auto& value : *own)
            if (value->propertyName != kMVNPhotoDataPropertyName) merged.push_back(value);
        merged.insert(merged.end(), toAdd.begin(), toAdd.end());
        setPropertyChangeValues(std::move(merged));
        return;
    }
    if (toAdd.empty()) {
        // The values changed in place; the archive is written again (which marks the change for its save), the
        // data-file records are not revisited.
        if (mergedInPlace) encodeValues();
        return;
    }
    std::vector<MVNPropertyChangeValuePtr> merged = *own;
    merged.insert(merged.end(), toAdd.begin(), toAdd.end());
    // Goes through the setter rather than the encoder because added values can name files, which
    // need data-file records.
    setPropertyChangeValues(std::move(merged));
}

// Tests for null and not for readable contents. Together with storeArchive, which leaves the
// archive null after a failed encoding, this stops an insert or update from being saved without
// its values.
bool MVNObjectChange::validatePropertyChangeValues(const Value& proposed, foundation::Error* error) {
    if (type() == MVNObjectChangeTypeDelete || !proposed.isNull()) return true;
    if (error) *error = MVNError(MVNErrorCodeGeneric, "An insert or update change holds no property change values");
    return false;
}

bool MVNObjectChange::validateForInsert(foundation::Error* error) {
    return data::ManagedObject::validateForInsert(error) &&
           validatePropertyChangeValues(valueForKey("propertyChangeValues"), error);
}

// Updates need the check as well: a failed encoding can reset an archive that was stored before to
// null.
bool MVNObjectChange::validateForUpdate(foundation::Error* error) {
    return data::ManagedObject::validateForUpdate(error) &&
           validatePropertyChangeValues(valueForKey("propertyChangeValues"), error);
}

// Global identifiers -------------------------------------------------------------------------------------------

void MVNGlobalIdentifier::awakeFromInsert() {
    // As with events: while copies are being inserted on this thread no identifier is generated,
    // and the inserting code supplies it.
    if (MVNInsertingCopies::active()) return;
    if (!valueForKey("globalIdentifier").isString()) setPrimitiveValueForKey("globalIdentifier", foundation::uuidString());
}

std::optional<std::string> MVNGlobalIdentifier::globalIdentifier() { return stringOf(valueForKey("globalIdentifier")); }
void MVNGlobalIdentifier::setGlobalIdentifier(const std::string& identifier) {
    setValueForKey("globalIdentifier", identifier);
}
std::optional<std::string> MVNGlobalIdentifier::nameOfEntity() { return stringOf(valueForKey("nameOfEntity")); }
void MVNGlobalIdentifier::setNameOfEntity(const std::string& name) { setValueForKey("nameOfEntity", name); }
// Holds the URI form of an object ID, which is what the lookup by object IDs compares against.
std::optional<std::string> MVNGlobalIdentifier::storeURI() { return stringOf(valueForKey("storeURI")); }
void MVNGlobalIdentifier::setStoreURI(const std::optional<std::string>& uri) {
    setValueForKey("storeURI", uri ? Value(*uri) : Value());
}
std::vector<MVNObjectChangePtr> MVNGlobalIdentifier::objectChanges() {
    return allAs<MVNObjectChange>(objectsForKey("objectChanges"));
}

namespace {

// Shared by the identifier fetches. It judges failure by the error's domain and logs it, so
// callers just pass the nullopt on.
std::optional<std::vector<MVNGlobalIdentifierPtr>> fetchIdentifiers(data::Context& context, data::PredicatePtr filter) {
    data::FetchRequest request("MVNGlobalIdentifier");
    request.predicate = std::move(filter);
    foundation::Error error;
    auto objects = context.executeFetchRequest(request, &error);
    if (!error.domain.empty()) {
        MVN_LOG_ERROR("Fetch for global ids failed: " + error.localizedDescription());
        return std::nullopt;
    }
    return allAs<MVNGlobalIdentifier>(objects);
}

}  // namespace

// The result runs parallel to objectIDs, with null where there is no record: for the IDs x, y, z
// and records for z and x it is x's record, null, z's record. Callers can thus pair the lists by
// index, but must check each entry.
std::optional<std::vector<MVNGlobalIdentifierPtr>> MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs(
    const std::vector<data::ObjectID>& objectIDs, data::Context& context) {
    if (objectIDs.empty()) return std::vector<MVNGlobalIdentifierPtr>{};
    std::vector<Value> uris;
    uris.reserve(objectIDs.size());
    for (const auto& id : objectIDs) uris.emplace_back(id.URIRepresentation());
    auto found = fetchIdentifiers(context, predicate("storeURI IN %@", {Value(foundation::Array(uris))}));
    if (!found) return std::nullopt;
    // The fetch promises neither the order of the request nor an entry per ID, so the records are
    // looked up by URI.
    std::unordered_map<std::string, MVNGlobalIdentifierPtr> byURI;
    for (const auto& record : *found)
        if (auto uri = record->storeURI()) byURI[*uri] = record;  // the later one wins
    std::vector<MVNGlobalIdentifierPtr> aligned;
    aligned.reserve(objectIDs.size());
    for (const auto& uri : uris) {
        auto it = byURI.find(*uri.asString());
        aligned.push_back(it == byURI.end() ? nullptr : it->second);
    }
    return aligned;
}

// The result runs parallel to identifiers, with null for those not found. The query matches on the
// identifier alone; the entity name is compared afterwards, since records of two entities may
// carry the same identifier string, and "42" of one must not be returned for "42" of the other.
std::optional<std::vector<MVNGlobalIdentifierPtr>> MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings(
    const std::vector<std::string>& identifiers, const std::vector<std::string>& entityNames, data::Context& context) {
    std::vector<Value> strings(identifiers.begin(), identifiers.end());
    auto found = fetchIdentifiers(context, predicate("globalIdentifier IN %@", {Value(foundation::Array(strings))}));
    if (!found) return std::nullopt;
    std::map<std::pair<std::string, std::string>, MVNGlobalIdentifierPtr> byKey;
    for (const auto& record : *found)
        byKey[{record->globalIdentifier().value_or(""), record->nameOfEntity().value_or("")}] = record;
    std::vector<MVNGlobalIdentifierPtr> aligned;
    aligned.reserve(identifiers.size());
    for (size_t i = 0; i < identifiers.size(); ++i) {
        // If entityNames is shorter than identifiers, the rest are looked up with an empty name,
        // which finds just the records without an entity name.
        auto it = byKey.find({identifiers[i], i < entityNames.size() ? entityNames[i] : std::string()});
        aligned.push_back(it == byKey.end() ? nullptr : it->second);
    }
    return aligned;
}

// Finds identifiers that no object change refers to any longer, or has referred to yet.
std::optional<std::vector<MVNGlobalIdentifierPtr>> MVNGlobalIdentifier::fetchUnreferencedGlobalIdentifiers(
    data::Context& context) {
    return fetchIdentifiers(context, predicate("objectChanges.@count == 0"));
}

// Data files ---------------------------------------------------------------------------------------------------

std::optional<std::string> MVNDataFile::filename() { return stringOf(valueForKey("filename")); }
void MVNDataFile::setFilename(const std::string& name) { setValueForKey("filename", name); }
MVNObjectChangePtr MVNDataFile::objectChange() { return as<MVNObjectChange>(objectForKey("objectChange")); }
void MVNDataFile::setObjectChange(const MVNObjectChangePtr& change) { setObjectForKey("objectChange", change); }

// Leaves out records that are not attached to an object change, and lists a filename shared by
// several changes once. A failed fetch gives an empty set, the same as when no files are recorded;
// the log alone tells the two apart.
std::set<std::string> MVNDataFile::allFilenames(data::Context& context) {
    data::FetchRequest request("MVNDataFile");
    request.predicate = predicate("objectChange != NIL");
    foundation::Error error;
    auto objects = context.executeFetchRequest(request, &error);
    std::set<std::string> names;
    if (!error.domain.empty()) {
        MVN_LOG_ERROR("Could not fetch data files: " + error.localizedDescription());
        return names;
    }
    for (const auto& record : allAs<MVNDataFile>(objects))
        if (auto name = record->filename()) names.insert(*name);
    return names;
}
