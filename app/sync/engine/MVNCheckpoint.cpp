/*
 * Holds one process-wide handler and passes checkpoint names to it, with an atomic flag that turns
 * calls away while none is set.
 */
#include "app/sync/engine/MVNCheckpoint.h"

#include <atomic>

namespace {
MVNCheckpointHandler gHandler;
std::atomic<bool> gInstalled{false};
}  // namespace

void MVNSetCheckpointHandler(MVNCheckpointHandler handler) {
    gHandler = std::move(handler);
    gInstalled.store(static_cast<bool>(gHandler), std::memory_order_release);
}

void MVNCheckpoint(std::string_view name) {
    if (gInstalled.load(std::memory_order_acquire) && gHandler) gHandler(name);
}
