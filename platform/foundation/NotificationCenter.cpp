/*
 * Keeps a registry of observer entries and delivers posted notifications to the matching ones. The
 * centre owns the registry, while an observer handle shares its entry and refers to the registry
 * weakly, so either may be destroyed first. Posting takes a snapshot of the matching entries under
 * the registry lock and calls handlers without it; each entry then decides under its own lock
 * whether it is still active. Removal switches the entry off, waits for deliveries on other
 * threads, and then takes it out of the registry.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace foundation {

struct NotificationObserver::Entry {
    // The filters, handler and queue are set before the entry is registered and not changed
    // afterwards, so they are read without the mutex, which guards active and delivering.
    std::string name;
    const void* object = nullptr;
    NotificationCenter::Handler handler;
    std::shared_ptr<Queue> queue;

    std::mutex mutex;
    std::condition_variable idle;
    bool active = true;
    std::vector<std::thread::id> delivering;  // threads inside the handler right now

    bool matches(const Notification& notification) const {
        return (name.empty() || name == notification.name) && (!object || object == notification.object);
    }

    void deliver(const Notification& notification) {
        auto self = std::this_thread::get_id();
        {
            // Checking active and recording the thread form one step: a concurrent deactivate()
            // either sees this delivery and waits for it, or stops it here.
            std::lock_guard lock(mutex);
            if (!active) return;
            delivering.push_back(self);
        }
        // A destructor does the clean-up so that a throwing handler is also signed off. It erases
        // one record only: if the handler posts to itself, the list holds this thread twice and
        // the outer delivery stays recorded.
        struct Leave {
            Entry& entry;
            std::thread::id thread;
            ~Leave() {
                std::lock_guard lock(entry.mutex);
                entry.delivering.erase(std::find(entry.delivering.begin(), entry.delivering.end(), thread));
                entry.idle.notify_all();
            }
        } leave{*this, self};
        handler(notification);
    }

    // The caller must not hold a lock that a running handler needs, or the wait cannot end.
    void deactivate() {
        auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        active = false;
        // Deliveries on other threads end first; one on this thread is our caller and cannot be waited for.
        idle.wait(lock, [&] {
            return std::all_of(delivering.begin(), delivering.end(), [&](auto id) { return id == self; });
        });
    }
};

struct NotificationObserver::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
};

NotificationObserver& NotificationObserver::operator=(NotificationObserver&& other) noexcept {
    if (this != &other) {
        // Ends the registration held so far, including its wait, before the other one is taken
        // over.
        remove();
        registry_ = std::move(other.registry_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void NotificationObserver::remove() {
    if (!entry_) return;
    entry_->deactivate();
    // The registry is gone if the centre was destroyed first; deactivating the entry was then
    // enough. entry_ still holds a reference during the erase, so the handler is not destroyed
    // under the registry lock.
    if (auto registry = registry_.lock()) {
        std::lock_guard lock(registry->mutex);
        std::erase(registry->entries, entry_);
    }
    entry_.reset();
    registry_.reset();
}

bool NotificationObserver::isActive() const {
    if (!entry_) return false;
    std::lock_guard lock(entry_->mutex);
    return entry_->active;
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<NotificationObserver::Registry>()) {}

namespace {
std::mutex gDefaultMutex;
std::shared_ptr<NotificationCenter>& defaultSlot() {
    // Allocated once and not deleted, so the slot stays usable while other static objects are
    // destroyed at exit.
    static auto* slot = new std::shared_ptr<NotificationCenter>;
    return *slot;
}
}  // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    std::lock_guard lock(gDefaultMutex);
    if (!defaultSlot()) defaultSlot() = std::make_shared<NotificationCenter>();
    return defaultSlot();
}

void NotificationCenter::resetDefaultCenter() {
    // Declared before the lock so that the old centre is released after unlocking; destroying its
    // handlers could otherwise lead back into defaultCenter() and block.
    std::shared_ptr<NotificationCenter> previous;
    std::lock_guard lock(gDefaultMutex);
    previous.swap(defaultSlot());
}

NotificationObserver NotificationCenter::addObserver(std::string name, const void* object, Handler handler,
                                                     std::shared_ptr<Queue> queue) {
    NotificationObserver observer;
    if (!handler) return observer;
    auto entry = std::make_shared<NotificationObserver::Entry>();
    entry->name = std::move(name);
    entry->object = object;
    entry->handler = std::move(handler);
    entry->queue = std::move(queue);
    {
        std::lock_guard lock(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    observer.registry_ = registry_;
    observer.entry_ = std::move(entry);
    return observer;
}

void NotificationCenter::post(const Notification& notification) {
    // The snapshot keeps entries alive and lets handlers add or remove observers without blocking
    // on the registry. An observer added during the post misses this notification; one removed
    // before its turn is skipped by deliver().
    std::vector<std::shared_ptr<NotificationObserver::Entry>> targets;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& entry : registry_->entries)
            if (entry->matches(notification)) targets.push_back(entry);
    }
    std::shared_ptr<const Notification> shared;
    for (const auto& entry : targets) {
        if (entry->queue) {
            // Queued deliveries may outlive the caller's notification, so they share one copy,
            // made only when a queued observer matches.
            if (!shared) shared = std::make_shared<const Notification>(notification);
            entry->queue->async([entry, shared] { entry->deliver(*shared); });
        } else {
            entry->deliver(notification);
        }
    }
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
    Notification notification;
    notification.name = std::move(name);
    notification.object = object;
    notification.userInfo = std::move(userInfo);
    post(notification);
}

}  // namespace foundation
