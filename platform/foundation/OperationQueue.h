#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

class OperationQueue;

// A unit of work for an OperationQueue. Subclasses override main(). A synchronous operation is finished when
// main() returns. An asynchronous one (isAsynchronous() answers true) counts as running until it calls
// finish(), from any thread, and its queue starts nothing in its place before that.
//
// start() always calls main(), also for an operation cancelled before it started: its body sees
// isCancelled() and is expected to end at once (an asynchronous one by calling finish()).
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Runs the operation on the calling thread; the queue calls it on one of its threads. Only the first call counts.
    void start();
    // Marks the operation cancelled; a running body notices through isCancelled().
    virtual void cancel();

    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    virtual bool isAsynchronous() const { return false; }

    // Runs once on the thread that finishes the operation, after it counts as finished and before its queue
    // starts the next operation in its place.
    void setCompletionBlock(std::function<void()> block);

    // Waits until the operation is finished and its completion block has run.
    void waitUntilFinished();
    bool waitUntilFinished(double timeoutSeconds);

protected:
    virtual void main() {}
    // Ends the operation; later calls do nothing.
    void finish();

private:
    friend class OperationQueue;
    mutable std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool started_ = false;
    bool cancelled_ = false;
    bool executing_ = false;
    bool finished_ = false;
    bool done_ = false;
    bool enqueued_ = false;
    std::function<void()> completion_;
    std::function<void()> leaveQueue_;  // set by the queue that runs the operation
};

// An operation that runs one block, unless it was cancelled before it started.
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    static std::shared_ptr<BlockOperation> make(std::function<void()> block) {
        return std::make_shared<BlockOperation>(std::move(block));
    }

protected:
    void main() override;

private:
    std::function<void()> block_;
};

// Runs operations on threads of its own, in the order added, at most maxConcurrentOperationCount at a time
// (1 gives strict one-after-another). Operations keep the queue's machinery alive until they finish, so an
// OperationQueue may be destroyed with work still waiting; that work still runs.
class OperationQueue {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;  // the number of processors, at least 2

    explicit OperationQueue(std::string name = {});
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const;

    // An operation belongs to one queue once; adding it again (or after it started) throws std::logic_error.
    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<BlockOperation> addOperation(std::function<void()> block);

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // The operations not finished yet (waiting or running), in the order added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    void cancelAllOperations();

    // Blocks the calling thread until every operation added so far has finished. Do not call it on the main
    // thread while an operation needs the main queue to finish.
    void waitUntilAllOperationsAreFinished();
    bool waitUntilAllOperationsAreFinished(double timeoutSeconds);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace foundation
