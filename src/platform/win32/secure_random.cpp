// Secure random bytes from the system's preferred generator (BCryptGenRandom).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>

#include "common/random.hpp"

#include <limits>
#include <stdexcept>

namespace orvik {

// BCryptGenRandom takes a ULONG length, so a larger count is refused before the cast could shorten
// it. A negative status throws, so an unfilled buffer is not returned.
std::vector<unsigned char> secure_random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (count > std::numeric_limits<ULONG>::max() ||
        BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
        throw std::runtime_error("secure random source failed");
    }
    return bytes;
}

} // namespace orvik
