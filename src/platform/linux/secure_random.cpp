// Secure random bytes from OpenSSL's generator.
#include "common/random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace orvik {

std::vector<unsigned char> secure_random_bytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    // RAND_bytes takes an int, so a larger count is refused before the cast. Failure throws, so
    // the caller never receives the zero-filled buffer.
    if (count > static_cast<std::size_t>(INT_MAX) ||
        RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    return bytes;
}

} // namespace orvik
