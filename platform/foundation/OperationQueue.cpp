/*
 * Runs operations on a concurrent worker queue while keeping its own count of how many may run. An
 * added operation gets a slot in the shared State; startMore() hands waiting slots to the workers,
 * and finish() calls back through leaveQueue_ to free the slot and start the next. The operation's
 * mutex and the State's mutex are taken one after the other, not nested, and callbacks run with
 * neither held. State is shared with pending operations, so it can outlive the OperationQueue.
 */
#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"

namespace foundation {

void Operation::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_ || finished_) return;
        started_ = executing_ = true;
    }
    try {
        main();
    } catch (const std::exception& error) {
        logError("OperationQueue", std::string("an operation failed: ") + error.what());
        finish();  // a failed asynchronous body would otherwise hold its queue for ever
    } catch (...) {
        logError("OperationQueue", "an operation failed");
        finish();
    }
    // After a failure this second finish() does nothing. An asynchronous operation stays executing
    // here until its own finish() call.
    if (!isAsynchronous()) finish();
}

void Operation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// Set it before the operation finishes: finish() takes the block out once, and one stored later is
// not run.
void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

// The order matters: finished_ is set first, then the completion block runs, then the queue slot
// is freed, and done_ comes last. A thread released by waitUntilFinished() therefore finds the
// completion block run and the operation gone from its queue.
void Operation::finish() {
    std::function<void()> completion, leave;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        executing_ = false;
        completion = std::move(completion_);
        leave = std::move(leaveQueue_);
    }
    if (completion) completion();
    if (leave) leave();
    std::lock_guard lock(mutex_);
    done_ = true;
    doneChanged_.notify_all();
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    doneChanged_.wait(lock, [&] { return done_; });
}

bool Operation::waitUntilFinished(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    // True if the operation was done in time, false on timeout.
    return doneChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return done_; });
}

void BlockOperation::main() {
    // Cancellation is checked once, before the block; a block already running has to look for
    // itself.
    if (block_ && !isCancelled()) block_();
}

struct OperationQueue::State {
    struct Slot {
        std::shared_ptr<Operation> operation;
        bool dispatched = false;
    };

    std::string name;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;  // unfinished operations in the order added
    int maxCount = kDefaultMaxConcurrentOperationCount;
    // Slots dispatched and not yet left. An asynchronous operation still counts after its worker
    // thread has returned from start().
    int running = 0;
    // Threads are made as operations start; the queue itself bounds how many run.
    std::shared_ptr<Queue> workers;

    int limit() const {
        // hardware_concurrency() may report 0 when the number is unknown, which gives 2 here; 8
        // processors give 8.
        return maxCount > 0 ? maxCount : std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
    }

    void startMore() {
        std::vector<std::shared_ptr<Operation>> starting;
        {
            // Marking the slot and counting it under one lock keeps simultaneous calls from
            // starting an operation twice or passing the limit. With a limit of 3 and one running,
            // the first two waiting slots are taken.
            std::lock_guard lock(mutex);
            for (auto& slot : slots) {
                if (running >= limit()) break;
                if (slot.dispatched) continue;
                slot.dispatched = true;
                ++running;
                starting.push_back(slot.operation);
            }
        }
        for (auto& operation : starting) workers->async([operation] { operation->start(); });
    }

    void left(const Operation* operation) {
        std::shared_ptr<Operation> leaving;  // released outside the lock
        {
            std::lock_guard lock(mutex);
            auto found = std::find_if(slots.begin(), slots.end(),
                                      [&](const Slot& slot) { return slot.operation.get() == operation; });
            if (found == slots.end()) return;
            // An operation can finish without being dispatched, for example when its start() was
            // called directly; it never took a place in the count.
            if (found->dispatched) --running;
            leaving = std::move(found->operation);
            slots.erase(found);
            changed.notify_all();
        }
        startMore();
    }
};

OperationQueue::OperationQueue(std::string name) : state_(std::make_shared<State>()) {
    state_->name = name.empty() ? "operations" : std::move(name);
    state_->workers = Queue::makeConcurrent(state_->name, 64);
}

// Neither waits nor cancels: pending operations hold State through leaveQueue_.
OperationQueue::~OperationQueue() = default;

const std::string& OperationQueue::name() const { return state_->name; }

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    {
        std::lock_guard lock(operation->mutex_);
        if (operation->enqueued_ || operation->started_ || operation->finished_)
            throw std::logic_error("operation is already in a queue or has started");
        // Stays set after the operation finishes, so an operation cannot be queued a second time.
        operation->enqueued_ = true;
        // Held until the operation finishes, so the machinery outlives this handle while work is pending.
        operation->leaveQueue_ = [state = state_, raw = operation.get()] { state->left(raw); };
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->slots.push_back({std::move(operation), false});
    }
    state_->startMore();
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(std::function<void()> block) {
    auto operation = BlockOperation::make(std::move(block));
    addOperation(std::static_pointer_cast<Operation>(operation));
    return operation;
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxCount;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(state_->mutex);
        // Zero and negative counts select the default. Lowering the limit stops nothing already
        // running; raising it starts waiting operations at once.
        state_->maxCount = count > 0 ? count : kDefaultMaxConcurrentOperationCount;
    }
    state_->startMore();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<Operation>> result;
    for (const auto& slot : state_->slots) result.push_back(slot.operation);
    return result;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->slots.size();
}

void OperationQueue::cancelAllOperations() {
    // Works on a copy, without the State lock, because an overridden cancel() may call finish(),
    // which takes that lock. Cancelled operations keep their slots until they have finished.
    for (auto& operation : operations()) operation->cancel();
}

// Operations added during the wait prolong it. An operation of this queue must not call it from
// its own body, since its slot would keep the list from emptying.
void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->slots.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                    [&] { return state_->slots.empty(); });
}

}  // namespace foundation
