// Giving freed heap memory back to the system after big work: allocators keep
// what a large operation freed for reuse, so the process stays as big as its
// peak until told otherwise.
#pragma once

namespace orvik::platform {

// Returns the free memory the allocator holds to the system where it can.
// Costs a walk over the heap (milliseconds); call it after big work, not per
// request.
void release_free_memory() noexcept;

// Lets the allocator keep up to 32 MiB freed at the top of each heap instead
// of handing it back after each large free: work that allocates and frees
// buffers in turn (a deflate state per stream of a saved PDF) would
// otherwise fault the same pages in again and again. release_free_memory
// still gives everything back.
void keep_freed_memory_for_reuse() noexcept;

// Lets the threads of this process share two heaps instead of one per
// thread that happens to allocate at the same time as another (glibc makes up
// to eight per core). Freed memory at the top of a thread's heap is never
// given back while the process is idle (only the main heap's is), so a burst
// of connection threads would otherwise leave the agent holding the peak of
// each. Call before other threads start.
void limit_heap_arenas() noexcept;

// How many heaps limit_heap_arenas allows.
inline constexpr int HEAP_ARENAS = 2;

} // namespace orvik::platform
