/*
 * Clears the process-wide state before a manual clock goes in and again when its owner goes, so
 * tests don't inherit each other's queued work or time.
 */
#include "tests/support/ManualTime.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"

namespace testsupport {

void resetProcessState() {
    foundation::Scheduler::shared().reset();
    foundation::RunLoop::reset();
    foundation::NotificationCenter::resetDefaultCenter();
    foundation::setProcessClock(nullptr);
}

ManualTime::ManualTime(foundation::Date start) : clock_(std::make_shared<foundation::ManualClock>(start)) {
    // Must precede the installation, since the reset also clears the process clock.
    resetProcessState();
    foundation::setProcessClock(clock_);
}

ManualTime::~ManualTime() { resetProcessState(); }

}  // namespace testsupport
