#pragma once
// Shared by the queue implementations only; not for use outside platform/foundation.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace foundation::detail {

// The queues current on this thread, innermost last.
std::vector<std::uint64_t>& currentQueues();

// Makes `context` plus `queue` the current queues for the life of the scope.
class CurrentScope {
public:
    CurrentScope(std::vector<std::uint64_t> context, std::uint64_t queue);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    std::vector<std::uint64_t> saved_;
};

// Runs the main queue's blocks until it is empty; answers how many ran. Main thread only.
std::size_t drainMainQueue();

// One queued block with the current queues it runs under (empty for async, the caller's for sync).
struct QueueItem {
    std::function<void()> block;
    std::vector<std::uint64_t> context;
};

// Hands `block` to `push` as an item that carries the caller's current queues, waits until it has run and
// passes its exception on.
void pushAndWait(const std::function<void()>& block, const std::function<void(QueueItem)>& push);

}  // namespace foundation::detail
