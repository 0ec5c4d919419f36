// After big work the engine hands freed heap memory back to the system, also
// what lies below blocks still in use, which the allocator keeps otherwise.
#include "core/mupdf_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace orvik::test {
namespace {

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool OWN_ALLOCATOR = true;
#elif defined(__has_feature)
constexpr bool OWN_ALLOCATOR = __has_feature(address_sanitizer);
#else
constexpr bool OWN_ALLOCATOR = false;
#endif

TEST(EngineMemoryRelease, FreedHeapBelowLiveBlocksGoesBackToTheSystem) {
    if (OWN_ALLOCATOR) {
        GTEST_SKIP() << "the address sanitizer's allocator keeps a heap of its own";
    }
    mupdf_context();                        // the engine's allocator settings apply from here on
    constexpr std::size_t block = 64 << 10; // heap blocks, not mappings of their own
    constexpr int blocks = 2048;            // 128 MiB
    std::vector<void*> freed;
    for (int k = 0; k < blocks; ++k) {
        freed.push_back(std::malloc(block));
        std::memset(freed.back(), 1, block);
    }
    void* kept = std::malloc(block); // above them all: the heap cannot shrink past it
    const long with_blocks = resident_bytes();
    for (void* memory : freed) {
        std::free(memory);
    }

    release_engine_memory();

    EXPECT_LT(resident_bytes(), with_blocks - (96 << 20));
    std::free(kept);
}

} // namespace
} // namespace orvik::test
