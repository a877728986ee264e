/*
 * Implements the main queue and the loop that runs it. Any thread may add an item under the
 * queue's mutex; the loop takes items out one at a time through runOne and runs each with the
 * mutex released. run and runUntil also sleep in waitForWork, which new items and stop requests
 * wake. The thread that counts as main is a stored id, which reset() replaces.
 */
#include "platform/foundation/RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/QueueDetail.h"

namespace foundation {
namespace {

// Set during static initialisation, which runs on the program's main thread.
std::mutex gMainThreadMutex;
std::thread::id gMainThread = std::this_thread::get_id();

class MainQueue final : public Queue {
public:
    MainQueue() : Queue(Kind::Main, "main") {}

    bool runOne() {
        detail::QueueItem item;
        {
            std::lock_guard lock(mutex_);
            if (items_.empty()) return false;
            item = std::move(items_.front());
            items_.pop_front();
        }
        // The lock is already released here, because the block may queue more work and mutex_
        // cannot be locked twice by one thread.
        detail::CurrentScope scope(std::move(item.context), id());
        item.block();
        return true;
    }

    // Waits for a block or a stop request, until `deadline` when given; answers false on stop.
    bool waitForWork(const std::chrono::steady_clock::time_point* deadline) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return stopRequested_ || !items_.empty(); };
        if (deadline)
            wake_.wait_until(lock, *deadline, ready);
        else
            wake_.wait(lock, ready);
        // A stop wins over waiting blocks, which stay queued. Clearing the flag makes one request
        // end one wait.
        if (stopRequested_) {
            stopRequested_ = false;
            return false;
        }
        // Also reached when the deadline passes without work, so true does not promise a block.
        return true;
    }

    // The request is remembered when nobody is waiting. Called from inside a block, it takes
    // effect once run() has drained the queue and reaches waitForWork.
    void requestStop() {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        wake_.notify_all();
    }

    void clear() {
        // Declared before the lock so that the blocks are destroyed after it is released;
        // destroying what they captured may queue new blocks.
        std::deque<detail::QueueItem> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(items_);
        stopRequested_ = false;
    }

protected:
    void enqueue(Block block) override { push({std::move(block), {}}); }

    void runSync(const Block& block) override {
        // Waiting here would hang, since this is the very thread that has to run the queue. The
        // block therefore runs at once, ahead of those already queued.
        if (isMainThread()) {
            detail::CurrentScope scope(detail::currentQueues(), id());
            block();
            return;
        }
        detail::pushAndWait(block, [this](detail::QueueItem item) { push(std::move(item)); });
    }

private:
    void push(detail::QueueItem item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        wake_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<detail::QueueItem> items_;
    bool stopRequested_ = false;
};

MainQueue& mainQueue() {
    // Never destroyed: other threads may still hand it blocks while the process exits.
    static auto* queue = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
    return **queue;
}

}  // namespace

std::size_t detail::drainMainQueue() {
    std::size_t count = 0;
    while (mainQueue().runOne()) ++count;
    return count;
}

bool isMainThread() {
    // reset() may replace the id while other threads ask.
    std::lock_guard lock(gMainThreadMutex);
    return std::this_thread::get_id() == gMainThread;
}

std::shared_ptr<Queue> Queue::main() {
    // shared_from_this() needs an owning shared_ptr, which mainQueue() keeps.
    return std::static_pointer_cast<Queue>(mainQueue().shared_from_this());
}

void RunLoop::run() {
    for (;;) {
        detail::drainMainQueue();
        // A block that arrives after the drain is not missed: waitForWork looks at the items under
        // the lock before it sleeps.
        if (!mainQueue().waitForWork(nullptr)) return;
    }
}

void RunLoop::stop() { mainQueue().requestStop(); }

std::size_t RunLoop::runUntilIdle() {
    auto clock = currentClock();
    // With a manual clock, items due now fire in time order with their blocks, as advance(0) does.
    if (auto* manual = dynamic_cast<ManualClock*>(clock.get())) return manual->advance(0);
    return detail::drainMainQueue();
}

bool RunLoop::runOnce() { return mainQueue().runOne(); }

bool RunLoop::runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(timeoutSeconds));
    // With a timeout of 0.012 seconds and no blocks arriving, this sleeps for about 5, 5 and 2
    // milliseconds and tests the condition after each.
    for (;;) {
        if (condition()) return true;
        // Runs a single block per round, so that blocks behind the one that fulfils the condition
        // stay queued.
        if (mainQueue().runOne()) continue;
        if (steady_clock::now() >= deadline) return condition();
        // The condition may turn true on another thread without any block arriving, so look again soon.
        auto slice = std::min(deadline, steady_clock::now() + milliseconds(5));
        // False means a stop request, which ends the wait before the deadline.
        if (!mainQueue().waitForWork(&slice)) return condition();
    }
}

void RunLoop::reset() {
    mainQueue().clear();
    std::lock_guard lock(gMainThreadMutex);
    gMainThread = std::this_thread::get_id();
}

}  // namespace foundation
