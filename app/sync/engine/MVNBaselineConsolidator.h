#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Error.h"

// Reduces the baselines of an event store to one: the superseded ones go, and baselines made concurrently on
// different devices are merged into the most recent of them.
class MVNBaselineConsolidator : public std::enable_shared_from_this<MVNBaselineConsolidator> {
public:
    using Completion = std::function<void(std::optional<foundation::Error>)>;

    static std::shared_ptr<MVNBaselineConsolidator> make(std::shared_ptr<MVNEventStore> eventStore);

    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    std::shared_ptr<MVNPersistentStoreMervion> mervion() const { return mervion_.lock(); }
    void setMervion(const std::shared_ptr<MVNPersistentStoreMervion>& mervion) { mervion_ = mervion; }

    static data::FetchRequest baselineFetchRequest();
    static std::vector<data::SortDescriptor> decreasingRecencySortDescriptors();

    // The completion runs on the event store's main queue.
    void consolidateBaselineWithCompletion(Completion completion);
    void failWithCompletion(const Completion& completion, const foundation::Error& error);

    // On the event context's queue.
    std::optional<std::vector<MVNEventPtr>> baselinesDecreasingInRecencyInManagedObjectContext(data::Context& context,
                                                                                               foundation::Error* error);
    // `baselines` in decreasing recency.
    static std::set<MVNEventPtr> redundantBaselinesInBaselines(const std::vector<MVNEventPtr>& baselines);
    MVNEventPtr mergedBaselineFromOrderedBaselineEvents(const std::vector<MVNEventPtr>& baselines, foundation::Error* error);

private:
    MVNBaselineConsolidator() = default;
    std::shared_ptr<MVNEventStore> eventStore_;
    std::weak_ptr<MVNPersistentStoreMervion> mervion_;
};
