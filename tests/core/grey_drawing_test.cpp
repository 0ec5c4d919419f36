// Grey print bitmaps of pages whose drawing is all grey are drawn in grey at
// once; they must still be, pixel for pixel, the BT.601 luma of the page
// drawn in RGB, and any page with a colour in it must not be drawn that way.
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/page_survey.hpp"
#include "core/print_imaging.hpp"
#include "support/document_fixtures.hpp"

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace orvik::test {
namespace {

// Resources every fixture page may use: a standard font, a half-transparent
// state, two blend modes, a 4 × 2 grey image and an RGB one, grey and colour
// axial shadings, a transparency group in RGB holding grey text and one
// without a colour space.
const char* const RESOURCES = R"(<<
/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>
/ExtGState << /Half << /ca 0.5 /CA 0.5 >> /Lum << /BM /Luminosity >> /Mul << /BM /Multiply >> >>
/XObject << /GreyImage 5 0 R /RgbImage 6 0 R /RgbGroup 7 0 R /GreyGroup 8 0 R >>
/Shading << /GreyRamp << /ShadingType 2 /ColorSpace /DeviceGray /Coords [50 0 545 0]
  /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>
  /ColourRamp << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 545 0]
  /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>
>>)";

const char* const GREY_IMAGE =
    "<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray "
    "/BitsPerComponent 8 /Filter /ASCIIHexDecode /Length 17 >>\nstream\n"
    "00407FBFFF804020>\nendstream";
const char* const RGB_IMAGE =
    "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
    "/BitsPerComponent 8 /Filter /ASCIIHexDecode /Length 13 >>\nstream\n"
    "FF00000000FF>\nendstream";

std::string form(const std::string& group, const std::string& content) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Group " + group +
           " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
           ">> /ExtGState << /Half << /ca 0.5 >> >> >> /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// A one-page A4 PDF drawing `content` with RESOURCES.
void write_page(const std::filesystem::path& path, const std::string& content) {
    const std::string group_text = "/Half gs 0 0 0 rg BT /F1 30 Tf 60 120 Td (Group) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources ") +
            RESOURCES + " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        GREY_IMAGE,
        RGB_IMAGE,
        form("<< /S /Transparency /CS /DeviceRGB /I true >>", group_text),
        form("<< /S /Transparency /I true >>", "/Half gs 0.4 g 60 60 200 40 re f"),
    };
    testing::write_file(path, testing::pdf_of_objects(objects));
}

// Grey in every way the survey must accept: grey fills and strokes, text in
// black given as RGB, a neutral RGB grey, a half-transparent fill, a grey
// image, a grey shading and a transparency group in RGB.
const std::string NEUTRAL_PAGE = "0.5 g 50 700 200 100 re f\n"
                                 "0.5 0.5 0.5 rg 300 700 200 100 re f\n"
                                 "0 0 0 rg BT /F1 28 Tf 50 620 Td (Grey text, drawn smooth) Tj ET\n"
                                 "0.3 G 2 w 50 560 m 545 590 l S\n"
                                 "q /Half gs 0.2 g 100 420 300 100 re f Q\n"
                                 "q 200 0 0 100 50 290 cm /GreyImage Do Q\n"
                                 "q 50 160 495 100 re W n /GreyRamp sh Q\n"
                                 "/RgbGroup Do\n";

struct SurveyCase {
    const char* name;
    std::string content;
    bool neutral;
};

void PrintTo(const SurveyCase& c, std::ostream* out) {
    *out << c.name;
}

class PageSurveys : public EngineTest, public ::testing::WithParamInterface<SurveyCase> {};

TEST_P(PageSurveys, TellNeutralPagesFromColouredOnes) {
    const SurveyCase& c = GetParam();
    const std::filesystem::path pdf = input("survey.pdf");
    write_page(pdf, c.content);
    fz_context* ctx = mupdf_context();
    const OpenedPage opened = open_page(pdf, 0);
    using FzDisplayList = MupdfHandle<fz_display_list, fz_drop_display_list>;
    const FzDisplayList list(ctx, mupdf_guard(ctx, [&](fz_context* cc) {
                                 return fz_new_display_list_from_page(cc, opened.page.get());
                             }));
    const PageSurvey survey = survey_page(ctx, list.get(), fz_identity);
    EXPECT_EQ(survey.neutral, c.neutral);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageSurveys,
    ::testing::Values(
        SurveyCase{"neutral_page", NEUTRAL_PAGE, true}, SurveyCase{"empty_page", "", true},
        SurveyCase{"blue_fill", NEUTRAL_PAGE + "0 0 1 rg 400 50 100 50 re f\n", false},
        SurveyCase{"almost_grey_rgb", "0.5 0.5 0.51 rg 400 50 100 50 re f\n", false},
        SurveyCase{"red_stroke", "1 0 0 RG 50 50 m 500 60 l S\n", false},
        SurveyCase{"cmyk_cyan_text", "1 0 0 0 k BT /F1 20 Tf 50 50 Td (Cyan) Tj ET\n", false},
        SurveyCase{"rgb_image", "q 100 0 0 50 50 50 cm /RgbImage Do Q\n", false},
        SurveyCase{"colour_shading", "q 50 50 495 100 re W n /ColourRamp sh Q\n", false},
        SurveyCase{"group_without_colour_space", "/GreyGroup Do\n", true},
        SurveyCase{"multiply_blend", "q /Mul gs 0.5 g 50 50 100 100 re f Q\n", true},
        SurveyCase{"luminosity_blend", "q /Lum gs 0.5 g 50 50 100 100 re f Q\n", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The page's bands stitched into one bitmap of `channels` samples a pixel.
std::vector<std::uint8_t> stitched(const PrintDocument& document, const BandPlan& plan) {
    const std::size_t channels = plan.grey ? 1 : 3;
    const auto width = static_cast<std::size_t>(plan.size.width);
    std::vector<std::uint8_t> samples(width * static_cast<std::size_t>(plan.size.height) *
                                      channels);
    document.render_page(0, plan, [&](const PrintBand& band) {
        EXPECT_EQ(static_cast<std::size_t>(band.channels), channels);
        for (int y = 0; y < band.height; ++y) {
            std::memcpy(samples.data() + (static_cast<std::size_t>(band.y + y) * width +
                                          static_cast<std::size_t>(band.x)) *
                                             channels,
                        band.samples + static_cast<std::size_t>(y) * band.stride,
                        static_cast<std::size_t>(band.width) * channels);
        }
    });
    return samples;
}

class GreyDrawing : public EngineTest, public ::testing::WithParamInterface<SurveyCase> {};

std::vector<std::uint8_t> luma_of(std::vector<std::uint8_t> rgb, PixelSize size) {
    return to_grey(PrintBitmap{size.width, size.height, 3, std::move(rgb)}).samples;
}

// On one thread and on several, in rows and in columns. A neutral page drawn
// in grey is the luma of the page drawn whole in RGB. (Drawn in RGB in
// columns, shadings shift by a level here and there from the whole page.)
// Any other page is the luma of its RGB bands of the same plan.
TEST_P(GreyDrawing, IsTheLumaOfTheRgbDrawing) {
    const SurveyCase& c = GetParam();
    const std::filesystem::path pdf = input("grey.pdf");
    write_page(pdf, c.content);
    const PrintDocument document(pdf);
    const PixelSize size{1240, 1754};
    const std::vector<std::uint8_t> whole =
        luma_of(whole_page_rgb(pdf, size.width, size.height), size);
    for (const BandOrder order : {BandOrder::top_to_bottom, BandOrder::right_to_left}) {
        for (const int threads : {1, 3}) {
            const std::vector<std::uint8_t> luma =
                c.neutral
                    ? whole
                    : luma_of(stitched(document, BandPlan{size, false, order, threads}), size);
            const std::vector<std::uint8_t> grey =
                stitched(document, BandPlan{size, true, order, threads});
            std::size_t differing = 0;
            for (std::size_t i = 0; i < luma.size(); ++i) {
                differing += grey[i] != luma[i] ? 1 : 0;
            }
            EXPECT_EQ(differing, 0u) << (order == BandOrder::top_to_bottom ? "rows" : "columns")
                                     << ", " << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, GreyDrawing,
    ::testing::Values(SurveyCase{"neutral_page", NEUTRAL_PAGE, true},
                      SurveyCase{"neutral_page_multiplied",
                                 "/Mul gs " + NEUTRAL_PAGE + "/GreyGroup Do\n", true},
                      SurveyCase{"with_colours",
                                 NEUTRAL_PAGE + "0 0 1 rg 400 50 100 50 re f\n"
                                                "q 100 0 0 50 50 50 cm /RgbImage Do Q\n"
                                                "q 50 50 495 100 re W n /ColourRamp sh Q\n",
                                 false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace orvik::test
