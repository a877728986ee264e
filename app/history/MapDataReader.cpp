#include "app/history/MapDataReader.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/services/MapGeometry.h"

namespace {

constexpr const char* kLog = "MapDataReader";
using Batch = std::vector<std::shared_ptr<MoodMapPointAnnotation>>;

// `end` is the first instant after the period.
data::PredicatePtr readPredicate(const std::optional<foundation::Date>& start, const std::optional<foundation::Date>& end,
                                 const std::set<std::string>& names) {
    std::string format = "moodDescription.longitude != %@ AND moodDescription.latitude != %@";
    std::vector<data::PredicateArgument> arguments = {-1, -1};
    if (start && end) {
        format += " AND date >= %@ AND date < %@";
        arguments.push_back(*start);
        arguments.push_back(*end);
    }
    if (!names.empty()) {
        std::string any;
        for (const auto& name : names) {
            if (!any.empty()) any += " OR ";
            any += "SUBQUERY(moodTags, $x, $x.tagName == %@).@count > 0";
            arguments.push_back(name);
        }
        format += " AND (" + any + ")";
    }
    foundation::Error error;
    auto predicate = data::Predicate::parse(format, arguments, &error);
    if (!predicate) foundation::logError(kLog, format + ": " + error.localizedDescription());
    return predicate;
}

}  // namespace

// Batches that reached the main side, in order, and the main thread's chain of pauses. The worker side
// only appends and asks for a delivery; a batch waits on the main queue for the pause, never the worker.
struct MapDataReader::Delivery {
    std::mutex mutex;
    std::deque<std::pair<uint64_t, std::shared_ptr<Batch>>> ready;  // guarded by mutex
    // Main thread only: a pause after the last hand-over is running.
    bool pausing = false;
    foundation::DelayedBlock pause;
};

MapDataReader::MapDataReader()
    : operationQueue_(std::make_shared<foundation::OperationQueue>("MapDataReader")), delivery_(std::make_shared<Delivery>()) {
    operationQueue_->setMaxConcurrentOperationCount(1);
}

MapDataReader::~MapDataReader() {
    generation_->fetch_add(1);
    operationQueue_->cancelAllOperations();
    delivery_->pause.cancel();
}

void MapDataReader::stopReadingData() {
    generation_->fetch_add(1);
    operationQueue_->cancelAllOperations();
    // A pause already running still holds off the next read's first batch.
    std::lock_guard lock(delivery_->mutex);
    delivery_->ready.clear();
}

void MapDataReader::startReadingMoodData() {
    const uint64_t generation = generation_->fetch_add(1) + 1;
    {
        std::lock_guard lock(delivery_->mutex);
        delivery_->ready.clear();
    }
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto coordinator = delegate ? delegate->persistentStoreCoordinator() : nullptr;
    const auto start = startDate_, end = endDate_;
    const auto names = tagsSet_;
    std::weak_ptr<MapDataReader> weak = weak_from_this();
    auto current = generation_;
    foundation::Queue::global()->async([weak, coordinator, start, end, names, generation, current] {
        // A batch's annotations share one allocation, each pointer keeping the block alive: a read makes 200
        // allocations, not 100,000.
        using Block = std::vector<MoodMapPointAnnotation>;
        Batch batch;
        std::shared_ptr<Block> block;
        auto startBatch = [&] {
            batch = Batch();
            batch.reserve(kBatchSize);
            block = std::make_shared<Block>();
            block->reserve(kBatchSize);  // never moved while pointers into it are handed out
        };
        startBatch();
        auto handOver = [&] {
            if (auto reader = weak.lock()) reader->dispatchAnnotations(std::move(batch), generation);
            startBatch();
        };
        if (coordinator) {
            auto context = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
            context->setPersistentStoreCoordinator(coordinator);
            context->performAndWait([&] {
                data::FetchRequest request(kMoodRecordEntityName);
                request.predicate = readPredicate(start, end, names);
                if (!request.predicate) return;
                // Only the values an annotation carries; the prefetch serves a read through objects (a tag filter
                // is judged on them).
                request.relationshipKeyPathsForPrefetching = {"moodDescription"};
                request.propertiesToFetch = {{"", "", "moodDescription.latitude"},
                                             {"", "", "moodDescription.longitude"},
                                             {"", "", "moodLevel"}};
                bool badLogged = false;
                foundation::Error error;
                context->executeValuesFetch(
                    request,
                    [&](const std::vector<foundation::Value>& row) {
                        if (current->load() != generation) return false;
                        // Both empty: the entry has no description.
                        if (row[0].isNull() && row[1].isNull()) return true;
                        services::Coordinate coordinate{row[0].doubleOr(-1), row[1].doubleOr(-1)};
                        if (!services::isValidCoordinate(coordinate)) {
                            if (!badLogged) foundation::logWarning(kLog, "An entry with a place off the earth is left off the map");
                            badLogged = true;
                            return true;
                        }
                        coordinate.latitude =
                            std::clamp(coordinate.latitude, -services::kMaxMapLatitude, services::kMaxMapLatitude);
                        const int64_t level = row[2].integerOr(0);
                        auto& annotation = block->emplace_back();
                        annotation.setCoordinate(coordinate);
                        annotation.setMoodLevel(level);
                        annotation.setTitle(std::to_string(level));
                        batch.push_back(std::shared_ptr<MoodMapPointAnnotation>(block, &annotation));
                        if (batch.size() == kBatchSize) handOver();
                        return true;
                    },
                    &error);
                if (error.code != 0) foundation::logError(kLog, "The located entries cannot be read: " + error.localizedDescription());
            });
        }
        if (current->load() == generation) handOver();
    });
}

void MapDataReader::dispatchAnnotations(Batch annotations, uint64_t generation) {
    std::weak_ptr<MapDataReader> weak = weak_from_this();
    std::weak_ptr<Delivery> delivery = delivery_;
    auto copy = std::make_shared<Batch>(std::move(annotations));
    operationQueue_->addOperation([weak, delivery, copy, generation] {
        auto shared = delivery.lock();
        if (!shared) return;
        bool wasEmpty;
        {
            std::lock_guard lock(shared->mutex);
            wasEmpty = shared->ready.empty();
            shared->ready.emplace_back(generation, copy);
        }
        // Batches behind others are taken by the pauses' chain; only a first one needs the main queue woken.
        if (wasEmpty)
            foundation::Queue::main()->async([weak] {
                if (auto reader = weak.lock()) reader->deliverNext();
            });
    });
}

void MapDataReader::deliverNext() {
    if (delivery_->pausing) return;
    std::shared_ptr<Batch> batch;
    {
        std::lock_guard lock(delivery_->mutex);
        auto& ready = delivery_->ready;
        while (!ready.empty() && ready.front().first != readGeneration()) ready.pop_front();
        if (ready.empty()) return;
        batch = std::move(ready.front().second);
        ready.pop_front();
    }
    // The pause is on the clock before the batch is delivered, so whoever sees the batch arrive can already
    // move the clock past it.
    delivery_->pausing = true;
    std::weak_ptr<MapDataReader> weak = weak_from_this();
    delivery_->pause = foundation::Queue::main()->after(kPause, [weak] {
        auto reader = weak.lock();
        if (!reader) return;
        reader->delivery_->pausing = false;
        reader->deliverNext();
    });
    if (auto delegate = this->delegate()) delegate->dataReader(*this, *batch);
}
