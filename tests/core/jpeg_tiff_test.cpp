// JPEG and TIFF uploads: verification, placement, Exif orientation and
// damaged files.
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/image_decoder.hpp"
#include "core/image_fixtures.hpp"
#include "core/pdf_engine.hpp"
#include "core/refused_images.hpp"

#include <functional>

namespace orvik::test {
namespace {

const Rgb RED{255, 0, 0};
const Rgb BLUE{0, 0, 255};
constexpr double A4_W = 595.28;
constexpr double A4_H = 841.89;

struct FormatCase {
    const char* name;
    ImageFormat format;
    std::function<std::string(const QuadrantImage&)> bytes;
};

class JpegAndTiff : public EngineTest, public ::testing::WithParamInterface<FormatCase> {};

// 64 x 32 pixels; block-aligned quadrants keep JPEG's colours clean.
const QuadrantImage WIDE{64, 32, RED, BLUE};

TEST_P(JpegAndTiff, AreVerifiedAndPlacedFittedAndCentred) {
    const auto path = input(std::string("image.") + GetParam().name);
    write_bytes(path, GetParam().bytes(WIDE));
    const ImageInfo info = verify_image(path);
    EXPECT_EQ(info.format, GetParam().format);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 32);

    const auto out = PdfEngine::image_to_pdf(path, "A4", "portrait");
    ASSERT_EQ(page_count(out), 1);
    const RenderedPage page(out, 0);
    const Box placed = fitted_on_a4(64, 32); // (0, 272.13, 595.28, 569.77)
    expect_near_box(page.any_ink({0, 0, A4_W, A4_H}), placed, 1.0);
    // JPEG's halved chroma blurs a colour edge by about one source pixel.
    expect_near_box(page.ink(RED), quadrant_of(placed, 0, 0), 1.5 * placed.width() / 64);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JpegAndTiff,
    ::testing::Values(
        FormatCase{"jpg", ImageFormat::jpeg, [](const auto& image) { return jpeg_bytes(image); }},
        FormatCase{"tif", ImageFormat::tiff, [](const auto& image) { return tiff_bytes(image); }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct OrientationCase {
    int exif;
    bool upright; // displayed 64 x 32; otherwise turned to 32 x 64
    int qx, qy;   // where the stored top-left quadrant is seen
};

class ExifOrientation : public EngineTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(ExifOrientation, JpegIsPlacedAsItIsMeantToBeSeen) {
    const auto& c = GetParam();
    const auto path = input("photo.jpg");
    write_bytes(path, jpeg_bytes(WIDE, c.exif));
    const auto out = PdfEngine::image_to_pdf(path, "A4", "portrait");
    const RenderedPage page(out, 0);
    const Box placed = c.upright ? fitted_on_a4(64, 32) : fitted_on_a4(32, 64);
    expect_near_box(page.any_ink({0, 0, A4_W, A4_H}), placed, 1.0);
    const double source_pixel = placed.width() / (c.upright ? 64 : 32);
    expect_near_box(page.ink(RED), quadrant_of(placed, c.qx, c.qy), 1.5 * source_pixel);
}

INSTANTIATE_TEST_SUITE_P(Tags, ExifOrientation,
                         ::testing::Values(OrientationCase{1, true, 0, 0},   // as stored
                                           OrientationCase{2, true, 1, 0},   // mirrored
                                           OrientationCase{3, true, 1, 1},   // half turn
                                           OrientationCase{4, true, 0, 1},   // flipped
                                           OrientationCase{5, false, 0, 0},  // transposed
                                           OrientationCase{6, false, 1, 0},  // turned clockwise
                                           OrientationCase{7, false, 1, 1},  // transversed
                                           OrientationCase{8, false, 0, 1}), // anticlockwise
                         [](const auto& test_case) {
                             return "exif_" + std::to_string(test_case.param.exif);
                         });

INSTANTIATE_TEST_SUITE_P(
    Damaged, RefusedImages,
    ::testing::Values(
        RefusedImage{"jpeg_header_only", [] { return jpeg_bytes(WIDE).substr(0, 40); }},
        RefusedImage{"jpeg_garbage_after_marker",
                     [] { return std::string("\xff\xd8\xff\xe0", 4) + std::string(200, '\x17'); }},
        RefusedImage{"tiff_strip_past_end", [] { return tiff_bytes(WIDE).substr(0, 300); }},
        RefusedImage{"tiff_header_only", [] { return tiff_bytes(WIDE).substr(0, 8); }},
        // Found by fuzzing: MuPDF allocates a tag's values from its declared
        // count before reading them, so 0x3FFFFFFF LONG strip offsets in a
        // tiny file made it ask for 4 GiB.
        RefusedImage{"tiff_tag_count_claims_gigabytes",
                     [] {
                         std::string bytes = tiff_bytes(WIDE);
                         const std::size_t strip_offsets_count = 8 + 2 + 5 * 12 + 4;
                         bytes.replace(strip_offsets_count, 4, "\xff\xff\xff\x3f", 4);
                         return bytes;
                     }},
        RefusedImage{"tiff_directory_past_end",
                     [] {
                         std::string bytes = tiff_bytes(WIDE);
                         bytes.replace(4, 4, "\x00\x00\x01\x00", 4);
                         return bytes;
                     }}),
    refused_image_name);

// MuPDF's JPEG decoder pads a stream that ends early with grey rows (it only
// warns), so a JPEG cut inside its scan data is accepted and placed.
TEST_F(EngineTest, JpegCutInsideItsScanIsLenientlyDecoded) {
    const std::string full = jpeg_bytes(WIDE);
    const auto path = input("cut.jpg");
    write_bytes(path, full.substr(0, full.size() - 40));
    EXPECT_EQ(verify_image(path).width, 64);
    const auto out = PdfEngine::image_to_pdf(path);
    EXPECT_EQ(page_count(out), 1);
}

} // namespace
} // namespace orvik::test
