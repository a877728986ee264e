#pragma once
#include <cstdint>
#include <functional>

namespace foundation {

// The process's 32-bit random numbers, for draws that tests must be able to script (like the clock):
// secureRandom32 unless a source of the test's own is in place. Safe from any thread.
uint32_t random32();

using RandomSource = std::function<uint32_t()>;
// Replaces the source for the whole process; null restores secureRandom32. A source is called from whichever
// thread draws, one call at a time.
void setRandomSource(RandomSource source);

}  // namespace foundation
