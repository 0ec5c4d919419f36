// What a print draws: the sides of every copy in order with blank pads,
// progress, the resolution, fit and colour of every page.
#include "printing/spooling_fixture.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace p = orvik::platform;

// --- Sides, copies and progress -----------------------------------------------

TEST_F(SpoolingTest, TwoSidedOddDocumentCopiesArePaddedWithBlankSides) {
    // Three pages printed two-sided leave the back of the last sheet empty. Each copy is padded to
    // four sides so that the next one starts on a fresh sheet, which makes 8 sides for two copies.
    PrintRequest r = request(pdf(3));
    r.copies = 2;
    r.settings = Json::parse(R"({"sides_mode": "two_sides_long"})");

    // The value returned by the print is the spooler's job id, the same one seen on the document
    // and in the spool callback below.
    EXPECT_EQ(print(r), 77);

    const SpoolDocument document = only_document();
    // The last copy is padded as well, not only the copies that have another one after them.
    EXPECT_EQ(pages_on(document), (std::vector<int>{0, 1, 2, BLANK, 0, 1, 2, BLANK}));
    EXPECT_EQ(document.end, DocumentEnd::ended);
    EXPECT_EQ(document.job_id, 77);
    for (const Side& side : document.sides) {
        EXPECT_TRUE(side.ended);
        // A blank side is started and ended like the others but has no draw, so zero draws is
        // allowed here.
        EXPECT_LE(side.draws.size(), 1u);
    }
    // Blank sides count as progress: the calls run from (1, 8) to (8, 8), one for each side. The
    // size is asserted first because the loop indexes the list.
    ASSERT_EQ(progress.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(progress[static_cast<std::size_t>(i)], std::make_pair(i + 1, 8));
    }
    EXPECT_EQ(spool_started, (std::vector<int>{77}));
    // The job id has to be announced before the first page starts, so that a caller can follow the
    // job while it is still being spooled.
    EXPECT_EQ(pages_started_before_spool_started, 0);
}

struct SideCountCase {
    const char* name;
    int pages;
    int copies;
    const char* sides_mode;
    std::vector<int> expected;
};

class SideCountTest : public SpoolingTest, public ::testing::WithParamInterface<SideCountCase> {};

// Copies are written one after another into a single document, which only_document relies on. The
// last progress call must reach the total, and the number of calls must equal it, so no side is
// skipped or reported twice.
TEST_P(SideCountTest, CollatedCopiesInOneDocument) {
    const SideCountCase& c = GetParam();
    PrintRequest r = request(pdf(c.pages));
    r.copies = c.copies;
    r.settings = Json{{"sides_mode", c.sides_mode}};

    print(r);

    EXPECT_EQ(pages_on(only_document()), c.expected);
    ASSERT_FALSE(progress.empty());
    const int total = static_cast<int>(c.expected.size());
    EXPECT_EQ(progress.back(), std::make_pair(total, total));
    EXPECT_EQ(static_cast<int>(progress.size()), total);
}

// Blank sides appear only when the job is two-sided, the page count is odd and there is more than
// one copy. Three pages in one copy stay at three sides, four pages in three copies need no
// padding, and a single page in three copies alternates with blanks to make six sides.
INSTANTIATE_TEST_SUITE_P(
    Counts, SideCountTest,
    ::testing::Values(
        SideCountCase{"OddTwoSidedOneCopy", 3, 1, "two_sides_long", {0, 1, 2}},
        SideCountCase{"EvenTwoSidedThreeCopies",
                      4,
                      3,
                      "two_sides_long",
                      {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
        SideCountCase{"OneSidedTwoCopies", 3, 2, "one_side", {0, 1, 2, 0, 1, 2}},
        SideCountCase{
            "ShortEdgeTwoCopies", 3, 2, "two_sides_short", {0, 1, 2, BLANK, 0, 1, 2, BLANK}},
        SideCountCase{"SinglePageTwoSidedThreeCopies",
                      1,
                      3,
                      "two_sides_long",
                      {0, BLANK, 0, BLANK, 0, BLANK}}),
    CaseName());

struct CopiesCase {
    const char* name;
    int copies;
    const char* settings;
    int expected;
};

class CopiesTest : public SpoolingTest, public ::testing::WithParamInterface<CopiesCase> {};

TEST_P(CopiesTest, ArgumentOrSettingsClampedToOneThroughNineHundredNinetyNine) {
    // The largest cases draw 999 sides, so the printable area is cut to 8 x 8 pixels to keep each
    // of them tiny.
    printing.update_printer("Office", [](PrinterScript& s) {
        s.horzres = 8;
        s.vertres = 8;
    });
    const std::filesystem::path path = folder.path() / "prepared.pdf";
    write_test_pdf(path, {TestPage{18, 18, 0}});
    PrintRequest r = request(path);
    r.copies = GetParam().copies;
    r.settings = Json::parse(GetParam().settings);

    print(r);

    const SpoolDocument document = only_document();
    // The file has one page and no case asks for two-sided printing, so the number of sides equals
    // the number of copies.
    EXPECT_EQ(static_cast<int>(document.sides.size()), GetParam().expected);
    // The copies are already written out as repeated sides. Any other dmCopies would let the
    // driver multiply them again.
    EXPECT_EQ(document.devmode.dmCopies, 1);
}

// An argument of 0 means "take the settings", and without a number there the result is 1. Other
// arguments win over the settings, including -2, which becomes 1. The upper limit applies to both
// sources: 1500 as the argument and 2000 in the settings both end at 999.
INSTANTIATE_TEST_SUITE_P(
    Copies, CopiesTest,
    ::testing::Values(CopiesCase{"ZeroTakesTheSettings", 0, R"({"copies": 4})", 4},
                      CopiesCase{"ZeroWithoutSettingsCopies", 0, "{}", 1},
                      CopiesCase{"ZeroWithoutSettings", 0, "null", 1},
                      CopiesCase{"ArgumentBeatsSettings", 3, R"({"copies": 5})", 3},
                      CopiesCase{"Negative", -2, "{}", 1}, CopiesCase{"TooMany", 1500, "{}", 999},
                      CopiesCase{"TooManyInSettings", 0, R"({"copies": 2000})", 999}),
    CaseName());

// --- Resolution, fit and colour -------------------------------------------------

TEST_F(SpoolingTest, PageIsFittedAndCentredInThePrintableArea) {
    print(request(pdf(1)));

    const SpoolDocument document = only_document();
    ASSERT_EQ(document.sides.size(), 1u);
    ASSERT_EQ(document.sides[0].draws.size(), 1u);
    const Draw& draw = document.sides[0].draws[0];
    // One square inch at 150 dpi is 150 x 150, scaled up to 200 x 200.
    EXPECT_EQ(draw.x, 0);
    // The page fills the width, so x is 0, and the height left over is split evenly, which puts 50
    // pixels above it.
    EXPECT_EQ(draw.y, 50);
    EXPECT_EQ(draw.width, 200);
    EXPECT_EQ(draw.height, 200);
    // The bitmap has the size of the drawn area, so the page is not stretched again when it is
    // drawn.
    EXPECT_EQ(draw.bitmap_width, 200);
    EXPECT_EQ(draw.bitmap_height, 200);
}

struct BandOrderCase {
    const char* name;
    const char* orientation;
    Draw::BandsGo bands_go;
};

class WorkedFitTest : public SpoolingTest, public ::testing::WithParamInterface<BandOrderCase> {};

// The page is rendered straight at its fitted size, in bands that tile it:
// rows from the top, or for a landscape side (which the printer feeds
// turned) columns from the right.
TEST_P(WorkedFitTest, OnARealPageInBands) {
    printing.update_printer("Office", [](PrinterScript& s) {
        s.horzres = 4800;
        s.vertres = 6800;
    });
    // 16 x 24 inches at 150 dpi render as 2400 x 3600.
    const std::filesystem::path path = folder.path() / "prepared.pdf";
    // Page sizes are in points, 72 to the inch.
    write_test_pdf(path, {TestPage{16 * 72, 24 * 72, 0}});
    PrintRequest r = request(path);
    r.settings = Json{{"orientation", GetParam().orientation}};

    print(r);

    const SpoolDocument document = only_document();
    ASSERT_EQ(document.sides.size(), 1u);
    ASSERT_EQ(document.sides[0].draws.size(), 1u);
    const Draw& draw = document.sides[0].draws[0];
    // The scale is the smaller of 4800 / 2400 = 2 and 6800 / 3600 = 1.889, so the height fills the
    // area and the width becomes 2400 x 1.889 = 4533. The 267 pixels left over give 133 on the
    // left after rounding down. Both orientations expect the same rectangle; only the direction of
    // the bands differs.
    EXPECT_EQ(draw.x, 133);
    EXPECT_EQ(draw.y, 0);
    EXPECT_EQ(draw.width, 4533);
    EXPECT_EQ(draw.height, 6800);
    // Checks that the page really went out in several pieces; a single band would say nothing
    // about their direction.
    EXPECT_GT(draw.bands, 4);
    EXPECT_EQ(draw.bands_go, GetParam().bands_go);
    EXPECT_EQ(page_on(document.sides[0]), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, WorkedFitTest,
    ::testing::Values(BandOrderCase{"Portrait", "portrait", Draw::BandsGo::down},
                      BandOrderCase{"Landscape", "landscape", Draw::BandsGo::left}),
    [](const auto& band_case) { return std::string(band_case.param.name); });

// A page of vertical stripes one pixel wide at `dpi`, in a printable area of
// the rendered size, is drawn pixel for pixel with full contrast only when it
// was rendered at exactly that resolution: any other resolution blurs the
// stripes in rendering or resampling.
bool drawn_pixel_for_pixel(const BitmapFingerprint& print) {
    // Both measures have to hold. Blurring turns black and white stripes into greys, which pulls
    // the share of extreme pixels in the centre row below 0.9.
    return print.centre_row_detail > 200 && print.centre_row_extremes > 0.9;
}

// Pairs the resolution the device reports with the one the page must be rendered at.
struct ResolutionCase {
    int logpixelsx;
    int dpi;
};

class ResolutionTest : public SpoolingTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionTest, PageIsRenderedAtTheClampedResolution) {
    const int dpi = GetParam().dpi;
    printing.update_printer("Office", [&](PrinterScript& s) {
        s.logpixelsx = {GetParam().logpixelsx};
        // A page of one inch at this resolution is exactly as wide as the area, so the fit has a
        // scale of 1 and adds no resampling of its own.
        s.horzres = dpi;
        s.vertres = dpi;
    });
    const std::filesystem::path path = folder.path() / "prepared.pdf";
    write_test_pdf(path, {TestPage{72, 72, dpi}});

    print(request(path));

    const SpoolDocument document = only_document();
    ASSERT_EQ(document.sides.size(), 1u);
    ASSERT_EQ(document.sides[0].draws.size(), 1u);
    const Draw& draw = document.sides[0].draws[0];
    EXPECT_EQ(draw.bitmap_width, dpi);
    EXPECT_EQ(draw.bitmap_height, dpi);
    EXPECT_TRUE(drawn_pixel_for_pixel(draw.fingerprint))
        << "detail " << draw.fingerprint.centre_row_detail << ", black or white "
        << draw.fingerprint.centre_row_extremes;
}

// Reported values are held between 150 and 600, so 1200 becomes 600 and 96 becomes 150. A 0 is not
// raised to the lower limit but treated as no answer, which gives 300.
INSTANTIATE_TEST_SUITE_P(Clamps, ResolutionTest,
                         ::testing::Values(ResolutionCase{1200, 600}, ResolutionCase{96, 150},
                                           ResolutionCase{0, 300}, ResolutionCase{300, 300}),
                         [](const auto& resolution) {
                             return "Logpixelsx" + std::to_string(resolution.param.logpixelsx);
                         });

TEST_F(SpoolingTest, ResolutionIsReadAgainForEveryPage) {
    printing.update_printer("Office", [](PrinterScript& s) {
        // The list is handed out one value per read: 150 for the first page and 300 for the
        // second.
        s.logpixelsx = {150, 300};
        s.horzres = 300;
        s.vertres = 300;
    });
    // Both pages are 300 pixels wide at the resolution read for them.
    const std::filesystem::path path = folder.path() / "prepared.pdf";
    // Two inches at 150 dpi and one inch at 300 dpi both make 300 pixels, so neither page is
    // scaled. If the first value were kept, the second page would be rendered 150 pixels wide and
    // its one-pixel stripes would blur.
    write_test_pdf(path, {TestPage{144, 144, 150}, TestPage{72, 72, 300}});

    print(request(path));

    const SpoolDocument document = only_document();
    ASSERT_EQ(document.sides.size(), 2u);
    for (const Side& side : document.sides) {
        ASSERT_EQ(side.draws.size(), 1u);
        const BitmapFingerprint& print = side.draws[0].fingerprint;
        EXPECT_TRUE(drawn_pixel_for_pixel(print))
            << "detail " << print.centre_row_detail << ", black or white "
            << print.centre_row_extremes;
    }
}

struct ColourCase {
    const char* name;
    const char* settings;
    const char* print_type_argument;
    bool grey;
};

class ColourTest : public SpoolingTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, GreyBitmapsForBlackAndWhite) {
    const ColourCase& c = GetParam();
    PrintRequest r = request(pdf(1)); // page 0 is red
    r.settings = Json::parse(c.settings);
    r.print_type = c.print_type_argument;

    print(r);

    const SpoolDocument document = only_document();
    ASSERT_EQ(document.sides.size(), 1u);
    ASSERT_EQ(document.sides[0].draws.size(), 1u);
    const BitmapFingerprint& print = document.sides[0].draws[0].fingerprint;
    EXPECT_EQ(print.grey, c.grey);
    if (c.grey) {
        // The driver has to be told as well: the bitmap's colours and the DEVMODE must agree on
        // black and white.
        EXPECT_EQ(document.devmode.dmColor, p::DMCOLOR_MONOCHROME);
        // BT.601 luma of pure red: 0.299 x 255.
        EXPECT_NEAR(print.centre[0], 76, 2);
    } else {
        EXPECT_EQ(document.devmode.dmColor, p::DMCOLOR_COLOR);
        EXPECT_EQ(page_on(document.sides[0]), 0);
    }
}

// For the print type the settings win over the argument, the reverse of the rule for copies. The
// argument decides only when the settings are null.
INSTANTIATE_TEST_SUITE_P(PrintTypes, ColourTest,
                         ::testing::Values(ColourCase{"ArgumentBw", "null", "bw", true},
                                           ColourCase{"ArgumentColor", "null", "color", false},
                                           ColourCase{"SettingBwBeatsArgument",
                                                      R"({"print_type": "bw"})", "color", true},
                                           ColourCase{"SettingColorBeatsArgument",
                                                      R"({"print_type": "color"})", "bw", false}),
                         CaseName());

} // namespace
} // namespace orvik::testing
