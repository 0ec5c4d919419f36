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

} // namespace orvik::platform
