// Images handed to the preparation pipeline: laid out as a page of the
// image's own proportions, numbered under the image, and leaving no file of
// the call behind when a layout or the image fails.
#include "common/errors.hpp"
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"

#include "common/json.hpp"

namespace orvik::test {
namespace {

const Rgb RED{255, 0, 0};
constexpr double A4_W = 595.28;
constexpr double A4_H = 841.89;

class ImagePreparation : public EngineTest {};

TEST_F(ImagePreparation, NumberStandsUnderTheImageNotUnderAnA4Page) {
    write_png(input("wide.png"), 300, 100, RED);
    const auto fi = FileInfo::from_settings(
        input("wide.png"), Json{{"numbering_mode", "per_file"}, {"orientation", "landscape"}});
    const auto out = PdfEngine::prepare_for_print(fi);
    EXPECT_EQ(temp_pdfs(), 1);
    ASSERT_EQ(page_count(out), 1);
    // The image page (841.89 x 280.63) and its 24-point strip, fitted to the
    // landscape sheet: the full width, centred.
    const auto image = RenderedPage(out, 0).ink(RED);
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->width(), A4_H, 1.0);
    EXPECT_NEAR(image->height(), A4_H / 3, 1.0);
    const double strip_top = (A4_W - (A4_H / 3 + 24)) / 2 + A4_H / 3;
    EXPECT_NEAR(image->y1, strip_top, 1.0);
    const auto text = page_text(out, 0);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].text, "1");
    EXPECT_GT(text[0].box.y0, image->y1);
    EXPECT_LT(text[0].box.y1, strip_top + 24);
    EXPECT_NEAR(text[0].box.cx(), A4_H / 2, 3.0);
}

TEST_F(ImagePreparation, FailuresLeaveNoFileOfTheCall) {
    write_png(input("photo.png"), 40, 30, RED);
    const auto too_wide_margin = FileInfo::from_settings(
        input("photo.png"),
        Json{{"slides_per_page", 2}, {"layout_mode", "n_up"}, {"slide_margin", 70.0}});
    EXPECT_THROW(PdfEngine::prepare_for_print(too_wide_margin), InvalidValueError);
    EXPECT_EQ(temp_pdfs(), 0);

    write_bytes(input("broken.png"), "\x89PNG\r\n\x1a\n not an image");
    FileInfo broken;
    broken.path = input("broken.png");
    EXPECT_THROW(PdfEngine::prepare_for_print(broken), std::runtime_error);
    EXPECT_EQ(temp_pdfs(), 0);
}

} // namespace
} // namespace orvik::test
