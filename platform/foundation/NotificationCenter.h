#pragma once
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/Queue.h"

namespace foundation {

using UserInfo = std::map<std::string, std::any>;

// A notification: a name, an optional object and user info. The object is an identity (`object`, compared by
// address for the observers' filter) with an optional value (`objectValue`, e.g. a file name); either may be
// set alone.
struct Notification {
    std::string name;
    const void* object = nullptr;
    std::any objectValue;
    UserInfo userInfo;

    // The object value or a user-info entry as a T, or null when it is missing or of another type.
    template <class T>
    const T* objectAs() const {
        return std::any_cast<T>(&objectValue);
    }
    template <class T>
    const T* userInfoValue(const std::string& key) const {
        auto found = userInfo.find(key);
        return found == userInfo.end() ? nullptr : std::any_cast<T>(&found->second);
    }
};

class NotificationCenter;

// The registration of one observer. It removes itself when destroyed or when remove() is called. Removal is
// safe from inside the observer's own handler and while a post is delivering; once remove() returns, the
// handler is not called again and is not running on another thread (it may still be running further up the
// calling thread's own stack).
class NotificationObserver {
public:
    NotificationObserver() = default;
    NotificationObserver(NotificationObserver&& other) noexcept = default;
    NotificationObserver& operator=(NotificationObserver&& other) noexcept;
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;
    ~NotificationObserver() { remove(); }

    void remove();
    bool isActive() const;

    struct Entry;
    struct Registry;

private:
    friend class NotificationCenter;
    std::weak_ptr<Registry> registry_;
    std::shared_ptr<Entry> entry_;
};

// Delivers posted notifications to the observers whose name and object filters match, in the order they were
// added. Posting is safe from any thread. An observer without a queue is called synchronously on the posting
// thread; one with a queue is called asynchronously on that queue.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();

    // The process-wide centre, created on first use; resetDefaultCenter() replaces it (tests).
    static std::shared_ptr<NotificationCenter> defaultCenter();
    static void resetDefaultCenter();

    // An empty name matches every name; a null object matches every object.
    [[nodiscard]] NotificationObserver addObserver(std::string name, const void* object, Handler handler,
                                                   std::shared_ptr<Queue> queue = nullptr);
    [[nodiscard]] NotificationObserver addObserver(std::string name, Handler handler,
                                                   std::shared_ptr<Queue> queue = nullptr) {
        return addObserver(std::move(name), nullptr, std::move(handler), std::move(queue));
    }
    void removeObserver(NotificationObserver& observer) { observer.remove(); }

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});

private:
    std::shared_ptr<NotificationObserver::Registry> registry_;
};

}  // namespace foundation
