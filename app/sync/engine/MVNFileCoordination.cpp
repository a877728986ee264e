/*
 * Puts a deadline on waiting for coordinated file access. Each public function wraps its accessor
 * and hands the request to one helper, which schedules a check on a serial queue and then blocks
 * in the coordinator. Grant and check both pass through that queue, so whichever runs first
 * decides: the accessor starts, or the request is cancelled. The outcome lives in a small shared
 * record, read back through the same queue once the coordinator returns.
 */
#include "app/sync/engine/MVNFileCoordination.h"

#include <optional>

#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"

using foundation::Error;

namespace {

// Shared by the caller, the check and the wrapper; written only on the time-out queue.
struct Access {
    bool started = false;
    std::optional<Error> timeoutError;
};

// Runs one access under the deadline: `request` asks the coordinator with a wrapper that marks the start.
void timeLimited(const std::shared_ptr<foundation::FileCoordinator>& coordinator, double timeout, Error* error,
                 const std::function<bool(const std::function<bool()>& begin, Error* platformError)>& request) {
    // Shared ownership, because the check may fire after this call has returned and its stack is
    // gone.
    auto access = std::make_shared<Access>();
    auto queue = mvn_timeoutQueue();
    queue->after(timeout, [access, coordinator] {
        // With a timeout of 10, a grant at 4 sets the flag and the check at 10 does nothing, even
        // if the accessor is still working.
        if (access->started) return;
        coordinator->cancel();
        access->timeoutError = MVNError(MVNErrorCodeFileCoordinatorTimedOut);
    });
    // The wrapper's first act, in the queue's order with the check: true when the accessor may run.
    auto begin = [access, queue] {
        // The accessor itself runs outside this block, so long file work doesn't hold up the
        // deadlines of other calls.
        return queue->sync([&] {
            access->started = true;
            return !access->timeoutError.has_value();
        });
    };
    Error platformError;
    bool granted = request(begin, &platformError);
    std::optional<Error> timedOut = queue->sync([&] { return access->timeoutError; });
    if (timedOut && error) *error = *timedOut;
    // Written last, so the coordinator's own error replaces the time-out error when both exist. An
    // empty domain means it reported none.
    if (!granted && !platformError.domain.empty() && error) *error = platformError;
}

}  // namespace

std::shared_ptr<foundation::Queue> mvn_timeoutQueue() {
    static const std::shared_ptr<foundation::Queue> queue =
        foundation::Queue::makeSerial(std::string(kMVNReverseDomainPrefix) + "mervions.queue.filecoordinatortimeout");
    return queue;
}

void mvn_coordinateReadingItemAtURL(const std::shared_ptr<foundation::FileCoordinator>& coordinator,
                                    const std::string& url, unsigned options, double timeout, Error* error,
                                    const std::function<void(const std::string&)>& accessor) {
    timeLimited(coordinator, timeout, error, [&](const auto& begin, Error* platformError) {
        return coordinator->coordinateReading(url, options, platformError, [&](const std::string& granted) {
            if (begin()) accessor(granted);
        });
    });
}

void mvn_coordinateReadingItemAtURL(const std::shared_ptr<foundation::FileCoordinator>& coordinator,
                                    const std::string& readingURL, unsigned readingOptions,
                                    const std::string& writingURL, unsigned writingOptions, double timeout, Error* error,
                                    const std::function<void(const std::string&, const std::string&)>& accessor) {
    // One deadline covers both items, and the wait ends only when the two are granted together.
    timeLimited(coordinator, timeout, error, [&](const auto& begin, Error* platformError) {
        return coordinator->coordinateReadingAndWriting(
            readingURL, readingOptions, writingURL, writingOptions, platformError,
            [&](const std::string& reading, const std::string& writing) {
                if (begin()) accessor(reading, writing);
            });
    });
}

void mvn_coordinateWritingItemAtURL(const std::shared_ptr<foundation::FileCoordinator>& coordinator,
                                    const std::string& url, unsigned options, double timeout, Error* error,
                                    const std::function<void(const std::string&)>& accessor) {
    timeLimited(coordinator, timeout, error, [&](const auto& begin, Error* platformError) {
        return coordinator->coordinateWriting(url, options, platformError, [&](const std::string& granted) {
            // A grant arriving after the check skips the accessor, so nothing is written, and the
            // caller gets the time-out error.
            if (begin()) accessor(granted);
        });
    });
}
