/*
 * Runs blocks on worker threads and lets a block call synchronously into a queue it is already
 * running for. A block handed to a worker travels with a list of queue ids, which, with the
 * worker's own queue added, is current for that thread while the block runs. A synchronous call
 * that finds its queue in the list runs the block in place instead of waiting. Delayed blocks wait
 * in the shared scheduler and then enter the queue like other asynchronous ones.
 */
#include "platform/foundation/Queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/QueueDetail.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"

namespace foundation {
namespace detail {

std::vector<std::uint64_t>& currentQueues() {
    thread_local std::vector<std::uint64_t> queues;
    return queues;
}

CurrentScope::CurrentScope(std::vector<std::uint64_t> context, std::uint64_t queue) {
    context.push_back(queue);
    saved_ = std::exchange(currentQueues(), std::move(context));
}

CurrentScope::~CurrentScope() { currentQueues() = std::move(saved_); }

// Capturing by reference works because this call waits until the block has run; get also rethrows
// the block's exception here. The caller's queues go along as context: if a block on serial queue
// A syncs to B and from there back to A, A is in the list and the block runs in place. Otherwise
// A's only worker would be waiting for itself.
void pushAndWait(const std::function<void()>& block, const std::function<void(QueueItem)>& push) {
    std::promise<void> done;
    auto finished = done.get_future();
    push({[&] {
              try {
                  block();
                  done.set_value();
              } catch (...) {
                  done.set_exception(std::current_exception());
              }
          },
          currentQueues()});
    finished.get();
}

}  // namespace detail

namespace {

// Only counts up, so an id is not reused for a later queue and a list cannot name the wrong one.
std::atomic<std::uint64_t> gNextQueueId{1};

// Serial (width 1) and concurrent queues: worker threads started as work arrives, up to the width.
class ThreadQueue final : public Queue {
public:
    ThreadQueue(Kind kind, std::string name, int width)
        : Queue(kind, std::move(name)), state_(std::make_shared<State>()) {
        state_->width = std::max(1, width);
        state_->label = label();
    }

    ~ThreadQueue() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            // Taken out under the lock because push adds to this vector. The joins must come after
            // the lock is released, since workers need the mutex to finish.
            threads.swap(state_->threads);
        }
        state_->wake.notify_all();
        // Waiting blocks still run; the workers leave once the queue is empty.
        for (auto& thread : threads) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();  // the last owner let go inside one of our own blocks
            else
                thread.join();
        }
    }

protected:
    // The context is empty because the caller does not wait, so its queues must not count as held
    // by the block.
    void enqueue(Block block) override { push({std::move(block), {}}); }

    void runSync(const Block& block) override {
        // Here the block runs on the caller's thread and does not count against the width. A
        // serial queue sends it through its worker, which keeps the order with blocks queued
        // earlier.
        if (kind() == Kind::Concurrent) {
            detail::CurrentScope scope(detail::currentQueues(), id());
            block();
            return;
        }
        detail::pushAndWait(block, [this](detail::QueueItem item) { push(std::move(item)); });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<detail::QueueItem> items;
        std::vector<std::thread> threads;
        std::string label;
        int width = 1;
        int idle = 0;
        bool stopping = false;
    };

    void push(detail::QueueItem item) {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(item));
        // items holds what no worker has taken yet, so a thread starts only when the idle ones
        // cannot cover it: with 2 items, 1 idle worker and a width of 4, another is started. It
        // shares the state rather than the queue, which a detached worker outlives.
        if (static_cast<int>(state_->items.size()) > state_->idle &&
            static_cast<int>(state_->threads.size()) < state_->width) {
            state_->threads.emplace_back([state = state_, queue = id()] { work(state, queue); });
        }
        state_->wake.notify_one();
    }

    static void work(const std::shared_ptr<State>& state, std::uint64_t queue) {
        std::unique_lock lock(state->mutex);
        for (;;) {
            ++state->idle;
            state->wake.wait(lock, [&] { return state->stopping || !state->items.empty(); });
            --state->idle;
            // Waking without items means that stopping is set.
            if (state->items.empty()) return;
            detail::QueueItem item = std::move(state->items.front());
            state->items.pop_front();
            lock.unlock();
            {
                detail::CurrentScope scope(std::move(item.context), queue);
                // Synchronous blocks hand their exceptions to the caller in pushAndWait. Others
                // are logged here, as one leaving the thread function would end the process.
                try {
                    item.block();
                } catch (const std::exception& error) {
                    logError("Queue", state->label + ": a block failed: " + error.what());
                } catch (...) {
                    logError("Queue", state->label + ": a block failed");
                }
                // Destroys the captures while the queue is still current and the mutex is free. A
                // captured object may sync to this queue in its destructor, or hold the last
                // reference to it, and the queue's destructor takes that mutex.
                item.block = nullptr;
            }
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
};

int defaultWidth() { return std::max(2, static_cast<int>(std::thread::hardware_concurrency())); }

}  // namespace

struct DelayedBlock::State {
    std::atomic<bool> cancelled{false};
    std::atomic<Scheduler::Id> scheduled{0};
};

void DelayedBlock::cancel() {
    if (!state_) return;
    // The action may have fired already and its block be waiting in the queue, where only this
    // flag stops it. A block that has started is not interrupted.
    state_->cancelled = true;
    Scheduler::shared().cancel(state_->scheduled);
}

bool DelayedBlock::isCancelled() const { return state_ && state_->cancelled; }

Queue::Queue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)), id_(gNextQueueId++) {}

std::shared_ptr<Queue> Queue::global() {
    // Never destroyed: its workers may be busy while the process exits.
    static auto* queue = new std::shared_ptr<Queue>(std::make_shared<ThreadQueue>(Kind::Concurrent, "global",
                                                                                  std::max(4, defaultWidth())));
    return *queue;
}

std::shared_ptr<Queue> Queue::makeSerial(std::string label) {
    return std::make_shared<ThreadQueue>(Kind::Serial, std::move(label), 1);
}

std::shared_ptr<Queue> Queue::makeConcurrent(std::string label, int width) {
    return std::make_shared<ThreadQueue>(Kind::Concurrent, std::move(label), width > 0 ? width : defaultWidth());
}

void Queue::async(Block block) {
    if (block) enqueue(std::move(block));
}

void Queue::syncBlock(const Block& block) {
    if (isCurrent()) {
        block();
        return;
    }
    // The main thread holds the main queue even outside its blocks, so while it waits here a block that syncs
    // back to the main queue must run inline: the thread that would run it is the one waiting.
    if (kind_ != Kind::Main && isMainThread()) {
        const auto mainQueue = main();
        if (!mainQueue->isCurrent()) {
            // Lists the main queue for this thread during the wait; pushAndWait copies the list
            // for the worker.
            detail::CurrentScope scope(detail::currentQueues(), mainQueue->id());
            runSync(block);
            return;
        }
    }
    runSync(block);
}

DelayedBlock Queue::after(double seconds, Block block) {
    DelayedBlock handle;
    handle.state_ = std::make_shared<DelayedBlock::State>();
    if (!block) {
        handle.state_->cancelled = true;
        return handle;
    }
    // The scheduled action keeps the queue alive until the block has been handed over, as a queued block would.
    auto state = handle.state_;
    auto action = [self = shared_from_this(), state, block = std::move(block)]() mutable {
        if (state->cancelled) return;
        self->async([state, block = std::move(block)] {
            if (!state->cancelled) block();
        });
    };
    Date fireDate = currentClock()->now().addingTimeInterval(std::max(0.0, seconds));
    handle.state_->scheduled = Scheduler::shared().schedule(fireDate, std::move(action));
    return handle;
}

bool Queue::isCurrent() const {
    const auto& current = detail::currentQueues();
    return std::find(current.begin(), current.end(), id_) != current.end();
}

void Once::operator()(const std::function<void()>& block) {
    // Later callers pass without the lock; the second test catches those who waited while another
    // thread ran the block. If the block throws, done_ stays false and the next call runs it
    // again.
    if (done_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    block();
    done_.store(true, std::memory_order_release);
}

void Once::reset() {
    std::lock_guard lock(mutex_);
    done_ = false;
}

}  // namespace foundation
