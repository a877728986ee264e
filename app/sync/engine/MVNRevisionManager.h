#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNRevision.h"
#include "platform/data/Model.h"
#include "platform/foundation/Error.h"

using MVNEntityHashes = std::map<std::string, foundation::Bytes>;

// The model version text every event records: entity name to version hash as an XML property list.
std::optional<std::string> MVNEntityHashesPropertyList(const data::Model& model);
std::optional<MVNEntityHashes> MVNEntityHashesByNameFromPropertyList(const std::string& text);

// Answers every question about the history held in one event store; short-lived, holding nothing but its
// references. The questions that fetch run on the event context's queue and may be asked from any thread.
class MVNRevisionManager {
public:
    explicit MVNRevisionManager(std::shared_ptr<MVNEventStore> eventStore);
    MVNRevisionManager(std::shared_ptr<MVNEventStore> eventStore, std::shared_ptr<data::Context> context);

    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    const std::shared_ptr<data::Context>& eventManagedObjectContext() const { return context_; }
    // The app's model: a model file or a versions directory; none: model versions are not compared.
    std::optional<std::string> managedObjectModelURL;

    static std::vector<MVNEventPtr> sortStoreModificationEvents(std::vector<MVNEventPtr> events);

    std::vector<MVNEventPtr> fetchUncommittedStoreModificationEvents(foundation::Error* error = nullptr);
    std::vector<MVNEventPtr> fetchStoreModificationEventsConcurrentWithEvents(const std::vector<MVNEventPtr>& events,
                                                                              foundation::Error* error = nullptr);
    std::optional<std::vector<MVNEventPtr>> recursivelyFetchStoreModificationEventsConcurrentWithEvents(
        const std::vector<MVNEventPtr>& events, foundation::Error* error = nullptr);

    // Stop at the first failing check with its code (201 dependencies, 200 continuity, 204 model versions).
    bool checkIntegrationPrequisitesForEvents(const std::vector<MVNEventPtr>& events, foundation::Error* error);
    bool checkRebasingPrerequisitesForEvents(const std::vector<MVNEventPtr>& events, foundation::Error* error);
    bool checkAllDataFilesExistForStoreModificationEvents(const std::vector<MVNEventPtr>& events);
    bool checkAllDependenciesExistForStoreModificationEvents(const std::vector<MVNEventPtr>& events);
    bool checkContinuityOfStoreModificationEvents(const std::vector<MVNEventPtr>& events);
    bool checkModelVersionsOfStoreModificationEvents(const std::vector<MVNEventPtr>& events);
    // Every version at the location (a directory's model files, "Mapping ..." files skipped); raises
    // MVNException "Could not find model file" when nothing is there.
    std::vector<MVNEntityHashes> entityHashesByNameForAllVersionsInModelAtURL(const std::string& path);
    bool checkThatLocalPersistentStoreHasNotBeenAbandoned(foundation::Error* error = nullptr);

    // Per store, the first revision that waits, as the last uncommitted fetch found it: a store whose events
    // do not begin right after its reference revision (or go on with a gap) waits from the first missing
    // one, and an event that depends on a waiting or missing revision waits with the rest of its store.
    using WaitingRevisions = std::map<std::string, int64_t>;
    const WaitingRevisions& waitingRevisions() const { return waiting_; }
    // Without the events of the waiting revisions.
    std::vector<MVNEventPtr> eventsWithoutWaiting(const std::vector<MVNEventPtr>& events) const;
    // The events that may be integrated after `reference` (a store it lacks from `baseline`'s revision, or from
    // none); what waits is noted in waitingRevisions(). Run on the event context's queue.
    std::vector<MVNEventPtr> withholdWaitingStores(const std::vector<MVNEventPtr>& events, const MVNRevisionSet& reference,
                                                   const MVNEventPtr& baseline);
    // What waits with the most recent baseline as the reference: the stores whose events past it do not go on
    // from it, by the rule above. Also noted in waitingRevisions().
    WaitingRevisions fetchRevisionsWaitingPastBaseline();
    // A merge's revision set goes no further in a waiting store than what it integrated; on the event queue.
    void capAtWaitingRevisions(MVNRevisionSet& set, const WaitingRevisions& waiting) const;

    int64_t maximumGlobalCount();
    MVNRevisionSet revisionSetOfMostRecentEvents();
    MVNRevisionSet revisionSetForLastMergeOrBaseline();
    std::set<std::string> allPersistentStoreIdentifiers();

private:
    using OtherStoreRevisions =
        std::unordered_map<const data::ManagedObject*, std::vector<std::pair<std::string, int64_t>>>;
    OtherStoreRevisions otherStoreRevisionsOfEvents(const std::vector<MVNEventPtr>& events);
    std::vector<MVNEventPtr> eventsSince(const MVNRevisionSet& reference, const MVNEventPtr& baseline);
    MVNEventPtr lastMergeEvent();

    std::shared_ptr<MVNEventStore> eventStore_;
    std::shared_ptr<data::Context> context_;
    WaitingRevisions waiting_;
};
