/*
 * Formats bytes as identifier text: random ones as a UUID, or a caller's buffer as URL-safe
 * Base64.
 */
#include "common/random.hpp"

namespace orvik {

std::string new_uuid4() {
    auto bytes = secure_random_bytes(16);
    // The high half of byte 6 holds the version: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 hold the variant, binary 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0F]);
    }
    return text;
}

std::string base64url_encode(const unsigned char* data, std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact output length, rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    // Written as an addition because size - 2 would wrap for inputs shorter than two bytes.
    for (; i + 2 < size; i += 3) {
        unsigned value = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        out.push_back(alphabet[(value >> 18) & 63]);
        out.push_back(alphabet[(value >> 12) & 63]);
        out.push_back(alphabet[(value >> 6) & 63]);
        out.push_back(alphabet[value & 63]);
    }
    // One leftover byte fills two characters and two leftover bytes fill three; the missing low
    // bits are zero.
    if (size - i == 1) {
        unsigned value = unsigned(data[i]) << 16;
        out.push_back(alphabet[(value >> 18) & 63]);
        out.push_back(alphabet[(value >> 12) & 63]);
    } else if (size - i == 2) {
        unsigned value = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
        out.push_back(alphabet[(value >> 18) & 63]);
        out.push_back(alphabet[(value >> 12) & 63]);
        out.push_back(alphabet[(value >> 6) & 63]);
    }
    return out;
}

} // namespace orvik
