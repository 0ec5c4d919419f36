/*
 * Writes SHA-256 digests as hexadecimal text, for a streamed computation or a whole buffer in one
 * call.
 */
#include "common/sha256.hpp"

namespace orvik {

std::string Sha256::finish_hex() {
    const auto digest = finish();
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    // High half first, keeping leading zeros: 0x0A gives "0a".
    for (const unsigned char byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

std::string sha256_hex(std::string_view data) {
    Sha256 digest;
    digest.update(data);
    return digest.finish_hex();
}

} // namespace orvik
