#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

namespace services {

// A reporting client that keeps what it is told in memory and sends nothing anywhere: the stand-in for the
// analytics and crash-reporting services, so the app's calls have somewhere to go and tests can see them.
// Safe on any thread.
class LocalEventLog {
public:
    // Only the latest events are kept.
    static constexpr std::size_t kMaximumEvents = 1000;

    struct Event {
        std::string name;
        foundation::Dictionary parameters;
        foundation::Date date;
    };

    void configure();
    bool isConfigured() const;
    // Events logged before configure() are dropped, as an unconfigured client drops them.
    void logEvent(const std::string& name, const foundation::Dictionary& parameters = {});
    std::vector<Event> events() const;
    // Not configured, no events.
    void reset();

protected:
    LocalEventLog() = default;

private:
    mutable std::mutex mutex_;
    bool configured_ = false;
    std::deque<Event> events_;
};

class Analytics : public LocalEventLog {
public:
    static Analytics& shared();
};

class CrashReporting : public LocalEventLog {
public:
    static CrashReporting& shared();
};

}  // namespace services
