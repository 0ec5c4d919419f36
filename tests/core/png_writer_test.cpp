// PNG files from the preview encoder: every chunk's CRC, the zlib stream's
// own check (bands compressed apart must join into one valid stream) and the
// pixels, read back by zlib and by MuPDF's PNG decoder.
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/png_writer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvik::test {
namespace {

// Encodes generated pictures with encode_png and takes the result apart again, layer by layer.
// chunks_of splits the file using this big-endian reader, inflated unpacks the IDAT data, and the
// rows are then compared with the source samples. MuPDF decodes the same bytes afterwards, so a
// mistake shared by the encoder and the hand-written parsing would still show. Pictures without
// width, height or samples must be refused.
std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One chunk without its length and CRC, which chunks_of has used up by then.
struct Chunk {
    std::string type;
    std::string data;
};

// The chunks of `png`, each CRC checked.
std::vector<Chunk> chunks_of(const std::string& png) {
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    // A chunk takes at least 12 bytes: 4 each for length, type and CRC. IEND, with no data, is
    // exactly that long.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = read_u32(png, at);
        Chunk chunk{png.substr(at + 4, 4), png.substr(at + 8, length)};
        const auto* typed = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        // The CRC covers the type and the data but not the length field, hence a start at the type
        // and length + 4 bytes.
        EXPECT_EQ(read_u32(png, at + 8 + length), crc32(0, typed, length + 4)) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    // Nothing may follow the last chunk, and no chunk may claim more bytes than the file has.
    EXPECT_EQ(at, png.size());
    return chunks;
}

// The inflated IDAT data; fails on a bad stream or Adler-32.
std::string inflated(const std::string& idat, std::size_t expected_size) {
    // The spare byte lets a stream that is one byte too long unpack, so that the caller's size
    // check sees it.
    std::string out(expected_size + 1, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(idat.data()),
                         static_cast<uLong>(idat.size())),
              Z_OK);
    // uncompress has set size to the bytes really written; the caller compares that with what it
    // expected.
    out.resize(size);
    return out;
}

struct Picture {
    int width;
    int height;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> samples;
};

// The padding after each row is filled with the pattern too, so an encoder that took the stride
// for the row length would give wrong pixels. Width 5 with padding 1 has 15 bytes of pixels in a
// stride of 16.
Picture picture(int width, int height, int padding) {
    Picture p{width, height, static_cast<std::ptrdiff_t>(width) * 3 + padding, {}};
    p.samples.resize(static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(height));
    for (std::size_t k = 0; k < p.samples.size(); ++k) {
        // A fixed pattern, the same in each run, that varies from byte to byte: k = 1 gives 247
        // and k = 2 gives 238. Misplaced rows or bands therefore don't compare equal by chance.
        p.samples[k] = static_cast<std::uint8_t>((k * 7919) >> 5 ^ k / 4099);
    }
    return p;
}

TEST(PngWriter, RowsComeBackWholeFromEverySize) {
    struct Case {
        int width, height, padding;
    };
    // One row, one pixel, a padded stride, and pictures large enough for
    // several bands with heights that do not divide evenly.
    const Case cases[] = {{1, 1, 0}, {5, 1, 1}, {3, 7, 5}, {1200, 1698, 0}, {999, 1001, 3}};
    fz_context* ctx = mupdf_context();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Picture p = picture(c.width, c.height, c.padding);
        const std::string png = encode_png({p.width, p.height, p.samples.data(), p.stride});

        const std::vector<Chunk> chunks = chunks_of(png);
        // Bands are compressed apart but must end up in a single IDAT chunk.
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(read_u32(chunks[0].data, 0), static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(read_u32(chunks[0].data, 4), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        const std::size_t row_bytes = static_cast<std::size_t>(c.width) * 3;
        // PNG puts one filter byte before each row, so a 5-pixel row takes 16 bytes.
        const std::string rows =
            inflated(chunks[1].data, (row_bytes + 1) * static_cast<std::size_t>(c.height));
        ASSERT_EQ(rows.size(), (row_bytes + 1) * static_cast<std::size_t>(c.height));
        for (int y = 0; y < c.height; ++y) {
            const char* row = rows.data() + static_cast<std::size_t>(y) * (row_bytes + 1);
            // Filter type 0 stores the bytes unchanged, which is what allows the direct comparison
            // below.
            ASSERT_EQ(row[0], 0) << "row " << y;
            ASSERT_EQ(std::memcmp(row + 1, p.samples.data() + y * p.stride, row_bytes), 0)
                << "row " << y;
        }

        // A real decoder reads the same pixels.
        FzBuffer buffer(ctx, mupdf_guard(ctx, [&](fz_context* f) {
                            return fz_new_buffer_from_copied_data(
                                f, reinterpret_cast<const unsigned char*>(png.data()), png.size());
                        }));
        FzImage image(ctx, mupdf_guard(ctx, [&](fz_context* f) {
                          return fz_new_image_from_buffer(f, buffer.get());
                      }));
        FzPixmap decoded(ctx, mupdf_guard(ctx, [&](fz_context* f) {
                             return fz_get_pixmap_from_image(f, image.get(), nullptr, nullptr,
                                                             nullptr, nullptr);
                         }));
        ASSERT_EQ(fz_pixmap_width(ctx, decoded.get()), c.width);
        ASSERT_EQ(fz_pixmap_height(ctx, decoded.get()), c.height);
        // Three components mean no alpha channel; with a fourth, the row comparison would be out
        // of step.
        ASSERT_EQ(fz_pixmap_components(ctx, decoded.get()), 3);
        const std::uint8_t* samples = fz_pixmap_samples(ctx, decoded.get());
        // The decoder picks its own stride, so rows are compared one at a time and padding is left
        // out on both sides.
        const std::ptrdiff_t stride = fz_pixmap_stride(ctx, decoded.get());
        for (int y = 0; y < c.height; ++y) {
            ASSERT_EQ(std::memcmp(samples + y * stride, p.samples.data() + y * p.stride, row_bytes),
                      0)
                << "decoded row " << y;
        }
    }
}

TEST(PngWriter, RefusesAPictureWithoutRows) {
    const std::uint8_t pixel[3] = {0, 0, 0};
    // Each call breaks one condition and keeps the rest valid: no width, no height, then no
    // samples.
    EXPECT_THROW(encode_png({0, 1, pixel, 3}), std::invalid_argument);
    EXPECT_THROW(encode_png({1, 0, pixel, 3}), std::invalid_argument);
    EXPECT_THROW(encode_png({1, 1, nullptr, 3}), std::invalid_argument);
}

} // namespace
} // namespace orvik::test
