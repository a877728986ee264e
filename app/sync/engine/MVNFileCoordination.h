#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/Queue.h"

// Coordinated access that gives up when it is not granted within a time-out: the limit bounds the wait, never
// the work. Each call blocks; the accessor runs once on the calling thread, or never. `error` must be given and
// is left alone on success; a time-out gives the coordinator's cancellation error (3072) or, when the grant
// came just after the deadline, "MVNErrorDomain" 106. The coordinator is shared so the deadline's check keeps
// it alive until it fires.

// The process's one serial queue of deadline checks ("…queue.filecoordinatortimeout"), made on first use.
std::shared_ptr<foundation::Queue> mvn_timeoutQueue();

void mvn_coordinateReadingItemAtURL(const std::shared_ptr<foundation::FileCoordinator>& coordinator,
                                    const std::string& url, unsigned options, double timeout, foundation::Error* error,
                                    const std::function<void(const std::string&)>& accessor);
void mvn_coordinateReadingItemAtURL(const std::shared_ptr<foundation::FileCoordinator>& coordinator,
                                    const std::string& readingURL, unsigned readingOptions,
                                    const std::string& writingURL, unsigned writingOptions, double timeout,
                                    foundation::Error* error,
                                    const std::function<void(const std::string&, const std::string&)>& accessor);
void mvn_coordinateWritingItemAtURL(const std::shared_ptr<foundation::FileCoordinator>& coordinator,
                                    const std::string& url, unsigned options, double timeout, foundation::Error* error,
                                    const std::function<void(const std::string&)>& accessor);
