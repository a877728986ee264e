/*
 * Runs a timer in three steps: arm gives the scheduler an action for one date, due runs at that
 * date and queues a delivery, and deliver calls the handler on the timer's queue. The scheduled
 * action and the queued block each hold a shared reference, so the timer lives on between steps.
 */
#include "platform/foundation/Timer.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"

namespace foundation {

Timer::Timer(Passkey, double interval, bool repeats, Handler handler, std::shared_ptr<Queue> queue)
    : interval_(std::max(kMinimumInterval, interval)),
      repeats_(repeats),
      handler_(std::move(handler)),
      queue_(queue ? std::move(queue) : Queue::main()) {}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Handler handler,
                                             std::shared_ptr<Queue> queue) {
    auto timer = std::make_shared<Timer>(Passkey{}, interval, repeats, std::move(handler), std::move(queue));
    std::lock_guard lock(timer->mutex_);
    timer->arm(currentClock()->now().addingTimeInterval(timer->interval_));
    return timer;
}

// Called with the mutex held.
void Timer::arm(Date fireDate) {
    fireDate_ = fireDate;
    scheduled_ = Scheduler::shared().schedule(fireDate, [self = shared_from_this(), fireDate] { self->due(fireDate); });
}

void Timer::due(Date fireDate) {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    if (repeats_) {
        // Skip the firings that lie in the past when the clock jumped ahead of us.
        double behind = currentClock()->now().timeIntervalSince(fireDate);
        // Picks the first multiple of the interval after now: with interval 10, fire date 100 and
        // the clock at 125, floor(2.5) + 1 = 3 steps lead to 130.
        double steps = behind > 0 ? std::floor(behind / interval_) + 1 : 1;
        arm(fireDate.addingTimeInterval(steps * interval_));
    }
    if (deliveryQueued_) return;
    deliveryQueued_ = true;
    queue_->async([self = shared_from_this()] { self->deliver(); });
}

void Timer::deliver() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the handler runs, so a firing that comes due meanwhile can be queued.
        deliveryQueued_ = false;
        if (!valid_) return;
        if (!repeats_) valid_ = false;
    }
    // Runs without the lock: the handler may call invalidate() on this timer, and the mutex is not
    // recursive.
    if (handler_) handler_(*this);
}

void Timer::invalidate() {
    Scheduler::Id scheduled;
    {
        std::lock_guard lock(mutex_);
        valid_ = false;
        scheduled = std::exchange(scheduled_, 0);
    }
    // Outside our lock: dropping the scheduled action may release the last other reference to us.
    if (scheduled) Scheduler::shared().cancel(scheduled);
}

bool Timer::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

Date Timer::fireDate() const {
    std::lock_guard lock(mutex_);
    return fireDate_;
}

}  // namespace foundation
