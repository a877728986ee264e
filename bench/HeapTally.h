#pragma once
// Every heap allocation of the program counted, malloc's as well as C++'s: pixel buffers, cairo's surfaces
// and the codecs' work memory come from malloc. glibc's own entry points do the work; these only keep the
// tally. Include it in one file of a benchmark program.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace benchsupport {

inline std::atomic<std::size_t> gLiveBytes{0}, gPeakBytes{0};

inline void* tally(void* p) {
    if (!p) return p;
    const std::size_t live = gLiveBytes += malloc_usable_size(p);
    for (std::size_t peak = gPeakBytes; live > peak && !gPeakBytes.compare_exchange_weak(peak, live);) {
    }
    return p;
}

inline void untally(void* p) {
    if (p) gLiveBytes -= malloc_usable_size(p);
}

// Starts a new peak from what is live now; answers that.
inline std::size_t startPeak() {
    const std::size_t live = gLiveBytes;
    gPeakBytes = live;
    return live;
}

}  // namespace benchsupport

extern "C" {
void* malloc(std::size_t size) { return benchsupport::tally(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return benchsupport::tally(__libc_calloc(count, size)); }
void* realloc(void* p, std::size_t size) {
    benchsupport::untally(p);
    void* moved = __libc_realloc(p, size);
    if (!moved && p && size) benchsupport::tally(p);  // refused: the old block is still held
    return benchsupport::tally(moved);
}
void* memalign(std::size_t alignment, std::size_t size) { return benchsupport::tally(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    benchsupport::untally(p);
    __libc_free(p);
}
}
