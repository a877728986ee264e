/*
 * Draws go to the installed source or, when none is set, to secureRandom32; one mutex covers both
 * drawing and replacing, so a source is not swapped while it runs.
 */
#include "platform/foundation/Random.h"

#include <mutex>
#include <utility>

#include "platform/foundation/Crypto.h"

namespace foundation {
namespace {

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}

RandomSource& installedSource() {
    static RandomSource source;
    return source;
}

}  // namespace

uint32_t random32() {
    std::lock_guard lock(sourceMutex());
    auto& source = installedSource();
    return source ? source() : secureRandom32();
}

void setRandomSource(RandomSource source) {
    std::lock_guard lock(sourceMutex());
    installedSource() = std::move(source);
}

}  // namespace foundation
