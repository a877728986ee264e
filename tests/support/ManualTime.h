#pragma once
#include <cstddef>
#include <memory>

#include "platform/foundation/Clock.h"

namespace testsupport {

// Drops what the process holds between tests: waiting main-queue blocks, scheduled delayed blocks and
// timers, the default notification centre; restores the system clock; makes the calling thread the main one.
void resetProcessState();

// Resets the process state and installs a manual clock for the life of the object, then resets again.
class ManualTime {
public:
    explicit ManualTime(foundation::Date start = foundation::ManualClock::kDefaultStart);
    ~ManualTime();
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    foundation::ManualClock& clock() { return *clock_; }
    foundation::Date now() const { return clock_->now(); }
    // Moves time on, firing what falls due; answers the number of main-queue blocks run.
    std::size_t advance(double seconds) { return clock_->advance(seconds); }

private:
    std::shared_ptr<foundation::ManualClock> clock_;
};

}  // namespace testsupport
