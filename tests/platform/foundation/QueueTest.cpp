#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/MainQueueWatchdog.h"
#include "tests/support/ManualTime.h"

using namespace foundation;

namespace {
constexpr auto kPatience = std::chrono::seconds(20);

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::resetProcessState(); }
    void TearDown() override { testsupport::resetProcessState(); }
};
}  // namespace

TEST_F(QueueTest, MainQueueRunsOnlyWhenDrainedIncludingBlocksQueuedWhileDraining) {
    std::vector<int> order;
    auto main = Queue::main();
    main->async([&] {
        order.push_back(1);
        EXPECT_TRUE(isMainThread());
        EXPECT_TRUE(Queue::main()->isCurrent());
        main->async([&] { order.push_back(3); });
    });
    main->async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(main->isCurrent());
    EXPECT_EQ(RunLoop::runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(RunLoop::runUntilIdle(), 0u);
}

TEST_F(QueueTest, SerialQueueRunsInOrderOnOneOtherThread) {
    auto queue = Queue::makeSerial("serial");
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> inside{0};
    bool overlapped = false;
    for (int i = 0; i < 50; ++i) {
        queue->async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            inside.fetch_sub(1);
        });
    }
    // sync waits for everything queued before it
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(QueueTest, SyncAnswersResultsPassesExceptionsAndRunsInlineWhenCurrent) {
    auto queue = Queue::makeSerial("serial");
    EXPECT_EQ(queue->sync([] { return 42; }), 42);
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);

    // Nested sync onto itself, and back onto a queue that is waiting for us, would deadlock without inline runs.
    auto other = Queue::makeSerial("other");
    int depth = queue->sync([&] {
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_FALSE(other->isCurrent());
        return other->sync([&] {
            EXPECT_TRUE(other->isCurrent());
            return queue->sync([&] { return 3; });
        });
    });
    EXPECT_EQ(depth, 3);
    EXPECT_FALSE(queue->isCurrent());

    // The main thread syncing onto the main queue runs the block at once.
    bool ran = false;
    Queue::main()->sync([&] { ran = Queue::main()->isCurrent(); });
    EXPECT_TRUE(ran);
}

TEST_F(QueueTest, SyncOntoMainQueueFromAnotherThreadRunsOnTheMainThread) {
    std::atomic<bool> onMain{false};
    auto worker = std::async(std::launch::async, [&] {
        EXPECT_FALSE(isMainThread());
        return Queue::main()->sync([&] {
            onMain = isMainThread();
            return 7;
        });
    });
    ASSERT_TRUE(RunLoop::runUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                  20));
    EXPECT_EQ(worker.get(), 7);
    EXPECT_TRUE(onMain);
}

// The main thread outside any main-queue block waits on a serial queue whose block needs the main queue: the
// block runs there at once, on the worker, with the main queue current (the main thread cannot run it).
TEST_F(QueueTest, AWaitFromTheMainThreadLetsTheBlockSyncBackToTheMainQueue) {
    auto queue = Queue::makeSerial("serial");
    ASSERT_FALSE(Queue::main()->isCurrent());
    bool mainCurrent = false, onWorker = false;
    int result = 0;
    EXPECT_TRUE(testsupport::finishesWithoutMainQueueRescue([&] {
        result = queue->sync([&] {
            return Queue::main()->sync([&] {
                mainCurrent = Queue::main()->isCurrent();
                onWorker = !isMainThread();
                return 5;
            });
        });
    }));
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(mainCurrent);
    EXPECT_TRUE(onWorker);
    EXPECT_FALSE(Queue::main()->isCurrent());
    // Async work still waits for the loop: only a waiting main thread lends the main queue out.
    bool ran = false;
    queue->sync([&] { Queue::main()->async([&] { ran = true; }); });
    EXPECT_FALSE(ran);
    RunLoop::runUntilIdle();
    EXPECT_TRUE(ran);
}

TEST_F(QueueTest, ConcurrentQueueRunsBlocksAtTheSameTime) {
    for (auto queue : {Queue::makeConcurrent("wide", 4), Queue::global()}) {
        // Two blocks that each wait for the other can only both finish when they run side by side.
        std::promise<void> firstIn, secondIn;
        auto first = firstIn.get_future().share();
        auto second = secondIn.get_future().share();
        std::promise<bool> done1, done2;
        queue->async([&] {
            firstIn.set_value();
            done1.set_value(second.wait_for(kPatience) == std::future_status::ready);
        });
        queue->async([&] {
            secondIn.set_value();
            done2.set_value(first.wait_for(kPatience) == std::future_status::ready);
        });
        EXPECT_TRUE(done1.get_future().get()) << queue->label();
        EXPECT_TRUE(done2.get_future().get()) << queue->label();
        // sync onto a concurrent queue runs on the caller's thread with the queue current
        auto caller = std::this_thread::get_id();
        EXPECT_TRUE(queue->sync([&] { return queue->isCurrent() && std::this_thread::get_id() == caller; }));
    }
}

TEST_F(QueueTest, RunLoopRunsUntilStoppedFromAnotherThread) {
    std::vector<int> order;
    auto queue = Queue::makeSerial("worker");
    queue->async([&] {
        Queue::main()->async([&] { order.push_back(1); });
        Queue::main()->async([&] {
            order.push_back(2);
            RunLoop::stop();
        });
    });
    RunLoop::run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(QueueTest, OnceRunsASingleTimeAcrossThreads) {
    Once once;
    std::atomic<int> runs{0};
    std::vector<std::future<void>> racers;
    for (int i = 0; i < 16; ++i)
        racers.push_back(std::async(std::launch::async, [&] { once([&] { ++runs; }); }));
    for (auto& racer : racers) racer.get();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(once.hasRun());
    once.reset();
    once([&] { ++runs; });
    EXPECT_EQ(runs, 2);
}
