#pragma once
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Date.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Scheduler.h"

namespace foundation {

// A one-shot or repeating timer on a queue (the main queue by default), driven by the process clock through
// the scheduler. A scheduled timer keeps itself alive until it has fired (one-shot) or is invalidated
// (repeating), so the returned pointer is only needed to invalidate it. A repeating timer fires at
// start + n * interval; when its queue falls behind, firings are not piled up. An invalidated timer never
// fires again, even when a firing was already handed to its queue.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Handler = std::function<void(Timer&)>;

    // The shortest interval; shorter ones (and zero) are raised to it so that a repeating timer cannot spin.
    static constexpr double kMinimumInterval = 0.0001;

    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Handler handler,
                                                 std::shared_ptr<Queue> queue = nullptr);

    void invalidate();
    bool isValid() const;
    double timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // When the timer fires next (or last fired, once it is no longer valid).
    Date fireDate() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    Timer(Passkey, double interval, bool repeats, Handler handler, std::shared_ptr<Queue> queue);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    void arm(Date fireDate);
    void due(Date fireDate);
    void deliver();

    const double interval_;
    const bool repeats_;
    Handler handler_;
    const std::shared_ptr<Queue> queue_;

    mutable std::mutex mutex_;
    bool valid_ = true;
    bool deliveryQueued_ = false;
    Date fireDate_;
    Scheduler::Id scheduled_ = 0;
};

}  // namespace foundation
