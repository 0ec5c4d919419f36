// PNG, TIFF and WebP files with an Exif Orientation, as PIL writes them
// (PNG eXIf chunk, TIFF tag 274, WebP EXIF chunk): placed as they are meant
// to be seen, like JPEG's, on the analysed page and on a prepared sheet.
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"
#include "core/pil_images.hpp"

#include <memory>

namespace orvik::test {
namespace {

constexpr double A4_W = 595.28;
constexpr double A4_H = 841.89;

struct OrientedCase {
    const char* format; // file extension
    int exif;
    bool upright; // seen 64 x 32; otherwise turned to 32 x 64
    int qx, qy;   // where the stored top-left quadrant is seen
};

std::string case_name(const OrientedCase& c) {
    return std::string(c.format) + "_exif_" + std::to_string(c.exif);
}

class OrientedImages : public EngineTest, public ::testing::WithParamInterface<OrientedCase> {
  protected:
    // Every format and orientation, written by one PIL run.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<orvik::testing::TempDir>("orvik-oriented-");
        run_pil("for n in range(1, 9):\n"
                "    exif = Image.Exif()\n"
                "    exif[0x0112] = n\n"
                "    image = quadrants(64, 32)\n"
                "    image.save('%d.png' % n, exif=exif.tobytes())\n"
                "    image.save('%d.tif' % n, exif=exif.tobytes())\n"
                "    image.save('%d.webp' % n, exif=exif.tobytes(), lossless=True)\n",
                folder_->path());
    }
    static void TearDownTestSuite() { folder_.reset(); }

    static std::filesystem::path written(const OrientedCase& c) {
        return folder_->path() / (std::to_string(c.exif) + "." + c.format);
    }

  private:
    static inline std::unique_ptr<orvik::testing::TempDir> folder_;
};

TEST_P(OrientedImages, ArePlacedAsTheyAreMeantToBeSeen) {
    const auto& c = GetParam();
    const auto image = input(std::string("photo.") + c.format);
    std::filesystem::copy_file(written(c), image);
    FileInfo prepared;
    prepared.path = image;
    for (const auto& pdf :
         {PdfEngine::image_to_pdf(image), PdfEngine::prepare_for_print(prepared)}) {
        const RenderedPage page(pdf, 0);
        const Box placed = c.upright ? fitted_on_a4(64, 32) : fitted_on_a4(32, 64);
        expect_near_box(page.any_ink({0, 0, A4_W, A4_H}), placed, 1.0);
        const double source_pixel = placed.width() / (c.upright ? 64 : 32);
        expect_near_box(page.ink(PIL_QUADRANTS[0]), quadrant_of(placed, c.qx, c.qy),
                        1.5 * source_pixel);
    }
}

std::vector<OrientedCase> oriented_cases() {
    // As for JPEG (jpeg_tiff_test.cpp): where each Exif value shows the
    // stored top-left quadrant.
    const OrientedCase shown[] = {{"", 1, true, 0, 0},  {"", 2, true, 1, 0},  {"", 3, true, 1, 1},
                                  {"", 4, true, 0, 1},  {"", 5, false, 0, 0}, {"", 6, false, 1, 0},
                                  {"", 7, false, 1, 1}, {"", 8, false, 0, 1}};
    std::vector<OrientedCase> cases;
    for (const char* format : {"png", "tif", "webp"}) {
        for (OrientedCase c : shown) {
            c.format = format;
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, OrientedImages, ::testing::ValuesIn(oriented_cases()),
                         [](const auto& test_case) { return case_name(test_case.param); });

} // namespace
} // namespace orvik::test
