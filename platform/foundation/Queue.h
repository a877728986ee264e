#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace foundation {

using Block = std::function<void()>;

// The handle of a block queued with Queue::after(). Cancelling it before it runs means it never runs.
class DelayedBlock {
public:
    DelayedBlock() = default;
    void cancel();
    bool isCancelled() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    friend class Queue;
    struct State;
    std::shared_ptr<State> state_;
};

// A queue of blocks: the main queue (run by the main thread's run loop, see RunLoop.h), serial queues (one
// block at a time, in order, on a thread of their own) and concurrent queues (several worker threads).
//
// sync() never deadlocks on itself: when the queue is already current on the calling thread (the caller
// runs inside one of its blocks, or inside a sync() onto it further up the stack, or it is the main queue
// and the caller is the main thread) the block runs inline at once. A sync() onto a serial queue carries
// the caller's current queues along, so a block that syncs back to a queue waiting on it runs inline too;
// the main thread carries the main queue so even outside the main queue's blocks.
// A sync() onto a concurrent queue runs on the calling thread.
class Queue : public std::enable_shared_from_this<Queue> {
public:
    enum class Kind { Main, Serial, Concurrent };

    virtual ~Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // The queue of the main thread. Its blocks run when the main thread runs the loop (RunLoop).
    static std::shared_ptr<Queue> main();
    // A process-wide concurrent queue for background work.
    static std::shared_ptr<Queue> global();
    static std::shared_ptr<Queue> makeSerial(std::string label);
    // width 0 picks the number of processors (at least 2).
    static std::shared_ptr<Queue> makeConcurrent(std::string label, int width = 0);

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }

    void async(Block block);
    // Runs `work` on the queue and waits for it; answers its result and passes its exception on.
    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&>;
    // Queues `block` on this queue once `seconds` of the process clock have passed.
    DelayedBlock after(double seconds, Block block);
    // True on a thread that runs one of this queue's blocks (or a sync onto it).
    bool isCurrent() const;

protected:
    Queue(Kind kind, std::string label);
    virtual void enqueue(Block block) = 0;
    // Runs `block` on the queue and waits; called only when the queue is not current.
    virtual void runSync(const Block& block) = 0;
    std::uint64_t id() const { return id_; }

private:
    void syncBlock(const Block& block);

    Kind kind_;
    std::string label_;
    std::uint64_t id_;
};

template <class F>
auto Queue::sync(F&& work) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        syncBlock([&] { work(); });
    } else {
        std::optional<Result> result;
        syncBlock([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// Runs a block once per flag, however many threads race for it; reset() lets tests start again.
class Once {
public:
    void operator()(const std::function<void()>& block);
    bool hasRun() const { return done_.load(std::memory_order_acquire); }
    void reset();

private:
    std::mutex mutex_;
    std::atomic<bool> done_{false};
};

}  // namespace foundation
