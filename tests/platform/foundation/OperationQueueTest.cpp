/*
 * Checks how an operation queue orders, starts, cancels and finishes its work. Most tests use the
 * fixture's `serial` queue, limited to one operation at a time, so the entries in the shared
 * journal have a fixed order and can be compared exactly. A HeldOperation occupies that queue: its
 * body returns at once, but it counts as executing until release(), which lets a test add or
 * cancel work behind it at a known point. The usual course is to add, wait for the start, act,
 * release, wait for the queue to drain and then compare the journal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ManualTime.h"

using namespace foundation;

namespace {
// Upper limit in seconds for a wait; a wait that succeeds returns as soon as the work is done.
constexpr double kPatience = 20;

// Thread-safe record of what happened, in order.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Finishes only when told to, like work that completes on another queue.
class HeldOperation : public Operation {
public:
    // get_future() may be called once per promise, so the future is taken here and shared for
    // repeated waits. started_ must stay declared before startedFuture_, because members are built
    // in that order.
    HeldOperation(Journal& journal, std::string name)
        : journal_(journal), name_(std::move(name)), startedFuture_(started_.get_future().share()) {}
    // Tells the queue that returning from main() is not the end of the operation; finish() is.
    bool isAsynchronous() const override { return true; }
    void release() { finish(); }
    bool waitStarted() const { return startedFuture_.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
    bool sawCancelled() const { return sawCancelled_; }

protected:
    // The journal entry is written before started_ is set, so it is already there when
    // waitStarted() returns true. An operation cancelled before its start finishes itself here, as
    // the tests do not release such operations.
    void main() override {
        sawCancelled_ = isCancelled();
        journal_.add(name_ + (sawCancelled_ ? " started cancelled" : " started"));
        if (sawCancelled_) finish();
        started_.set_value();
    }

private:
    Journal& journal_;
    std::string name_;
    std::promise<void> started_;
    std::shared_future<void> startedFuture_;
    std::atomic<bool> sawCancelled_{false};
};

class OperationQueueTest : public ::testing::Test {
protected:
    OperationQueueTest() { serial.setMaxConcurrentOperationCount(1); }
    // The caller needs the returned handle to release the operation. One that is neither released
    // nor cancelled before its start keeps the serial queue from draining.
    std::shared_ptr<HeldOperation> addHeld(std::string name) {
        auto operation = std::make_shared<HeldOperation>(journal, std::move(name));
        serial.addOperation(operation);
        return operation;
    }
    testsupport::ManualTime time;
    // Declared before the queue and so destroyed after it, since operations keep a reference to
    // the journal.
    Journal journal;
    OperationQueue serial{"serial"};
};
}  // namespace

TEST_F(OperationQueueTest, OneAtATimeRunsStrictlyInOrderAndCompletes) {
    auto& queue = serial;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::shared_ptr<BlockOperation>> operations;
    for (int i = 0; i < 30; ++i) {
        // `i` is captured by value because the block may run after the loop has moved on.
        // fetch_add returns the count before the addition: 0 for a block that is alone, 1 or more
        // if another is still inside.
        auto operation = BlockOperation::make([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            journal.add(std::to_string(i));
            inside.fetch_sub(1);
        });
        operation->setCompletionBlock([&, i] { journal.add("done " + std::to_string(i)); });
        queue.addOperation(operation);
        operations.push_back(operation);
    }
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience));
    EXPECT_FALSE(overlapped);
    // The expected order is 0, done 0, 1, done 1 and so on: a completion block has run before the
    // next operation's body begins.
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        expected.push_back(std::to_string(i));
        expected.push_back("done " + std::to_string(i));
    }
    EXPECT_EQ(journal.entries(), expected);
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_TRUE(operations.front()->isFinished());
    EXPECT_FALSE(operations.front()->isExecuting());
    // A finished operation cannot be queued a second time; repeated work needs a new operation.
    EXPECT_THROW(queue.addOperation(operations.front()), std::logic_error);
}

TEST_F(OperationQueueTest, AsynchronousOperationHoldsTheNextUntilItFinishes) {
    auto first = addHeld("first");
    serial.addOperation([&] { journal.add("second"); });
    ASSERT_TRUE(first->waitStarted());

    // Its body has returned; it still runs and holds the queue, finishing later from the main queue.
    Queue::main()->async([&] {
        journal.add(first->isExecuting() && !first->isFinished() ? "first still running" : "first ended early");
        first->release();
    });
    RunLoop::runUntilIdle();
    ASSERT_TRUE(serial.waitUntilAllOperationsAreFinished(kPatience));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first started", "first still running", "second"}));
    EXPECT_TRUE(first->isFinished());
}

TEST_F(OperationQueueTest, CancelledOperationsStillStartAndEndAtOnce) {
    // While the blocker holds the queue, the operations behind it cannot start, so both cancels
    // below arrive before their start.
    auto blocker = addHeld("blocker");
    auto block = serial.addOperation([&] { journal.add("block ran"); });
    block->setCompletionBlock([&] { journal.add("block completed"); });
    auto held = addHeld("held");
    auto kept = serial.addOperation([&] { journal.add("kept ran"); });
    ASSERT_TRUE(blocker->waitStarted());

    block->cancel();
    held->cancel();
    EXPECT_EQ(serial.operations(), (std::vector<std::shared_ptr<Operation>>{blocker, block, held, kept}));
    blocker->release();
    ASSERT_TRUE(serial.waitUntilAllOperationsAreFinished(kPatience));
    // The cancelled block operation skips its body, yet its completion block still runs. The
    // cancelled held operation does enter main(), where it sees the cancel and finishes, which
    // lets "kept" follow.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"blocker started", "block completed",
                                                           "held started cancelled", "kept ran"}));
    EXPECT_TRUE(block->isFinished());
    EXPECT_TRUE(held->sawCancelled());
}

TEST_F(OperationQueueTest, CancelAllReachesRunningAndWaitingOperations) {
    auto running = addHeld("running");
    addHeld("waiting");
    auto block = serial.addOperation([&] { journal.add("block ran"); });
    ASSERT_TRUE(running->waitStarted());

    serial.cancelAllOperations();
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(running->isExecuting());  // cancelling does not stop a running body
    // Added after the cancel: not cancelled, runs after the others.
    serial.addOperation([&] { journal.add("later ran"); });
    // This operation was cancelled after its body had looked at the flag, so it did not finish
    // itself and still needs the release.
    running->release();
    ASSERT_TRUE(serial.waitUntilAllOperationsAreFinished(kPatience));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"running started", "waiting started cancelled", "later ran"}));
    EXPECT_TRUE(block->isCancelled());
    EXPECT_TRUE(block->isFinished());
}

TEST_F(OperationQueueTest, SeveralRunSideBySideByDefault) {
    OperationQueue queue;
    EXPECT_EQ(queue.maxConcurrentOperationCount(), OperationQueue::kDefaultMaxConcurrentOperationCount);
    // Two operations that wait for each other can only both finish when they run at the same time.
    std::promise<void> aIn, bIn;
    auto a = aIn.get_future().share();
    auto b = bIn.get_future().share();
    std::atomic<int> met{0};
    queue.addOperation([&] {
        aIn.set_value();
        if (b.wait_for(std::chrono::seconds(20)) == std::future_status::ready) ++met;
    });
    queue.addOperation([&] {
        bIn.set_value();
        if (a.wait_for(std::chrono::seconds(20)) == std::future_status::ready) ++met;
    });
    // The limit exceeds the 20 seconds a body may wait, so operations run one after the other
    // would end with met at 1, not with a timeout here: the first would give up, the second would
    // find the first one's signal already set.
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kPatience * 2));
    EXPECT_EQ(met, 2);
}

TEST_F(OperationQueueTest, QueueMayGoAwayWithWorkPending) {
    std::promise<void> ran;
    auto operation = BlockOperation::make([&] { ran.set_value(); });
    {
        OperationQueue queue;
        queue.addOperation(operation);
    }
    EXPECT_TRUE(operation->waitUntilFinished(kPatience));
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}
