#include "platform/linux/cups/pwg_row_encoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace orvik::platform::cups {

namespace {

// A line repeats at most this many times in one record, and a run holds at
// most this many pixels.
constexpr unsigned MAX_LINE_REPEATS = 256;
constexpr std::size_t MAX_RUN_PIXELS = 128;
// Compressed bytes are handed on once this many have gathered.
constexpr std::size_t OUTPUT_BYTES = std::size_t{64} << 10;

std::uint64_t load_word(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// How many of the first `limit` bytes from `bytes`, counted from the start,
// each equal the byte `offset` further on. Reads up to `limit + offset` bytes.
std::size_t bytes_matching_ahead(const std::uint8_t* bytes, std::size_t limit, std::size_t offset) {
    std::size_t done = 0;
    for (; done + sizeof(std::uint64_t) <= limit; done += sizeof(std::uint64_t)) {
        const std::uint64_t differ = load_word(bytes + done) ^ load_word(bytes + done + offset);
        if (differ != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return done + static_cast<std::size_t>(std::countr_zero(differ)) / 8;
            } else {
                return done + static_cast<std::size_t>(std::countl_zero(differ)) / 8;
            }
        }
    }
    while (done < limit && bytes[done] == bytes[done + offset]) {
        ++done;
    }
    return done;
}

// Pixel comparison for the common sample sizes, and for any other.
template <std::size_t BPP> struct FixedPixels {
    static constexpr std::size_t size(std::size_t) { return BPP; }
    static bool same(const std::uint8_t* a, const std::uint8_t* b, std::size_t) {
        for (std::size_t k = 0; k < BPP; ++k) {
            if (a[k] != b[k]) {
                return false;
            }
        }
        return true;
    }
};

struct AnyPixels {
    static std::size_t size(std::size_t bpp) { return bpp; }
    static bool same(const std::uint8_t* a, const std::uint8_t* b, std::size_t bpp) {
        return std::memcmp(a, b, bpp) == 0;
    }
};

// Appends one line in runs. From each pixel on: a pixel alone at the end of
// the line is a run of one (0, the pixel); a pixel equal to the next starts a
// repeat run as long as the pixels stay equal (count − 1, the pixel); any
// other starts a copied run up to a pixel equal to the next, taking in the
// last pixel of the line when it gets there (257 − count, the pixels).
template <typename Pixels>
void append_line(const std::uint8_t* line, std::size_t pixels, std::size_t bpp_given,
                 std::vector<std::uint8_t>& out) {
    const std::size_t bpp = Pixels::size(bpp_given);
    const auto at = [&](std::size_t pixel) { return line + pixel * bpp; };
    const auto same = [&](std::size_t a, std::size_t b) { return Pixels::same(at(a), at(b), bpp); };
    const std::size_t last = pixels - 1;
    std::size_t pixel = 0;
    while (pixel < pixels) {
        const std::size_t start = pixel++;
        if (pixel == pixels) {
            out.push_back(0);
            out.insert(out.end(), at(start), at(start) + bpp);
        } else if (same(start, pixel)) {
            // Pixels `pixel` … `pixel + steps` all equal: every byte of them
            // but the last pixel's equals the byte one pixel further on.
            const std::size_t most = std::min(MAX_RUN_PIXELS - 2, last - pixel);
            const std::size_t steps = bytes_matching_ahead(at(pixel), most * bpp, bpp) / bpp;
            pixel += steps;
            out.push_back(static_cast<std::uint8_t>(steps + 1));
            out.insert(out.end(), at(pixel), at(pixel) + bpp);
            ++pixel;
        } else {
            std::size_t count = 1;
            for (; count < MAX_RUN_PIXELS && pixel < last; ++count, ++pixel) {
                if (same(pixel, pixel + 1)) {
                    break;
                }
            }
            if (pixel >= last && count < MAX_RUN_PIXELS) {
                ++count;
                ++pixel;
            }
            out.push_back(static_cast<std::uint8_t>(257 - count));
            out.insert(out.end(), at(start), at(start) + count * bpp);
        }
    }
}

} // namespace

PwgRowEncoder::PwgRowEncoder(std::size_t bytes_per_line, std::size_t bytes_per_pixel, unsigned rows,
                             Output output)
    : bytes_per_line_(bytes_per_line), bytes_per_pixel_(bytes_per_pixel), remaining_(rows),
      output_(std::move(output)) {
    if (bytes_per_pixel == 0 || bytes_per_line == 0 || bytes_per_line % bytes_per_pixel != 0 ||
        rows == 0) {
        throw std::invalid_argument("a raster side needs lines of whole pixels and one line");
    }
    pending_.resize(bytes_per_line);
    // A line grows by at most one count byte for every pixel.
    compressed_.reserve(OUTPUT_BYTES + 1 + bytes_per_line + bytes_per_line / bytes_per_pixel);
}

void PwgRowEncoder::add_row(const std::uint8_t* row) {
    if (remaining_ == 0) {
        throw std::logic_error("every line of the raster side has been written");
    }
    --remaining_;
    if (repeats_ > 0 && std::memcmp(row, pending_.data(), bytes_per_line_) == 0) {
        ++repeats_;
        if (remaining_ == 0 || repeats_ == MAX_LINE_REPEATS) {
            write_pending();
        }
    } else {
        if (repeats_ > 0) {
            write_pending();
        }
        std::memcpy(pending_.data(), row, bytes_per_line_);
        repeats_ = 1;
        if (remaining_ == 0) {
            write_pending();
        }
    }
    if (remaining_ == 0 || compressed_.size() >= OUTPUT_BYTES) {
        flush();
    }
}

void PwgRowEncoder::write_pending() {
    compressed_.push_back(static_cast<std::uint8_t>(repeats_ - 1));
    const std::size_t pixels = bytes_per_line_ / bytes_per_pixel_;
    switch (bytes_per_pixel_) {
    case 1:
        append_line<FixedPixels<1>>(pending_.data(), pixels, 1, compressed_);
        break;
    case 3:
        append_line<FixedPixels<3>>(pending_.data(), pixels, 3, compressed_);
        break;
    default:
        append_line<AnyPixels>(pending_.data(), pixels, bytes_per_pixel_, compressed_);
        break;
    }
    repeats_ = 0;
}

void PwgRowEncoder::flush() {
    if (!compressed_.empty()) {
        output_(compressed_.data(), compressed_.size());
        compressed_.clear();
    }
}

} // namespace orvik::platform::cups
