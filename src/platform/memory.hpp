// Giving freed heap memory back to the system after big work: allocators keep
// what a large operation freed for reuse, so the process stays as big as its
// peak until told otherwise.
#pragma once

namespace orvik::platform {

// Returns the free memory the allocator holds to the system where it can.
// Costs a walk over the heap (milliseconds); call it after big work, not per
// request.
void release_free_memory() noexcept;

} // namespace orvik::platform
