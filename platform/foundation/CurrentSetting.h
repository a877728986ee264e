#pragma once
// The "current" time zone and locale: a value set by the user or a test, else the machine's, read afresh.
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace foundation {

template <class T>
class CurrentSetting {
public:
    template <class Fallback>
    T get(Fallback fallback) const {
        {
            std::lock_guard lock(mutex_);
            if (value_) return *value_;
        }
        return fallback();
    }

    // Posts `notification` when the key (the name or id) of the current value changes. It is posted outside
    // the lock, because observers ask for the current value at once.
    template <class Fallback, class Key>
    void set(std::optional<T> value, Fallback fallback, Key key, const char* notification) {
        std::string before = key(get(fallback));
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
        }
        if (key(get(fallback)) != before) NotificationCenter::defaultCenter()->post(notification);
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

}  // namespace foundation
