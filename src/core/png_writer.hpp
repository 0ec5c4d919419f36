// PNG encoding of rendered pages. Previews are made per request and read once
// over loopback, so speed comes first: fast deflate, no row filters, and the
// rows split into bands compressed on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvik {

// 8-bit RGB samples, `stride` bytes from one row to the next.
struct RgbRows {
    int width = 0;
    int height = 0;
    const std::uint8_t* samples = nullptr;
    std::ptrdiff_t stride = 0;
};

// The rows as a complete PNG file (colour type 2, bit depth 8).
std::string encode_png(const RgbRows& rows);

} // namespace orvik
