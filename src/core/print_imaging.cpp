#include "core/print_imaging.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvik {
namespace {

// swscale's SIMD stages work in whole vectors: its packed-RGB input reads up
// to 32 bytes past the last pixel of a row (so past the end of the bitmap on
// the last row), and its 8-bit planar output writes past the end of a row.
// Input bitmaps therefore carry this many spare bytes of capacity after their
// samples, and output rows are laid out at an aligned stride while scaling.
constexpr std::size_t SCALER_PADDING = 64;
constexpr std::size_t SCALER_ROW_ALIGNMENT = 64;

// A resample runs in bands of output rows, one thread and one scaler each.
// Every band sets up its own filters (some 10 ms for a page, all bands at
// once), so a band is worth its thread only from a few hundred rows on.
constexpr unsigned MAX_BANDS = 8;
constexpr int MIN_BAND_ROWS = 256;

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

std::size_t round_up(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

std::size_t sample_count(int width, int height, int channels) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           static_cast<std::size_t>(channels);
}

struct SwsContextFree {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextFree>;

struct FrameFree {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

[[noreturn]] void fail(const std::string& what, int code) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(code, text.data(), text.size());
    throw std::runtime_error("Lanczos resampling: " + what + ": " + text.data());
}

void check(int code, const char* what) {
    if (code < 0) {
        fail(what, code);
    }
}

// Samples in memory someone else owns, row after row `stride` bytes apart.
struct Image {
    std::uint8_t* samples;
    std::size_t size;
    int width;
    int height;
    int stride;
};

SwsContextPtr make_scaler(const Image& src, const Image& dst, AVPixelFormat format) {
    SwsContextPtr context(sws_alloc_context());
    if (!context) {
        throw std::bad_alloc();
    }
    // Full-resolution chroma in and out keeps flat RGB colours flat, and
    // accurate rounding keeps flat greys at their level.
    const std::int64_t flags =
        SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT;
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", src.width},  {"srch", src.height},   {"src_format", format}, {"dstw", dst.width},
        {"dsth", dst.height}, {"dst_format", format}, {"sws_flags", flags},   {"threads", 1},
    };
    for (const auto& [name, value] : options) {
        if (const int code = av_opt_set_int(context.get(), name, value, 0); code < 0) {
            fail(std::string("option ") + name, code);
        }
    }
    check(sws_init_context(context.get(), nullptr, nullptr), "setting up the scaler");
    return context;
}

void keep_buffer(void*, std::uint8_t*) {}

// A frame over samples it does not own (a reference that frees nothing).
FramePtr borrowed_frame(const Image& image, AVPixelFormat format) {
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    frame->buf[0] = av_buffer_create(image.samples, image.size, keep_buffer, nullptr, 0);
    if (frame->buf[0] == nullptr) {
        throw std::bad_alloc();
    }
    frame->data[0] = image.samples;
    frame->linesize[0] = image.stride;
    frame->width = image.width;
    frame->height = image.height;
    frame->format = format;
    return frame;
}

// Output rows [first_row, first_row + rows) of src scaled to dst's size, with
// a scaler of its own. (Output rows of these formats may start anywhere.)
void scale_band(const Image& src, const Image& dst, AVPixelFormat format, int first_row, int rows) {
    const SwsContextPtr scaler = make_scaler(src, dst, format);
    const FramePtr in = borrowed_frame(src, format);
    const FramePtr out = borrowed_frame(dst, format);
    check(sws_frame_start(scaler.get(), out.get(), in.get()), "starting");
    struct FrameEnd {
        SwsContext* scaler;
        ~FrameEnd() { sws_frame_end(scaler); }
    } frame_end{scaler.get()};
    check(sws_send_slice(scaler.get(), 0, static_cast<unsigned>(src.height)), "reading");
    check(sws_receive_slice(scaler.get(), static_cast<unsigned>(first_row),
                            static_cast<unsigned>(rows)),
          "scaling");
}

// swscale's own slice threads would set their scalers up one after another;
// here every band's thread sets up its own at the same time.
void scale_in_bands(const Image& src, const Image& dst, AVPixelFormat format) {
    const int bands = static_cast<int>(std::clamp<unsigned>(
        static_cast<unsigned>(dst.height / MIN_BAND_ROWS), 1u, worker_limit(MAX_BANDS)));
    const auto first_row = [&](int band) {
        return static_cast<int>(static_cast<std::int64_t>(dst.height) * band / bands);
    };
    run_in_parallel(bands, [&](int band) {
        scale_band(src, dst, format, first_row(band), first_row(band + 1) - first_row(band));
    });
}

void check_bitmap(const PrintBitmap& bitmap) {
    if ((bitmap.channels != 1 && bitmap.channels != 3) || bitmap.width < 1 || bitmap.height < 1 ||
        bitmap.samples.size() != sample_count(bitmap.width, bitmap.height, bitmap.channels)) {
        throw std::invalid_argument("print bitmap: samples do not match its size and channels");
    }
}

} // namespace

PrintBitmap render_page_for_print(const PdfReader& reader, int page_index, int dpi) {
    if (dpi < 1) {
        throw std::invalid_argument("print bitmap: the resolution must be at least 1 dpi");
    }
    PrintBitmap bitmap;
    bitmap.channels = 3;
    reader.render_rgb_into(page_index, dpi / 72.0, [&](int width, int height) {
        bitmap.width = width;
        bitmap.height = height;
        const std::size_t size = sample_count(width, height, 3);
        bitmap.samples.reserve(size + SCALER_PADDING);
        bitmap.samples.resize(size);
        return bitmap.samples.data();
    });
    return bitmap;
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

PrintBitmap resample_lanczos(PrintBitmap bitmap, int width, int height) {
    check_bitmap(bitmap);
    if (width < 1 || height < 1) {
        throw std::invalid_argument("print bitmap: the resampled size must be at least 1 x 1");
    }
    if (width == bitmap.width && height == bitmap.height) {
        return bitmap;
    }
    const AVPixelFormat format = bitmap.channels == 3 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_GRAY8;
    const std::size_t src_size = bitmap.samples.size();
    const std::size_t row = static_cast<std::size_t>(width) * bitmap.channels;
    const std::size_t stride = round_up(row, SCALER_ROW_ALIGNMENT);
    const std::size_t dst_size = stride * static_cast<std::size_t>(height);

    // The output goes behind the input and its read-ahead room when the
    // input's storage has that capacity already: a grey page keeps the
    // capacity of its RGB render, memory the system has already handed over,
    // while fresh memory costs a page fault per page. Otherwise it gets
    // storage of its own.
    const std::size_t dst_offset = round_up(src_size + SCALER_PADDING, SCALER_ROW_ALIGNMENT);
    const bool shared = bitmap.samples.capacity() >= dst_offset + dst_size;
    std::vector<std::uint8_t> own_storage;
    std::uint8_t* dst = nullptr;
    if (shared) {
        bitmap.samples.resize(dst_offset + dst_size);
        dst = bitmap.samples.data() + dst_offset;
    } else {
        bitmap.samples.reserve(src_size + SCALER_PADDING);
        own_storage.resize(dst_size);
        dst = own_storage.data();
    }
    scale_in_bands(Image{bitmap.samples.data(), src_size, bitmap.width, bitmap.height,
                         bitmap.width * bitmap.channels},
                   Image{dst, dst_size, width, height, static_cast<int>(stride)}, format);

    PrintBitmap out{width, height, bitmap.channels,
                    shared ? std::move(bitmap.samples) : std::move(own_storage)};
    bitmap = {};
    // Rows to the front, without the stride's padding. Every row moves
    // towards the front and past no row still to move, so front to back is safe.
    const std::size_t from = shared ? dst_offset : 0;
    if (from != 0 || stride != row) {
        std::uint8_t* samples = out.samples.data();
        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
            std::memmove(samples + y * row, samples + from + y * stride, row);
        }
    }
    out.samples.resize(row * static_cast<std::size_t>(height));
    return out;
}

} // namespace orvik
