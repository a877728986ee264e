#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/foundation/Date.h"

namespace foundation {

// The one place where time-based work waits: delayed blocks, timers and animations register an action here
// for a date of the process clock. With the system clock a timer thread runs each action when its date
// comes; with a manual clock only ManualClock::advance() does. Actions must be short (they normally hand a
// block to a queue), because they run on the timer thread or inside advance().
class Scheduler {
public:
    using Action = std::function<void()>;
    using Id = std::uint64_t;

    static Scheduler& shared();

    // Items due at the same date run in the order they were scheduled.
    Id schedule(Date fireDate, Action action);
    // True when the item was still waiting; a cancelled item never runs.
    bool cancel(Id id);

    std::optional<Date> nextFireDate() const;
    std::size_t count() const;

    struct DueItem {
        Date fireDate;
        Action action;
    };
    // Removes and returns the earliest item due at or before `limit`.
    std::optional<DueItem> takeDue(Date limit);

    // Wakes the timer thread so that it looks at the process clock again.
    void clockChanged();
    // Drops every waiting item (tests call this between cases).
    void reset();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

private:
    Scheduler() = default;
    void ensureThread();
    void threadMain();

    using Key = std::pair<double, Id>;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Action> items_;
    std::unordered_map<Id, double> dates_;
    Id nextId_ = 1;
    bool threadStarted_ = false;
};

}  // namespace foundation
