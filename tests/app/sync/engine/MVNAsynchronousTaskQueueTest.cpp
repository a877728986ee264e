/*
 * Exercises a task queue that runs asynchronous tasks one after another as a single operation.
 * Each task receives a next callback, and the following task starts after that callback has
 * reported; the policy, the stop flag and cancellation decide whether there is a following task
 * and which error the completion gets. The tests add the task queue to the fixture's operation
 * queue, turn the main run loop until the completion has run, then check what started. Tasks and
 * completions capture test locals by reference, so a task queue must be done before its test
 * returns.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNAsynchronousTaskQueue.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/app/sync/engine/EngineFixture.h"

namespace {

using foundation::Error;
using Policy = MVNTaskQueueTerminationPolicy;

// What a task does: report success, an error with this code, or success with the stop flag.
struct Step {
    long long code = 0;  // 0: no error
    bool stop = false;
};

class MVNAsynchronousTaskQueueTest : public testing::Test {
protected:
    void SetUp() override {
        foundation::RunLoop::reset();
        // With a limit of one, a second task queue has to wait for the first to finish, which the
        // last test relies on.
        queue.setMaxConcurrentOperationCount(1);
    }

    // Runs the steps as tasks that report inline, and answers the completion's error; `ran` the tasks started.
    std::optional<Error> run(const std::vector<Step>& steps, Policy policy, std::vector<int>* ran = nullptr) {
        std::vector<MVNTask> tasks;
        for (size_t i = 0; i < steps.size(); ++i) {
            // Copied so that the task owns its step; the loop's variables are gone by the time it
            // runs.
            Step step = steps[i];
            tasks.push_back([this, i, step](MVNTaskNext next) {
                EXPECT_TRUE(foundation::isMainThread());
                started.push_back(static_cast<int>(i));
                // Code 0 turns into no error: {7} reports error 7 without the stop flag, {0, true}
                // reports success with it.
                next(step.code ? std::optional<Error>(MVNError(step.code)) : std::nullopt, step.stop);
            });
        }
        // The list belongs to the fixture, and one test calls run() for many cases, so the tasks
        // of the previous case must go first.
        started.clear();
        bool done = false;
        std::optional<Error> result;
        auto taskQueue = MVNAsynchronousTaskQueue::make(std::move(tasks), policy, [&](std::optional<Error> error) {
            EXPECT_TRUE(foundation::isMainThread());
            // Checked before the flag is set, so a second call would fail here.
            EXPECT_FALSE(done) << "the completion runs once";
            done = true;
            result = error;
        });
        queue.addOperation(taskQueue);
        // Tasks and completion run on the main thread, so it has to keep turning its run loop here
        // instead of blocking.
        EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 20));
        // The completion having run does not by itself show that the operation has ended, so that
        // is checked separately.
        EXPECT_TRUE(taskQueue->waitUntilFinished(20));
        if (ran) *ran = started;
        return result;
    }

    // Prints one item per entry, with null for a task that succeeded: success, 7, success gives
    // "null 7 null ".
    static std::string codes(const std::vector<std::optional<Error>>& entries) {
        std::string out;
        for (const auto& entry : entries) out += (entry ? std::to_string(entry->code) : std::string("null")) + " ";
        return out;
    }

    foundation::OperationQueue queue;
    std::vector<int> started;
};

TEST_F(MVNAsynchronousTaskQueueTest, PoliciesDecideWhichTasksRunAndWhatTheCompletionReceives) {
    struct Case {
        const char* name;
        Policy policy;
        std::vector<Step> steps;
        std::vector<int> ran;
        long long code;           // 0: nothing
        std::string entries = {};  // of a 102
    };
    // Code 102 wraps one entry per task that reported, successes included. What counts is how many
    // tasks reported, not how many failed: one failure among three is wrapped, while a lone 7
    // comes through as it is, also when the stop flag ends the run after the first of two tasks.
    // Under StopOnSuccess a later success discards the earlier failure, so {7}, {0}, {0} runs two
    // tasks and ends without an error.
    const std::vector<Case> cases = {
        {"empty, stop on error", Policy::StopOnError, {}, {}, 0},
        {"empty, stop on success", Policy::StopOnSuccess, {}, {}, 0},
        {"empty, complete all", Policy::CompleteAll, {}, {}, 0},
        {"stop on error at E", Policy::StopOnError, {{0}, {7}, {0}}, {0, 1}, 7},
        {"complete all, one failure among three", Policy::CompleteAll, {{0}, {7}, {0}}, {0, 1, 2}, 102, "null 7 null "},
        {"complete all, single failure", Policy::CompleteAll, {{7}}, {0}, 7},
        {"complete all, all succeed", Policy::CompleteAll, {{0}, {0}}, {0, 1}, 0},
        {"stop on success after a failure", Policy::StopOnSuccess, {{7}, {0}, {0}}, {0, 1}, 0},
        {"stop on success, two failures", Policy::StopOnSuccess, {{7}, {8}}, {0, 1}, 102, "7 8 "},
        {"stop flag without error", Policy::StopOnError, {{0, true}, {0}}, {0}, 0},
        {"stop flag under complete all", Policy::CompleteAll, {{7, true}, {0}}, {0}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> ran;
        auto result = run(c.steps, c.policy, &ran);
        EXPECT_EQ(ran, c.ran);
        if (c.code == 0) {
            EXPECT_FALSE(result.has_value());
            continue;
        }
        // An assertion, because the lines below dereference the result.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->code, c.code);
        if (c.code == 102) {
            EXPECT_EQ(result->domain, kMVNErrorDomain);
            EXPECT_EQ(codes(MVNErrorsOfMultipleErrorsError(*result)), c.entries);
        }
    }
}

TEST_F(MVNAsynchronousTaskQueueTest, PolicyOutsideTheThreeIsRefusedBeforeAnythingRuns) {
    bool ran = false;
    // The cast forces in a value that is none of the three policies. The exception comes from make
    // itself, so there is no operation to add and the null completion does not matter.
    EXPECT_THROW(MVNAsynchronousTaskQueue::make(std::vector<MVNTask>{[&](MVNTaskNext next) { ran = true; next(std::nullopt, false); }},
                                                static_cast<Policy>(3), nullptr),
                 MVNException);
    EXPECT_FALSE(ran);
}

TEST_F(MVNAsynchronousTaskQueueTest, CancellingDuringTheSecondOfFiveEndsWith101AfterItReports) {
    std::vector<int> ran;
    std::shared_ptr<MVNAsynchronousTaskQueue> taskQueue;
    MVNTaskNext held;
    std::vector<MVNTask> tasks;
    for (int i = 0; i < 5; ++i)
        tasks.push_back([&, i](MVNTaskNext next) {
            ran.push_back(i);
            // Keeping next without calling it leaves the second task open, so the cancel below
            // arrives while that task is running.
            if (i == 1) held = next;  // its work is still under way
            else next(std::nullopt, false);
        });
    bool done = false;
    std::optional<Error> result;
    taskQueue = MVNAsynchronousTaskQueue::make(std::move(tasks), Policy::CompleteAll, [&](std::optional<Error> e) {
        done = true;
        result = e;
    });
    queue.addOperation(taskQueue);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return held != nullptr; }, 20));
    taskQueue->cancel();
    // Lets the main queue run dry, so a completion triggered by the cancel alone would already
    // have shown.
    foundation::RunLoop::runUntilIdle();
    EXPECT_FALSE(done) << "the running task is not interrupted";
    // The task reports success, yet the completion receives the cancelled code, and tasks 2 to 4
    // do not start.
    held(std::nullopt, false);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 20));
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->code, MVNErrorCodeCancelled);
    EXPECT_TRUE(taskQueue->waitUntilFinished(20));
}

TEST_F(MVNAsynchronousTaskQueueTest, CancelledBeforeItStartsRunsNoTaskAndWinsOverAnError) {
    bool ran = false, done = false;
    std::optional<Error> result;
    auto taskQueue = MVNAsynchronousTaskQueue::make(
        std::vector<MVNTask>{[&](MVNTaskNext next) {
            ran = true;
            // Error 7 differs from the cancelled code, so the result also tells whether this
            // task's report got through.
            next(MVNError(7), false);
        }},
        [&](std::optional<Error> e) {
            done = true;
            result = e;
        });
    taskQueue->cancel();
    // A task queue that is already cancelled still has to be added, since its completion is
    // expected to run all the same.
    queue.addOperation(taskQueue);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 20));
    EXPECT_FALSE(ran);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->code, MVNErrorCodeCancelled);
}

TEST_F(MVNAsynchronousTaskQueueTest, InlineNextStillLetsTheMainQueueRunAndASecondNextIsIgnored) {
    std::vector<std::string> order;
    bool done = false;
    int completions = 0;
    auto taskQueue = MVNAsynchronousTaskQueue::make(
        std::vector<MVNTask>{[&](MVNTaskNext next) {
             order.push_back("task 1");
             // Queued on the main queue before the task reports: it must run before task 2 starts.
             foundation::Queue::main()->async([&] { order.push_back("main queue"); });
             next(std::nullopt, false);
             // If this report counted, task 2 could start twice or error 7 could reach the
             // completion; the order, the number of completions and the empty error are each
             // checked for that.
             next(MVNError(7), false);  // ignored
         },
         [&](MVNTaskNext next) {
             order.push_back("task 2");
             next(std::nullopt, false);
         },
         [&](MVNTaskNext next) {
             order.push_back("task 3");
             next(std::nullopt, false);
         }},
        Policy::CompleteAll, [&](std::optional<Error> e) {
            ++completions;
            done = true;
            EXPECT_FALSE(e.has_value());
        });
    // Must be in place before the queue starts, as the message about the second report comes from
    // task 1's run.
    EngineLogCapture log;
    queue.addOperation(taskQueue);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 20));
    // Runs whatever is still queued after the completion, so a second completion would be counted
    // below.
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"task 1", "main queue", "task 2", "task 3"}));
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(log.contains("more than once"));
}

TEST_F(MVNAsynchronousTaskQueueTest, OperationQueueRunsOneTaskQueueAtATime) {
    std::vector<std::string> order;
    MVNTaskNext firstHeld;
    int done = 0;
    auto first = MVNAsynchronousTaskQueue::make(
        std::vector<MVNTask>{[&](MVNTaskNext next) {
            order.push_back("first");
            firstHeld = next;
        }},
        [&](std::optional<Error>) { ++done; });
    auto second = MVNAsynchronousTaskQueue::make(
        std::vector<MVNTask>{[&](MVNTaskNext next) {
            order.push_back("second");
            next(std::nullopt, false);
        }},
        [&](std::optional<Error>) { ++done; });
    // Added in this order, the first occupies the operation queue's one slot for as long as its
    // next is held.
    queue.addOperation(first);
    queue.addOperation(second);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return firstHeld != nullptr; }, 20));
    // Gives the second task queue every chance to start too early before the order is checked.
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    // Reporting ends the first task queue and frees the slot; both completions then bring done to
    // 2.
    firstHeld(std::nullopt, false);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done == 2; }, 20));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
