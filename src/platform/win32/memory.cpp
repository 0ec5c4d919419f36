#include "platform/memory.hpp"

#include <windows.h>

namespace orvik::platform {

void release_free_memory() noexcept {
    // Coalesces free blocks and decommits what the process heap can spare;
    // the CRT allocates from it.
    HeapCompact(GetProcessHeap(), 0);
}

void keep_freed_memory_for_reuse() noexcept {
    // The process heap keeps freed blocks committed until compacted.
}

void limit_heap_arenas() noexcept {
    // One process heap serves every thread.
}

} // namespace orvik::platform
