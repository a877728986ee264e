#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/history/MapClusterAnnotationView.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/OperationQueue.h"

class MapDataReader;

class MapDataReaderDelegate {
public:
    virtual ~MapDataReaderDelegate() = default;
    virtual void dataReader(MapDataReader& reader, const std::vector<std::shared_ptr<MoodMapPointAnnotation>>& annotations) = 0;
};

// What the map needs of its reader.
class MapDataReaderProtocol {
public:
    virtual ~MapDataReaderProtocol() = default;
    virtual void startReadingMoodData() = 0;
    virtual void stopReadingData() = 0;
    virtual void setDelegate(std::weak_ptr<MapDataReaderDelegate> delegate) = 0;
    virtual void setStartDate(std::optional<foundation::Date> date) = 0;
    virtual void setEndDate(std::optional<foundation::Date> date) = 0;
    virtual void setTagsSet(std::set<std::string> tagNames) = 0;
};

// Reads the located entries away from the main thread and hands them to its delegate on the main thread in
// batches of kBatchSize, at least kPause seconds of the clock apart. Each start takes the delegate's store
// coordinator, the period (used only when both ends are set: from the start, up to but not including the
// end) and the tag names (an entry with any of them)
// and makes every earlier read stale: from stopReadingData or the next start on, no batch of an earlier
// read reaches the delegate. The filter setters, start and stop run on the main thread.
class MapDataReader : public MapDataReaderProtocol, public std::enable_shared_from_this<MapDataReader> {
public:
    static constexpr std::size_t kBatchSize = 500;
    static constexpr double kPause = 0.1;

    MapDataReader();
    ~MapDataReader() override;

    void startReadingMoodData() override;
    void stopReadingData() override;
    void setDelegate(std::weak_ptr<MapDataReaderDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::shared_ptr<MapDataReaderDelegate> delegate() const { return delegate_.lock(); }
    void setStartDate(std::optional<foundation::Date> date) override { startDate_ = date; }
    const std::optional<foundation::Date>& startDate() const { return startDate_; }
    void setEndDate(std::optional<foundation::Date> date) override { endDate_ = date; }
    const std::optional<foundation::Date>& endDate() const { return endDate_; }
    // Tag names, matched exactly.
    void setTagsSet(std::set<std::string> tagNames) override { tagsSet_ = std::move(tagNames); }
    const std::set<std::string>& tagsSet() const { return tagsSet_; }

    uint64_t readGeneration() const { return generation_->load(); }
    // Queues the hand-over of one batch of the read `generation`; any thread.
    void dispatchAnnotations(std::vector<std::shared_ptr<MoodMapPointAnnotation>> annotations, uint64_t generation);

private:
    struct Delivery;
    // Main thread: hands the oldest current batch to the delegate unless a pause runs, and starts the pause.
    void deliverNext();

    std::weak_ptr<MapDataReaderDelegate> delegate_;
    std::optional<foundation::Date> startDate_, endDate_;
    std::set<std::string> tagsSet_;
    std::shared_ptr<foundation::OperationQueue> operationQueue_;
    std::shared_ptr<std::atomic<uint64_t>> generation_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<Delivery> delivery_;
};
