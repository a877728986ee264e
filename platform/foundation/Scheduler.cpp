/*
 * Keeps actions sorted by fire date and runs them on one detached timer thread. items_ holds the
 * actions under a key of time and id, and dates_ finds the time for an id; both change together
 * under mutex_. With a manual clock the thread only waits, and takeDue hands due actions to its
 * caller instead.
 */
#include "platform/foundation/Scheduler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

namespace foundation {

Scheduler& Scheduler::shared() {
    // Never destroyed: the timer thread may still wait on it while the process exits.
    static Scheduler* scheduler = new Scheduler;
    return *scheduler;
}

Scheduler::Id Scheduler::schedule(Date fireDate, Action action) {
    std::lock_guard lock(mutex_);
    // Ids rise, so actions with the same date fire in the order they were scheduled: (10.0, 3)
    // sorts before (10.0, 4).
    Id id = nextId_++;
    double at = fireDate.timeIntervalSinceReferenceDate();
    // Must be asked before the insert. A later item does not shorten the thread's current wait, so
    // it needs no wake.
    bool earliest = items_.empty() || Key{at, id} < items_.begin()->first;
    items_.emplace(Key{at, id}, std::move(action));
    dates_.emplace(id, at);
    ensureThread();
    if (earliest) wake_.notify_all();
    return id;
}

bool Scheduler::cancel(Id id) {
    Action dropped;  // destroyed outside the lock: it may own objects whose destructors schedule
    std::lock_guard lock(mutex_);
    auto found = dates_.find(id);
    // An action leaves both maps before it runs, so cancelling one that has started answers false
    // and does not stop it.
    if (found == dates_.end()) return false;
    auto item = items_.find(Key{found->second, id});
    dropped = std::move(item->second);
    items_.erase(item);
    dates_.erase(found);
    return true;
}

std::optional<Date> Scheduler::nextFireDate() const {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return Date::fromReferenceInterval(items_.begin()->first.first);
}

std::size_t Scheduler::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::optional<Scheduler::DueItem> Scheduler::takeDue(Date limit) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    auto first = items_.begin();
    // An item dated exactly at the limit is due.
    if (first->first.first > limit.timeIntervalSinceReferenceDate()) return std::nullopt;
    DueItem due{Date::fromReferenceInterval(first->first.first), std::move(first->second)};
    // The id is read from the item's key, so this has to come before the item is erased.
    dates_.erase(first->first.second);
    items_.erase(first);
    return due;
}

void Scheduler::clockChanged() {
    std::lock_guard lock(mutex_);
    // The thread may be waiting by the old clock, or without a time limit under a manual one;
    // waking makes it read the clock again.
    wake_.notify_all();
}

void Scheduler::reset() {
    // Destroyed after the lock is released, for the same reason as in cancel().
    std::map<Key, Action> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(items_);
    dates_.clear();
    wake_.notify_all();
}

// Call with mutex_ held, which keeps two callers from both starting a thread.
void Scheduler::ensureThread() {
    if (threadStarted_) return;
    threadStarted_ = true;
    std::thread([this] { threadMain(); }).detach();
}

void Scheduler::threadMain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Clock> clock = currentClock();
        if (items_.empty() || clock->isManual()) {
            wake_.wait(lock);
            continue;
        }
        double now = clock->now().timeIntervalSinceReferenceDate();
        auto first = items_.begin();
        double wait = first->first.first - now;
        // An item 9000 seconds away is waited for in steps of 3600, 3600 and 1800 seconds.
        if (wait > 0) {
            // Woken early by a new earliest item or a clock swap; otherwise re-checks the clock at the date.
            // Long waits are cut into hours so that far dates cannot overflow the wait.
            wake_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 3600.0)));
            continue;
        }
        Action action = std::move(first->second);
        dates_.erase(first->first.second);
        items_.erase(first);
        // Released so that the action can itself schedule or cancel.
        lock.unlock();
        // An exception that left this thread would end the process.
        try {
            action();
        } catch (const std::exception& error) {
            logError("Scheduler", std::string("scheduled action failed: ") + error.what());
        } catch (...) {
            logError("Scheduler", "scheduled action failed");
        }
        // Drops what the action captured while the lock is still free, since those destructors may
        // schedule too.
        action = nullptr;
        lock.lock();
    }
}

}  // namespace foundation
