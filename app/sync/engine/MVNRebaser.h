#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/foundation/Error.h"

// Keeps the event store small: folds older save and merge events into the baseline, decides from a few counts
// whether that is worth doing now, and drops the events the baseline already covers.
class MVNRebaser : public std::enable_shared_from_this<MVNRebaser> {
public:
    using Completion = std::function<void(std::optional<foundation::Error>)>;

    static constexpr uint64_t kEventLimit = 50;
    static constexpr uint64_t kObjectChangeFloor = 500;
    static constexpr float kCompactionThreshold = 0.5f;
    static constexpr double kUpdateWeight = 0.2;
    // What a count that could not be fetched reads as: above every threshold.
    static constexpr uint64_t kFailedCount = static_cast<uint64_t>(INT64_MAX);

    static std::shared_ptr<MVNRebaser> make(std::shared_ptr<MVNEventStore> eventStore);

    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    std::shared_ptr<MVNPersistentStoreMervion> mervion() const { return mervion_.lock(); }
    void setMervion(const std::shared_ptr<MVNPersistentStoreMervion>& mervion) { mervion_ = mervion; }

    // Completions run on the event store's main queue.
    void deleteEventsPreceedingBaselineWithCompletion(Completion completion);
    void shouldRebaseWithCompletion(std::function<void(bool)> completion);
    void estimateEventStoreCompactionFollowingRebaseWithCompletion(std::function<void(float)> completion);
    void rebaseWithCompletion(Completion completion);

    // The decision from its figures; `compaction` as the estimate gives it.
    static bool shouldRebase(bool hasBaseline, bool baselineCoversAllStores, uint64_t events, uint64_t objectChanges,
                             float compaction);
    // The estimate from its counts; 0 when any of them failed.
    static float estimatedCompaction(uint64_t baseline, uint64_t inserts, uint64_t updates, uint64_t deletes);

    int64_t globalCountForNewBaseline();
    // On the event context's queue.
    void mergeOrderedEvents(const std::vector<MVNEventPtr>& events, const MVNEventPtr& baseline);
    using ObjectChangesByGlobalId = std::map<std::string, MVNObjectChangePtr>;
    void mergeChange(const MVNObjectChangePtr& change, const MVNObjectChangePtr& subordinateChange,
                     const MVNEventPtr& baseline, ObjectChangesByGlobalId& objectChangesByGlobalId);
    // The key under which changes of one object meet: its entity and global identifier string (the record
    // itself when it has no string).
    static std::optional<std::string> globalIdKey(const MVNObjectChangePtr& change);

    uint64_t countOfStoreModificationEvents();
    uint64_t countOfAllObjectChanges();
    uint64_t countOfNonBaselineObjectChangesOfType(int16_t type);
    uint64_t countOfBaseline();

private:
    MVNRebaser() = default;
    uint64_t count(const std::string& entity, const std::string& format, const std::vector<int64_t>& arguments,
                   const char* failure);
    void complete(const Completion& completion, std::optional<foundation::Error> error);

    std::shared_ptr<MVNEventStore> eventStore_;
    std::weak_ptr<MVNPersistentStoreMervion> mervion_;
};
