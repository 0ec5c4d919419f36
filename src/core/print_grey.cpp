#include "core/print_grey.hpp"

#include "core/print_imaging.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvik {
namespace {

// Exact BT.601 luma in 32-bit fixed point: for every 8-bit R, G, B,
// (GREY_R·R + GREY_G·G + GREY_B·B + GREY_ROUNDING) >> GREY_SHIFT equals
// 0.299 R + 0.587 G + 0.114 B rounded to nearest, halves up. The exact values
// are multiples of 1/1000; the weights' error times 255 spans less than that
// gap, and the offset puts every sum inside it, never across an integer.
constexpr std::uint32_t GREY_R = 78381;
constexpr std::uint32_t GREY_G = 153878;
constexpr std::uint32_t GREY_B = 29884;
constexpr std::uint32_t GREY_ROUNDING = 131330;
constexpr int GREY_SHIFT = 18;

// Grey conversion runs on several threads once a stretch has this many pixels.
constexpr std::size_t MIN_GREY_PIXELS_PER_THREAD = std::size_t{1} << 20;
constexpr unsigned MAX_GREY_THREADS = 8;

inline std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>((GREY_R * r + GREY_G * g + GREY_B * b + GREY_ROUNDING) >>
                                     GREY_SHIFT);
}

unsigned worker_limit(unsigned most) {
    return std::min(std::max(1u, std::thread::hardware_concurrency()), most);
}

// task(0) … task(count − 1), on the calling thread and count − 1 others; the
// first task's error, if any, leaves once all have ended.
template <typename Task> void run_in_parallel(int count, const Task& task) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
    const auto guarded = [&](int index) {
        try {
            task(index);
        } catch (...) {
            errors[static_cast<std::size_t>(index)] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        for (int index = 1; index < count; ++index) {
            workers.emplace_back(guarded, index);
        }
        guarded(0);
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

// Pixels [from, to) of RGB samples to grey in place: pixel i is read from
// bytes 3i … 3i + 2 and written to byte i. Front to back this is always
// safe. Each block is copied out first, which lets the compiler see that
// reads and writes never meet and vectorise the fixed-length inner loop
// (where the target has byte shuffles: SSSE3 on, not x86-64's SSE2 baseline).
void grey_pixels(std::uint8_t* samples, std::size_t from, std::size_t to) {
    constexpr std::size_t BLOCK = 64;
    std::size_t i = from;
    for (; i + BLOCK <= to; i += BLOCK) {
        std::array<std::uint8_t, 3 * BLOCK> rgb;
        std::memcpy(rgb.data(), samples + 3 * i, rgb.size());
        std::uint8_t* grey = samples + i;
        for (std::size_t k = 0; k < BLOCK; ++k) {
            grey[k] = luma(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]);
        }
    }
    for (; i < to; ++i) {
        samples[i] = luma(samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]);
    }
}

// All `pixels` pixels to grey in place, on several threads. A stretch
// [a, b) with b ≤ 3a reads bytes [3a, 3b) and writes [a, b), which do not
// meet, so its pixels may go in any order. Cutting from the top,
// [⌈n/3⌉, n), then [⌈⌈n/3⌉/3⌉, ⌈n/3⌉), …, each stretch reads exactly what
// the stretch above it writes; so stretches go from the bottom up, each on
// several threads, after the small remainder at the front.
void grey_in_place(std::uint8_t* samples, std::size_t pixels) {
    const std::size_t threads = worker_limit(MAX_GREY_THREADS);
    std::vector<std::size_t> cuts{pixels};
    while (threads > 1 && cuts.back() - (cuts.back() + 2) / 3 >= MIN_GREY_PIXELS_PER_THREAD) {
        cuts.push_back((cuts.back() + 2) / 3);
    }
    grey_pixels(samples, 0, cuts.back());
    for (std::size_t k = cuts.size() - 1; k > 0; --k) {
        const std::size_t from = cuts[k];
        const std::size_t length = cuts[k - 1] - from;
        const std::size_t parts =
            std::clamp<std::size_t>(length / MIN_GREY_PIXELS_PER_THREAD, 1, threads);
        run_in_parallel(static_cast<int>(parts), [&](int part) {
            grey_pixels(samples, from + length * part / parts, from + length * (part + 1) / parts);
        });
    }
}

std::size_t sample_count(int width, int height, int channels) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           static_cast<std::size_t>(channels);
}

void check_bitmap(const PrintBitmap& bitmap) {
    if ((bitmap.channels != 1 && bitmap.channels != 3) || bitmap.width < 1 || bitmap.height < 1 ||
        bitmap.samples.size() != sample_count(bitmap.width, bitmap.height, bitmap.channels)) {
        throw std::invalid_argument("print bitmap: samples do not match its size and channels");
    }
}

} // namespace

void grey_pixels_in_place(std::uint8_t* samples, std::size_t pixels) {
    grey_pixels(samples, 0, pixels);
}

PrintBitmap to_grey(PrintBitmap bitmap) {
    check_bitmap(bitmap);
    if (bitmap.channels == 1) {
        return bitmap;
    }
    const std::size_t pixels = sample_count(bitmap.width, bitmap.height, 1);
    grey_in_place(bitmap.samples.data(), pixels);
    bitmap.samples.resize(pixels);
    bitmap.channels = 1;
    return bitmap;
}

} // namespace orvik
