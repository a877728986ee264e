#pragma once
#include <memory>

#include "platform/foundation/Date.h"

namespace foundation {

// The one source of time. The app runs on the system clock; tests install a manual clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock : public Clock {
public:
    Date now() const override;
};

// The process clock; the system clock until a test installs another. Passing null restores it.
Clock& processClock();
void setProcessClock(std::shared_ptr<Clock> clock);

}  // namespace foundation
