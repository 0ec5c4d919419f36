/*
 * Tests image verification and placement with images that must work and images that must be
 * refused. A good image is written, verified, turned into a PDF and rendered, and the box of its
 * red ink is compared with the expected fit on the sheet. The refused ones are byte strings made
 * on demand for the shared RefusedImages suite; several are tiny files whose headers claim huge
 * dimensions. The last test reads dimensions from such a header alone.
 */
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/image_decoder.hpp"
#include "core/pdf_engine.hpp"
#include "core/refused_images.hpp"

#include <zlib.h>

#include <functional>

namespace orvik::test {
namespace {

const Rgb RED{255, 0, 0};

// A 1 x 1 GIF whose only pixel is red.
const char RED_GIF_BYTES[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                             ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
// sizeof counts the terminating NUL, hence the - 1. The explicit length is needed because the data
// itself contains NULs.
const std::string RED_GIF(RED_GIF_BYTES, sizeof RED_GIF_BYTES - 1);

// PNG stores integers big-endian: 10001 (0x2711) becomes 00 00 27 11.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length field counts the data alone, while the CRC covers type and data. IEND therefore has
// length 0 but still a CRC over its four letters.
std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc));
}

// A few hundred bytes that claim width x height pixels.
std::string png_bomb(std::uint32_t width, std::uint32_t height) {
    // Bit depth 8 and colour type 2 (RGB), then default compression, default filtering and no
    // interlacing.
    std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string idat(64, '\0');
    // compressBound gives the worst case for the 4096 zero bytes; compress then sets size to the
    // real length, and the resize below cuts the slack that would otherwise end up in the chunk.
    uLongf size = compressBound(4096);
    std::string zeros(4096, '\0');
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()));
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
           png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// A lossless WebP header claiming 16384 x 16384 pixels, followed by junk.
std::string webp_bomb() {
    // VP8L stores width - 1 and height - 1 in 14 bits each, so 16383 is the largest value.
    // Together they give 0x0FFFFFFF, with the alpha and version bits left at zero.
    const std::uint32_t bits = (16383u) | (16383u << 14);
    std::string vp8l = std::string("\x2f", 1) +
                       std::string{static_cast<char>(bits), static_cast<char>(bits >> 8),
                                   static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)} +
                       std::string(27, '\x55');
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    const std::string chunk = "VP8L" + le32(static_cast<std::uint32_t>(vp8l.size())) + vp8l;
    // The RIFF size leaves out its own eight-byte header: 4 for "WEBP" plus the 40-byte chunk
    // makes 44. The payload is 32 bytes, an even length, so no padding byte is needed.
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// The name serves both as the test's suffix and as the file extension, so it has to be valid for
// both.
struct ImageCase {
    const char* name;
    ImageFormat format;
    std::function<void(const std::filesystem::path&)> write;
};

class PlaceableImages : public EngineTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(PlaceableImages, VerifiedImageIsPlacedFittedAndCentred) {
    const auto& c = GetParam();
    const auto path = input(std::string("image.") + c.name);
    c.write(path);
    const ImageInfo info = verify_image(path);
    EXPECT_EQ(info.format, c.format);
    const auto out = PdfEngine::image_to_pdf(path, "A4", "portrait");
    ASSERT_EQ(page_count(out), 1);
    const auto ink = RenderedPage(out, 0).ink(RED);
    ASSERT_TRUE(ink);
    // Each image in the list is wider for its height than an A4 portrait sheet, so width limits
    // the scale: 200 x 100 fills 595.28 across and is 297.64 high. A narrower image would need the
    // formula turned round.
    const double expected_height = 595.28 * info.height / info.width;
    EXPECT_NEAR(ink->width(), 595.28, 1.0);
    EXPECT_NEAR(ink->height(), expected_height, 1.0);
    EXPECT_NEAR(ink->cy(), 841.89 / 2, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlaceableImages,
    ::testing::Values(
        ImageCase{"png", ImageFormat::png, [](const auto& p) { write_png(p, 200, 100, RED); }},
        ImageCase{"bmp", ImageFormat::bmp, [](const auto& p) { write_bmp(p, 60, 30, RED); }},
        ImageCase{"webp", ImageFormat::webp, [](const auto& p) { write_webp(p, 120, 40, RED); }},
        ImageCase{"gif", ImageFormat::gif, [](const auto& p) { write_bytes(p, RED_GIF); }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(EngineTest, LandscapeSheetForAnImage) {
    write_png(input("tall.png"), 100, 200, RED);
    const auto out = PdfEngine::image_to_pdf(input("tall.png"), "A4", "landscape");
    const Size size = page_size(out, 0);
    EXPECT_NEAR(size.width, 841.89, 0.01);
    const auto ink = RenderedPage(out, 0).ink(RED);
    ASSERT_TRUE(ink);
    // Here height is the limit: 200 pixels scale to 595.28, the width becomes 297.64, and the
    // centring shows on the horizontal axis.
    EXPECT_NEAR(ink->height(), 595.28, 1.0);
    EXPECT_NEAR(ink->cx(), 841.89 / 2, 1.0);
}

std::string corrupt_webp() {
    const orvik::testing::TempDir dir("orvik-webp-");
    const auto path = dir.path() / "valid.webp";
    write_webp(path, 64, 64, {10, 200, 30});
    std::string bytes = read_bytes(path);
    // The first 30 bytes, with the RIFF and first chunk headers, stay intact, so the file is still
    // recognised as WebP. XOR with a non-zero mask changes every later byte.
    for (std::size_t i = 30; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(0xA5 ^ static_cast<unsigned char>(bytes[i]));
    }
    return bytes;
}

// The second case claims 100,010,000 pixels, just 10,000 more than 10000 x 10000, so it tests the
// edge of the limit where the first is far beyond it.
INSTANTIATE_TEST_SUITE_P(
    Hostile, RefusedImages,
    ::testing::Values(RefusedImage{"png_bomb", [] { return png_bomb(100000, 100000); }},
                      RefusedImage{"png_just_over_budget", [] { return png_bomb(10001, 10000); }},
                      RefusedImage{"webp_bomb", [] { return webp_bomb(); }},
                      RefusedImage{"webp_corrupt", [] { return corrupt_webp(); }},
                      RefusedImage{"webp_truncated",
                                   [] {
                                       std::string bytes = corrupt_webp();
                                       // Keeps the 30 intact bytes and ten altered ones, so the
                                       // sizes in the headers also point past the end.
                                       return bytes.substr(0, 40);
                                   }},
                      RefusedImage{"png_truncated", [] { return png_bomb(50, 50).substr(0, 30); }},
                      RefusedImage{"pdf_named_image",
                                   [] { return std::string("%PDF-1.7\n%%EOF\n"); }},
                      RefusedImage{"empty", [] { return std::string(); }},
                      RefusedImage{"text", [] { return std::string("hello, world"); }}),
    refused_image_name);

TEST(ImageInfo, HeaderIsReadWithoutDecoding) {
    const orvik::testing::TempDir folder("orvik-core-header-");
    const auto path = folder.path() / "header.png";
    // The header claims 81,000,000 pixels but the data unpacks to 4096 bytes, so the dimensions
    // can only come from the header.
    write_bytes(path, png_bomb(9000, 9000));
    const ImageInfo info = read_image_info(path);
    EXPECT_EQ(info.width, 9000);
    EXPECT_EQ(info.height, 9000);
}

} // namespace
} // namespace orvik::test
