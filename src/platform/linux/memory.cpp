#include "platform/memory.hpp"

#include <cstdlib> // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvik::platform {

void release_free_memory() noexcept {
#if defined(__GLIBC__)
    // Every arena, not only the top of the main heap: freed pages in the
    // middle of each are handed back too.
    malloc_trim(0);
#endif
}

void limit_heap_arenas() noexcept {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, HEAP_ARENAS);
#endif
}

void keep_freed_memory_for_reuse() noexcept {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

} // namespace orvik::platform
