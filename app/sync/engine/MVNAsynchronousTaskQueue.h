#pragma once
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Queue.h"

// When a run of tasks stops early.
enum class MVNTaskQueueTerminationPolicy : int32_t {
    StopOnError = 0,    // at the first error; the completion gets it
    StopOnSuccess = 1,  // at the first success
    CompleteAll = 2,    // never
};

// A task reports once through `next`, from any thread, also before it returns: its error or nothing, and
// whether the run stops after it.
using MVNTaskNext = std::function<void(std::optional<foundation::Error> error, bool stop)>;
using MVNTask = std::function<void(MVNTaskNext next)>;
using MVNTaskCompletion = std::function<void(std::optional<foundation::Error> error)>;

// The entries of a 102 error, one per task that ran: its error, or nothing where it reported none.
std::vector<std::optional<foundation::Error>> MVNErrorsOfMultipleErrorsError(const foundation::Error& error);
foundation::Error MVNMultipleErrorsError(const std::vector<std::optional<foundation::Error>>& entries);

// Asynchronous steps run strictly one after another, each started on the owner's main queue, as one operation
// of an operation queue: it counts as running until its completion has been called. Every task start, every
// report and the completion hop to the main queue by an asynchronous dispatch, so the main queue gets a turn
// between two tasks even when a task reports before it returns. Cancelling does not interrupt the running task;
// the run ends at the next boundary and the completion receives 101.
class MVNAsynchronousTaskQueue : public foundation::Operation {
public:
    // An out-of-range policy raises MVNException "Invalid policy" here, before anything runs.
    static std::shared_ptr<MVNAsynchronousTaskQueue> make(std::vector<MVNTask> tasks,
                                                          MVNTaskQueueTerminationPolicy policy,
                                                          MVNTaskCompletion completion,
                                                          std::shared_ptr<foundation::Queue> mainQueue = nullptr);
    static std::shared_ptr<MVNAsynchronousTaskQueue> make(std::vector<MVNTask> tasks, MVNTaskCompletion completion,
                                                          std::shared_ptr<foundation::Queue> mainQueue = nullptr);
    static std::shared_ptr<MVNAsynchronousTaskQueue> make(MVNTask task, size_t repeatCount,
                                                          MVNTaskQueueTerminationPolicy policy,
                                                          MVNTaskCompletion completion,
                                                          std::shared_ptr<foundation::Queue> mainQueue = nullptr);
    static std::shared_ptr<MVNAsynchronousTaskQueue> make(MVNTask task, MVNTaskCompletion completion,
                                                          std::shared_ptr<foundation::Queue> mainQueue = nullptr);

    MVNAsynchronousTaskQueue(std::vector<MVNTask> tasks, MVNTaskQueueTerminationPolicy policy,
                             MVNTaskCompletion completion, std::shared_ptr<foundation::Queue> mainQueue);

    bool isAsynchronous() const override { return true; }
    MVNTaskQueueTerminationPolicy terminationPolicy() const { return policy_; }
    size_t numberOfTasks() const { return taskCount_; }

    // A label for the owner, readable from any thread.
    std::any info() const;
    void setInfo(std::any info);

protected:
    void main() override;

private:
    void startNextTask();
    void taskDidReport(std::optional<foundation::Error> error, bool stop);
    void finishRun();
    std::optional<foundation::Error> combineErrors() const;
    std::shared_ptr<MVNAsynchronousTaskQueue> self();

    std::vector<MVNTask> tasks_;
    size_t taskCount_ = 0;
    MVNTaskQueueTerminationPolicy policy_;
    MVNTaskCompletion completion_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    // Touched on the main queue only.
    std::vector<std::optional<foundation::Error>> errors_;
    size_t nextTask_ = 0;
    bool finishing_ = false;

    mutable std::mutex infoMutex_;
    std::any info_;
};

// An operation whose work is one asynchronous task: it begins on the owner's main queue and counts as running
// until endAsynchronousTask().
class MVNAsynchronousOperation : public foundation::Operation {
public:
    explicit MVNAsynchronousOperation(std::shared_ptr<foundation::Queue> mainQueue = nullptr);
    bool isAsynchronous() const override { return true; }
    void endAsynchronousTask() { finish(); }

protected:
    void main() override;
    // The work; the base ends at once.
    virtual void beginAsynchronousTask() { endAsynchronousTask(); }

private:
    std::shared_ptr<foundation::Queue> mainQueue_;
};
