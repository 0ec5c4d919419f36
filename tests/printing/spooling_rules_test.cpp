// The rules of spooling that need no printer: the fit of a page bitmap, the
// rendering resolution, the DEVMODE codes of the settings, paper names and
// the spooler document's title.
#include "printing/spooling_fixture.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace p = orvik::platform;

// The expected box is filled in the order left, top, width, height, all in printer pixels. A new
// row must keep that order, because all four are plain numbers and a swap still compiles.
struct FitCase {
    int printable_width, printable_height, bitmap_width, bitmap_height;
    PlacedBitmap expected;
};

TEST(FitBitmap, ScalesKeepingProportionsAndCentres) {
    // The smaller of the two ratios sets the scale. In the first row these are 4800/2400 = 2 and
    // 6800/3600 = 1.89, so the width is 2400 * 1.89 = 4533.3, cut to 4533, and the left margin is
    // (4800 - 4533) / 2 = 133. Fractions are dropped, not rounded: the row with 1241 gives a
    // height of 1752.6 and expects 1752. A side that would shrink to 0 is raised to 1, as in the
    // row with 10000.
    const FitCase cases[] = {
        {4800, 6800, 2400, 3600, {133, 0, 4533, 6800}}, // the worked example
        {4800, 6800, 3600, 2400, {0, 1800, 4800, 3200}},
        {1000, 1000, 4000, 2000, {0, 250, 1000, 500}},
        {500, 700, 500, 700, {0, 0, 500, 700}},
        {1240, 1754, 1241, 1754, {0, 1, 1240, 1752}},
        {100, 100, 1, 10000, {49, 0, 1, 100}},
        {101, 100, 10, 10, {0, 0, 100, 100}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.printable_width << "x" << c.printable_height
                                          << " <- " << c.bitmap_width << "x" << c.bitmap_height);
        const PlacedBitmap placed =
            fit_bitmap(c.printable_width, c.printable_height, c.bitmap_width, c.bitmap_height);
        EXPECT_EQ(placed.left, c.expected.left);
        EXPECT_EQ(placed.top, c.expected.top);
        EXPECT_EQ(placed.width, c.expected.width);
        EXPECT_EQ(placed.height, c.expected.height);
    }
}

TEST(RenderingDpi, ZeroMeansThreeHundredAndTheRestIsClamped) {
    // Zero stands apart from the clamp to 150..600: it gives 300, while -20 is treated as merely
    // too low and gives 150. The pairs 149/150 and 600/601 pin both ends of the range.
    const std::pair<int, int> cases[] = {{1200, 600}, {96, 150},  {0, 300},
                                         {150, 150},  {600, 600}, {601, 600},
                                         {149, 150},  {300, 300}, {-20, 150}};
    for (const auto& [logpixelsx, dpi] : cases) {
        EXPECT_EQ(rendering_dpi(logpixelsx), dpi) << "LOGPIXELSX " << logpixelsx;
    }
}

TEST(SettingCodes, PaperNamesAndDevmodeValues) {
    EXPECT_EQ(paper_code("Letter"), p::DMPAPER_LETTER);
    EXPECT_EQ(paper_code("letter"), p::DMPAPER_LETTER);
    EXPECT_EQ(paper_code("a3"), p::DMPAPER_A3);
    EXPECT_EQ(paper_code("A5"), p::DMPAPER_A5);
    EXPECT_EQ(paper_code("A6"), p::DMPAPER_A6);
    // An unknown name falls back to A4 here, while known_paper_size below answers nullopt for one.
    // Callers that must tell a real A4 from a fallback need the second function.
    EXPECT_EQ(paper_code("Legal"), p::DMPAPER_A4);
    EXPECT_EQ(paper_code(""), p::DMPAPER_A4);
    EXPECT_EQ(duplex_code("two_sides_long"), p::DMDUP_VERTICAL);
    EXPECT_EQ(duplex_code("two_sides_short"), p::DMDUP_HORIZONTAL);
    EXPECT_EQ(duplex_code("booklet"), p::DMDUP_SIMPLEX);
    EXPECT_EQ(orientation_code("landscape"), p::DMORIENT_LANDSCAPE);
    EXPECT_EQ(orientation_code("portrait"), p::DMORIENT_PORTRAIT);
    EXPECT_EQ(color_code("color"), p::DMCOLOR_COLOR);
    EXPECT_EQ(color_code("bw"), p::DMCOLOR_MONOCHROME);
    // Spaces are ignored even inside the name, and so is case, but the rest must match whole:
    // "Letter Small" is not taken for Letter.
    EXPECT_EQ(known_paper_size(" a 4 "), std::optional<std::string>("A4"));
    EXPECT_EQ(known_paper_size("letter"), std::optional<std::string>("Letter"));
    EXPECT_EQ(known_paper_size("Letter Small"), std::nullopt);
    EXPECT_EQ(known_paper_size("A7"), std::nullopt);
}

TEST(SpoolDocumentTitle, LastComponentCutToOneHundredTwentyCharacters) {
    const std::string latin(200, 'x');
    // The name has 204 characters with its extension, so the cut at 120 also drops ".pdf".
    EXPECT_EQ(spool_document_title(std::filesystem::path("/spool/job") / (latin + ".pdf")),
              std::string(120, 'x'));
    EXPECT_EQ(spool_document_title("/data/spool/job/prepared.pdf"), "prepared.pdf");
    EXPECT_EQ(spool_document_title(long_arabic_name()), first_characters(long_arabic_name(), 120));
}

} // namespace
} // namespace orvik::testing
