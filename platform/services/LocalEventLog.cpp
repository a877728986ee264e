/*
 * Keeps reported events in memory behind a mutex. Analytics and crash reporting are two separate
 * process-wide instances of the same log, so configuring or resetting one leaves the other as it
 * was.
 */
#include "platform/services/LocalEventLog.h"

#include "platform/foundation/Clock.h"

namespace services {

void LocalEventLog::configure() {
    std::lock_guard lock(mutex_);
    configured_ = true;
}

bool LocalEventLog::isConfigured() const {
    std::lock_guard lock(mutex_);
    return configured_;
}

void LocalEventLog::logEvent(const std::string& name, const foundation::Dictionary& parameters) {
    foundation::Date now = foundation::currentClock()->now();
    std::lock_guard lock(mutex_);
    if (!configured_) return;
    events_.push_back(Event{name, parameters, now});
    // Each call adds one event, so dropping one from the front holds the limit: the 1001st event
    // pushes out the first.
    if (events_.size() > kMaximumEvents) events_.pop_front();
}

std::vector<LocalEventLog::Event> LocalEventLog::events() const {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
}

void LocalEventLog::reset() {
    std::lock_guard lock(mutex_);
    configured_ = false;
    events_.clear();
}

Analytics& Analytics::shared() {
    static Analytics analytics;
    return analytics;
}

CrashReporting& CrashReporting::shared() {
    static CrashReporting reporting;
    return reporting;
}

}  // namespace services
