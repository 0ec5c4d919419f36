// CMYK JPEGs as PIL writes them (Adobe APP14 marker, inverted samples, as
// Photoshop writes them) and the same JPEG without its marker: the pages the
// engine makes of them draw with the colours MuPDF shows for the JPEG file
// itself, on the analysed A4 page and on prepared sheets alike.
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"
#include "core/pil_images.hpp"

#include <cstdlib>
#include <functional>

namespace orvik::test {
namespace {

// The JPEG's segments before its scan, as (marker, whole segment) pairs.
std::vector<std::pair<int, std::string>> header_segments(const std::string& jpeg) {
    // Each segment is a two-byte marker followed by a big-endian length that counts itself but not
    // the marker. Length bytes 00 0E mean 14, so the whole segment takes 16 bytes.
    std::vector<std::pair<int, std::string>> segments;
    // Skips the start-of-image marker, which has no length field.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) * 256u +
                                   static_cast<unsigned char>(jpeg[at + 3]);
        segments.emplace_back(marker, jpeg.substr(at, 2 + length));
        // The scan's header is kept, but compressed data without a length follows it, so the walk
        // cannot go further.
        if (marker == 0xDA) {
            break;
        }
        at += 2 + length;
    }
    return segments;
}

constexpr int APP14 = 0xEE;
constexpr int SOF0 = 0xC0;

// Offset 4 is just past the marker and the length. The identifier is compared as well, since APP14
// on its own does not prove an Adobe segment.
bool has_adobe_marker(const std::string& jpeg) {
    for (const auto& [marker, segment] : header_segments(jpeg)) {
        if (marker == APP14 && segment.compare(4, 5, "Adobe") == 0) {
            return true;
        }
    }
    return false;
}

// Byte 9 comes after the marker (2), length (2), precision (1), height (2) and width (2). Only a
// baseline frame is recognised; without one the result is 0.
int components(const std::string& jpeg) {
    for (const auto& [marker, segment] : header_segments(jpeg)) {
        if (marker == SOF0) {
            return static_cast<unsigned char>(segment[9]);
        }
    }
    return 0;
}

// Rebuilds the file from its first two bytes, the segments to keep, and everything from the scan
// marker on, copied unchanged. The pixel data stays the same, so the two test cases differ only in
// the marker.
std::string without_adobe_marker(const std::string& jpeg) {
    const std::size_t scan = jpeg.find("\xff\xda");
    std::string out = jpeg.substr(0, 2);
    for (const auto& [marker, segment] : header_segments(jpeg)) {
        // The scan header is left out here because the final copy starts with it; it would
        // otherwise appear twice.
        if (marker != APP14 && marker != 0xDA) {
            out += segment;
        }
    }
    return out + jpeg.substr(scan);
}

// The colour at the centre of each quadrant of `box` on `page`.
std::vector<Rgb> quadrant_colours(const RenderedPage& page, Box box) {
    // Goes row by row from the top left: k = 1 samples at 0.75 across and 0.25 down, k = 2 at 0.25
    // across and 0.75 down. Centres keep clear of the blurred edges between quadrants.
    std::vector<Rgb> colours;
    for (int k = 0; k < 4; ++k) {
        const double x = box.x0 + box.width() * ((k % 2) * 0.5 + 0.25);
        const double y = box.y0 + box.height() * ((k / 2) * 0.5 + 0.25);
        colours.push_back(page.colour_at(x, y));
    }
    return colours;
}

void expect_same_colours(const std::vector<Rgb>& actual, const std::vector<Rgb>& expected,
                         int tolerance) {
    // Stops this helper before it indexes past the shorter list; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        SCOPED_TRACE("quadrant " + std::to_string(k));
        EXPECT_NEAR(actual[k].r, expected[k].r, tolerance);
        EXPECT_NEAR(actual[k].g, expected[k].g, tolerance);
        EXPECT_NEAR(actual[k].b, expected[k].b, tolerance);
    }
}

struct CmykCase {
    const char* name;
    bool adobe_marker;
};

struct PageMaker {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
};

// Each entry is one route through the engine from JPEG to PDF. An entry added here runs for both
// marker cases.
const std::vector<PageMaker> PAGE_MAKERS = {
    {"analysed A4 page", [](const auto& jpeg) { return PdfEngine::image_to_pdf(jpeg); }},
    {"prepared Letter landscape sheet",
     [](const auto& jpeg) {
         FileInfo fi;
         fi.path = jpeg;
         fi.paper_size = "Letter";
         fi.orientation = "landscape";
         return PdfEngine::prepare_for_print(fi);
     }},
    {"prepared 2-up sheet",
     [](const auto& jpeg) {
         FileInfo fi;
         fi.path = jpeg;
         fi.layout_mode = "n_up";
         fi.slides_per_page = 2;
         return PdfEngine::prepare_for_print(fi);
     }},
};

class CmykJpegs : public EngineTest, public ::testing::WithParamInterface<CmykCase> {};

TEST_P(CmykJpegs, DrawWithTheColoursOfTheJpegItself) {
    run_pil("quadrants(64, 64).convert('CMYK').save('written.jpg', quality=95)", input(""));
    const std::string written = read_bytes(input("written.jpg"));
    // These checks make sure the fixture is what the test needs: without four components and a
    // marker to begin with, stripping the marker would test nothing.
    ASSERT_EQ(components(written), 4);
    ASSERT_TRUE(has_adobe_marker(written));
    const auto jpeg = input("photo.jpg");
    write_bytes(jpeg, GetParam().adobe_marker ? written : without_adobe_marker(written));
    ASSERT_EQ(has_adobe_marker(read_bytes(jpeg)), GetParam().adobe_marker);

    // MuPDF opens the JPEG as a document of one page, and its colours become the reference for the
    // PDFs below.
    const RenderedPage alone(jpeg, 0, 1.0);
    const std::vector<Rgb> shown = quadrant_colours(
        alone, {0, 0, static_cast<double>(alone.width()), static_cast<double>(alone.height())});
    // The JPEG alone shows the colours PIL was given (CMYK round trip).
    expect_same_colours(shown, {std::begin(PIL_QUADRANTS), std::end(PIL_QUADRANTS)}, 24);

    for (const PageMaker& maker : PAGE_MAKERS) {
        SCOPED_TRACE(maker.name);
        const std::filesystem::path pdf = maker.make(jpeg);
        const RenderedPage page(pdf, 0, 1.0);
        // The area is larger than the sheets and gets clipped to them, so this finds the image
        // wherever the layout put it.
        const auto placed = page.any_ink({0, 0, 2000, 2000});
        ASSERT_TRUE(placed.has_value()) << "nothing drawn";
        // Much tighter than the 24 above, which has to absorb the CMYK conversion and JPEG loss;
        // here both sides are renders of the same JPEG.
        expect_same_colours(quadrant_colours(page, *placed), shown, 6);
    }
}

INSTANTIATE_TEST_SUITE_P(Markers, CmykJpegs,
                         ::testing::Values(CmykCase{"adobe_app14", true},
                                           CmykCase{"no_marker", false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace orvik::test
