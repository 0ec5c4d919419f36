// Geometry read back from the produced PDFs: page sizes and where each
// fixture page's colour lands.
#include "common/errors.hpp"
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"

#include <string>
#include <vector>

namespace orvik::test {
namespace {

// Ink boxes are measured on a rendered page, so their edges are compared to within a whole point.
// Page sizes are read from the PDF itself and get the much tighter 0.01 in expect_size.
constexpr double TOLERANCE = 1.0; // points

// ASSERT_TRUE here leaves only this helper, before the empty optional would be dereferenced. The
// calling test goes on, so a missing colour is reported once and later checks still run.
void expect_box(const std::optional<Box>& actual, Box expected) {
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(actual->x0, expected.x0, TOLERANCE);
    EXPECT_NEAR(actual->y0, expected.y0, TOLERANCE);
    EXPECT_NEAR(actual->x1, expected.x1, TOLERANCE);
    EXPECT_NEAR(actual->y1, expected.y1, TOLERANCE);
}

// The page index is zero-based, so the first sheet of an output is page 0.
void expect_size(const std::filesystem::path& pdf, int page, double w, double h) {
    const Size size = page_size(pdf, page);
    EXPECT_NEAR(size.width, w, 0.01);
    EXPECT_NEAR(size.height, h, 0.01);
}

class SheetLayout : public EngineTest {};

// An A5 page grows until one side meets the sheet. The height ratio 841.89 / 595.28 = 1.4143 is
// smaller than the width ratio 1.4189, so height decides. The width becomes 593.33 and the
// remaining 1.95 points are split into 0.97 on each side.
TEST_F(SheetLayout, A5PageOnA4AtFullScaleIsEnlargedAndCentred) {
    write_colour_pdf(input("a5.pdf"), {FixturePage{419.53, 595.28}});
    const auto out = PdfEngine::apply_sheet_layout(input("a5.pdf"), "A4", "portrait", 100);
    expect_size(out, 0, 595.28, 841.89);
    expect_box(RenderedPage(out, 0).ink(page_colour(0)), {0.97, 0, 594.31, 841.89});
}

TEST_F(SheetLayout, HalfScaleUsesTheCentredHalfSheet) {
    write_colour_pdf(input("a5.pdf"), {FixturePage{419.53, 595.28}});
    const auto out = PdfEngine::apply_sheet_layout(input("a5.pdf"), "A4", "portrait", 50);
    // Target (148.82, 210.47, 446.46, 631.42); the A5 page fills its height.
    const auto ink = RenderedPage(out, 0).ink(page_colour(0));
    // Everything below dereferences the box, so the test has to stop here when the page colour is
    // not found.
    ASSERT_TRUE(ink);
    EXPECT_NEAR(ink->y0, 210.47, TOLERANCE);
    EXPECT_NEAR(ink->y1, 631.42, TOLERANCE);
    EXPECT_NEAR(ink->cx(), 297.64, TOLERANCE);
    // The width is 419.53 x 0.7071 = 296.67, slightly less than the 297.64 of the target. The side
    // edges are therefore only required to stay inside it, while the centre is checked exactly
    // above.
    EXPECT_GT(ink->x0, 148.82 - TOLERANCE);
    EXPECT_LT(ink->x1, 446.46 + TOLERANCE);
}

TEST_F(SheetLayout, LandscapePageIsFittedUprightWithBandsAboveAndBelow) {
    write_colour_pdf(input("land.pdf"), {FixturePage{841.89, 595.28}});
    const auto out = PdfEngine::apply_sheet_layout(input("land.pdf"), "A4", "portrait", 100);
    // 841.89 x 595.28 fitted to width 595.28: height 420.94, centred.
    expect_box(RenderedPage(out, 0).ink(page_colour(0)), {0, 210.47, 595.28, 631.42});
}

TEST_F(SheetLayout, RotatedPageIsPlacedAsDisplayed) {
    // With a rotation of 90 the upright 595.28 x 841.89 page is displayed as 841.89 x 595.28. The
    // expected box is therefore the one of the landscape test; if the rotation were ignored, the
    // ink would fill the whole sheet instead.
    write_colour_pdf(input("rot.pdf"), {FixturePage{595.28, 841.89, true, 90}});
    const auto out = PdfEngine::apply_sheet_layout(input("rot.pdf"), "A4", "portrait", 100);
    expect_box(RenderedPage(out, 0).ink(page_colour(0)), {0, 210.47, 595.28, 631.42});
}

// One paper and orientation as passed to apply_sheet_layout, with the sheet size in points that
// must come out.
struct PaperCase {
    const char* paper;
    const char* orientation;
    double width, height;
};

class SheetSizes : public EngineTest, public ::testing::WithParamInterface<PaperCase> {};

TEST_P(SheetSizes, SheetFollowsPaperAndOrientation) {
    write_colour_pdf(input("one.pdf"), 1);
    const auto& c = GetParam();
    const auto out = PdfEngine::apply_sheet_layout(input("one.pdf"), c.paper, c.orientation, 100);
    expect_size(out, 0, c.width, c.height);
}

// The last three cases pin the fallbacks. An unlisted paper such as B5 gives A4, names are
// case-sensitive so "letter" also gives A4 while "Letter" does not, and an unknown orientation
// counts as portrait. Landscape swaps the sides, as the A3 case shows with a width of 1190.55 over
// a height of 841.89.
INSTANTIATE_TEST_SUITE_P(Papers, SheetSizes,
                         ::testing::Values(PaperCase{"A4", "portrait", 595.28, 841.89},
                                           PaperCase{"A3", "landscape", 1190.55, 841.89},
                                           PaperCase{"A5", "portrait", 419.53, 595.28},
                                           PaperCase{"A6", "portrait", 297.64, 419.53},
                                           PaperCase{"Letter", "portrait", 612.28, 790.87},
                                           PaperCase{"B5", "portrait", 595.28, 841.89},
                                           PaperCase{"letter", "portrait", 595.28, 841.89},
                                           PaperCase{"A4", "sideways", 595.28, 841.89}));

// The percentage becomes a factor held between 0.1 and 5.0. Zero is not clamped to the lower bound
// but means full size, so 0 gives 1.0 while 5 gives 0.1 rather than 0.05.
TEST(ScaleRule, ClampsAndTreatsZeroAsFull) {
    EXPECT_DOUBLE_EQ(scale_factor(500), 5.0);
    EXPECT_DOUBLE_EQ(scale_factor(0), 1.0);
    EXPECT_DOUBLE_EQ(scale_factor(5), 0.1);
    EXPECT_DOUBLE_EQ(scale_factor(1000), 5.0);
    EXPECT_DOUBLE_EQ(scale_factor(90), 0.9);
}

// 4-up on A4 portrait with a 5 mm margin: cells 276.38 x 399.69 at
// x0 14.17 / 304.72 and y0 14.17 / 428.03.
struct NupOrderCase {
    // Used as the suffix of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* order;
    const char* direction;
    // positions of pages 1..4 as (column, row)
    int cells[4][2];
};

class NupOrders : public EngineTest, public ::testing::WithParamInterface<NupOrderCase> {};

// Four pages go onto one sheet, then each page's colour is looked up and its box compared with the
// cell the table assigns to that page.
TEST_P(NupOrders, PagesLandInTheirCells) {
    const auto& c = GetParam();
    write_colour_pdf(input("four.pdf"), 4);
    const auto out = PdfEngine::apply_nup(input("four.pdf"), 4, "A4", "portrait", false, 5.0,
                                          c.order, c.direction, 100);
    ASSERT_EQ(page_count(out), 1);
    const RenderedPage page(out, 0);
    // The margin lies at the edges and between the cells, so three margins are taken off each
    // side: (595.28 - 3 x 14.17) / 2 = 276.38. The second column starts at 14.17 + 276.38 + 14.17
    // = 304.72, and the second row is found the same way from the height.
    const double x0[] = {14.17, 304.72};
    const double y0[] = {14.17, 428.03};
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const double cell_x = x0[c.cells[p][0]];
        const double cell_y = y0[c.cells[p][1]];
        const auto ink = page.ink(page_colour(p));
        ASSERT_TRUE(ink);
        // A4 in a narrower cell: full cell width, centred vertically.
        EXPECT_NEAR(ink->x0, cell_x, TOLERANCE);
        EXPECT_NEAR(ink->x1, cell_x + 276.38, TOLERANCE);
        EXPECT_NEAR(ink->cy(), cell_y + 399.69 / 2, TOLERANCE);
        // The width ratio 276.38 / 595.28 = 0.4643 gives 841.89 x 0.4643 = 390.87, which leaves
        // about 4.4 points free above and below in the 399.69 cell.
        EXPECT_NEAR(ink->height(), 390.87, TOLERANCE);
    }
}

// Horizontal order fills row by row, vertical order column by column, and rtl begins with the
// right column. In vertical_rtl pages 1 and 2 therefore go down the right column before 3 and 4 go
// down the left.
INSTANTIATE_TEST_SUITE_P(
    FourUp, NupOrders,
    ::testing::Values(
        NupOrderCase{"horizontal_rtl", "horizontal", "rtl", {{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
        NupOrderCase{"horizontal_ltr", "horizontal", "ltr", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        NupOrderCase{"vertical_rtl", "vertical", "rtl", {{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
        NupOrderCase{"vertical_ltr", "vertical", "ltr", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The expected grid for one number of slides, written as it is seen on the sheet rather than as a
// cell for each page.
struct GridCase {
    const char* name;
    int slides;
    const char* order;
    const char* direction;
    std::vector<int> reading; // the table's positions, rows from the top, cells left to right
    // Must divide the length of reading evenly, because the test derives the number of rows from
    // the two.
    int columns;
};

class NupGrids : public EngineTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(NupGrids, ReadingOrderMatchesTheTable) {
    const auto& c = GetParam();
    write_colour_pdf(input("pages.pdf"), c.slides);
    // With no margin the cells are plain fractions of the sheet, so the test can compute them
    // without the layout's gaps.
    const auto out = PdfEngine::apply_nup(input("pages.pdf"), c.slides, "A4", "portrait", false,
                                          0.0, c.order, c.direction, 100);
    const RenderedPage page(out, 0);
    const int rows = static_cast<int>(c.reading.size()) / c.columns;
    const double cw = 595.28 / c.columns;
    const double ch = 841.89 / rows;
    for (std::size_t k = 0; k < c.reading.size(); ++k) {
        const int col = static_cast<int>(k) % c.columns;
        const int row = static_cast<int>(k) / c.columns;
        // For six slides in three columns a cell is 198.43 x 420.95. Entry k = 4 is column 1, row
        // 1, so its box runs from (198.43, 420.95) to (396.85, 841.89).
        const Box cell{col * cw, row * ch, (col + 1) * cw, (row + 1) * ch};
        // dominant_page counts pages from zero and the tables from one, hence the + 1.
        EXPECT_EQ(dominant_page(page, cell, c.slides) + 1, c.reading[k]) << "cell " << k;
    }
}

// Two slides stand side by side even in vertical order. In six_vertical_rtl pages 1 and 2 fill the
// right column, 3 and 4 the middle and 5 and 6 the left, so the top row reads 5, 3, 1.
INSTANTIATE_TEST_SUITE_P(
    Tables, NupGrids,
    ::testing::Values(
        GridCase{"two_rtl", 2, "horizontal", "rtl", {2, 1}, 2},
        GridCase{"two_vertical_ltr", 2, "vertical", "ltr", {1, 2}, 2},
        GridCase{"six_horizontal_rtl", 6, "horizontal", "rtl", {3, 2, 1, 6, 5, 4}, 3},
        GridCase{"six_vertical_rtl", 6, "vertical", "rtl", {5, 3, 1, 6, 4, 2}, 3},
        GridCase{"six_vertical_ltr", 6, "vertical", "ltr", {1, 3, 5, 2, 4, 6}, 3},
        GridCase{"nine_horizontal_ltr", 9, "horizontal", "ltr", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3},
        GridCase{"nine_vertical_rtl", 9, "vertical", "rtl", {7, 4, 1, 8, 5, 2, 9, 6, 3}, 3},
        GridCase{"nine_vertical_ltr", 9, "vertical", "ltr", {1, 4, 7, 2, 5, 8, 3, 6, 9}, 3}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

class Nup : public EngineTest {};

TEST_F(Nup, OneSlideReturnsTheInputAndCreatesNothing) {
    write_colour_pdf(input("one.pdf"), 1);
    // The returned path is the input itself, so a caller must not treat the result as a temporary
    // file it may delete.
    EXPECT_EQ(PdfEngine::apply_nup(input("one.pdf"), 1), input("one.pdf"));
    EXPECT_EQ(temp_pdfs(), 0);
}

TEST_F(Nup, NoPagesPerSheetIsRefusedInsteadOfLoopingForever) {
    write_colour_pdf(input("two.pdf"), 2);
    for (int slides : {0, -4}) {
        SCOPED_TRACE(slides);
        // Both zero and a negative count have to throw, and before an output file exists, as the
        // next check shows.
        EXPECT_THROW(PdfEngine::apply_nup(input("two.pdf"), slides), std::invalid_argument);
        EXPECT_EQ(temp_pdfs(), 0);
    }
}

// Two slides stand side by side, so the margin counts three times across the sheet. 3 x 70 mm is
// the full 210 mm width of A4 and leaves nothing for the cells; 3 x 69 mm leaves 3 mm for the two
// of them.
TEST_F(Nup, MarginThatFillsTheSheetIsRefusedAndOneLessFits) {
    write_colour_pdf(input("two.pdf"), 2);
    try {
        PdfEngine::apply_nup(input("two.pdf"), 2, "A4", "portrait", false, 70.0);
        FAIL() << "70 mm accepted";
    } catch (const InvalidValueError& error) {
        EXPECT_STREQ(error.what(), "هامش الشرائح أكبر من المساحة المتاحة في الورقة؛ قلّل الهامش");
    }
    // Counted before the accepted call below, which does produce a file.
    EXPECT_EQ(temp_pdfs(), 0);
    const auto out = PdfEngine::apply_nup(input("two.pdf"), 2, "A4", "portrait", false, 69.0);
    EXPECT_EQ(page_count(out), 1);
}

TEST_F(Nup, LastSheetHoldsTheRemainingPageInTheFirstPosition) {
    write_colour_pdf(input("five.pdf"), 5);
    const auto out = PdfEngine::apply_nup(input("five.pdf"), 4, "A4", "portrait", false, 0.0,
                                          "horizontal", "rtl", 100);
    ASSERT_EQ(page_count(out), 2);
    const RenderedPage second(out, 1);
    EXPECT_EQ(dominant_page(second, {297.64, 0, 595.28, 420.94}, 5), 4);
    // The box ends at 297, just short of the column boundary at 297.64, so the edge of page 5 in
    // the right column is not taken for ink on the left.
    EXPECT_FALSE(second.any_ink({0, 0, 297, 841.89}).has_value());
}

TEST_F(Nup, BorderFollowsTheScaledCellEvenForAnEmptyPage) {
    // The first page draws nothing, so ink found in the left cell can only come from the border
    // that the call switches on.
    write_colour_pdf(input("blank.pdf"), {FixturePage{595.28, 841.89, false}, FixturePage{}});
    const auto out = PdfEngine::apply_nup(input("blank.pdf"), 2, "A4", "portrait", true, 0.0,
                                          "horizontal", "ltr", 50);
    const RenderedPage page(out, 0);
    // Left cell 297.64 x 841.89 scaled by 0.5 about its centre.
    expect_box(page.any_ink({0, 0, 297.64, 841.89}), {74.41, 210.47, 223.23, 631.42});
    EXPECT_FALSE(page.ink(page_colour(0), 10).has_value());
    // The grey frame, not the page's own outline.
    EXPECT_TRUE(page.ink({128, 128, 128}, 60).has_value());
}

// Booklet order: for each output page, the one-based source page on the
// left and right halves (0 = blank).
struct BookletCase {
    const char* name;
    int pages;
    const char* direction;
    // One entry for each output page, in order; its length is also the expected page count.
    std::vector<std::pair<int, int>> sides;
};

class BookletOrders : public EngineTest, public ::testing::WithParamInterface<BookletCase> {};

// Each output page is one side of a landscape A4 sheet, folded at half its width, 420.94. Both
// halves are compared with the table.
TEST_P(BookletOrders, HalvesCarryThePagesOfTheFold) {
    const auto& c = GetParam();
    write_colour_pdf(input("book.pdf"), c.pages);
    const auto out = PdfEngine::apply_booklet(input("book.pdf"), "A4", true, c.direction, 100);
    ASSERT_EQ(page_count(out), static_cast<int>(c.sides.size()));
    for (std::size_t k = 0; k < c.sides.size(); ++k) {
        SCOPED_TRACE("output page " + std::to_string(k + 1));
        expect_size(out, static_cast<int>(k), 841.89, 595.28);
        const RenderedPage page(out, static_cast<int>(k));
        const Box left{0, 0, 420.94, 595.28};
        const Box right{420.94, 0, 841.89, 595.28};
        // A half without a page has to read as 0, which relies on dominant_page answering -1 when
        // it finds no page colour.
        EXPECT_EQ(dominant_page(page, left, c.pages) + 1, c.sides[k].first);
        EXPECT_EQ(dominant_page(page, right, c.pages) + 1, c.sides[k].second);
        if (c.sides[k].first == 0) {
            EXPECT_FALSE(page.any_ink(left).has_value());
        }
    }
}

// Page counts are padded to a multiple of four, and the two pages on a side add up to that count
// plus one. Five pages become eight, so the side pairing 8 with 1 shows only page 1. "left"
// mirrors every pair, and an unknown direction such as "up" behaves like "right".
INSTANTIATE_TEST_SUITE_P(
    Tables, BookletOrders,
    ::testing::Values(
        BookletCase{"one_page", 1, "right", {{0, 1}, {0, 0}}},
        BookletCase{"four_right", 4, "right", {{4, 1}, {2, 3}}},
        BookletCase{"four_left", 4, "left", {{1, 4}, {3, 2}}},
        BookletCase{"five_padded", 5, "right", {{0, 1}, {2, 0}, {0, 3}, {4, 5}}},
        BookletCase{"five_padded_left", 5, "left", {{1, 0}, {0, 2}, {3, 0}, {5, 4}}},
        BookletCase{"eight_right", 8, "right", {{8, 1}, {2, 7}, {6, 3}, {4, 5}}},
        BookletCase{"eight_left", 8, "left", {{1, 8}, {7, 2}, {3, 6}, {5, 4}}},
        BookletCase{"eight_other_direction", 8, "up", {{8, 1}, {2, 7}, {6, 3}, {4, 5}}},
        BookletCase{
            "twelve_right", 12, "right", {{12, 1}, {2, 11}, {10, 3}, {4, 9}, {8, 5}, {6, 7}}},
        BookletCase{
            "twelve_left", 12, "left", {{1, 12}, {11, 2}, {3, 10}, {9, 4}, {5, 8}, {7, 6}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

class Booklet : public EngineTest {};

TEST_F(Booklet, ScaleNinetyUsesTheScaledLeaves) {
    write_colour_pdf(input("four.pdf"), 4);
    const auto out = PdfEngine::apply_booklet(input("four.pdf"), "A4", true, "right", 90);
    const RenderedPage page(out, 0);
    expect_box(page.ink(page_colour(3)), {21.05, 29.76, 399.90, 565.51});
    expect_box(page.ink(page_colour(0)), {441.99, 29.76, 820.84, 565.51});
}

TEST_F(Booklet, A5SheetIsLandscapeWhateverTheOrientation) {
    write_colour_pdf(input("four.pdf"), 4);
    const auto out = PdfEngine::apply_booklet(input("four.pdf"), "A5");
    expect_size(out, 0, 595.28, 419.53);
}

// Six pages are refused when padding is off, while eight pass and give four output pages, two
// source pages on each.
TEST_F(Booklet, WithoutPaddingAPageCountNotMultipleOfFourIsRefused) {
    write_colour_pdf(input("six.pdf"), 6);
    try {
        PdfEngine::apply_booklet(input("six.pdf"), "A4", false);
        FAIL() << "six pages imposed without padding";
    } catch (const InvalidValueError& error) {
        EXPECT_STREQ(error.what(),
                     "الكتيب يحتاج عدد صفحات من مضاعفات 4؛ فعّل إضافة الصفحات البيضاء");
    }
    EXPECT_EQ(temp_pdfs(), 0);
    write_colour_pdf(input("eight.pdf"), 8);
    EXPECT_EQ(page_count(PdfEngine::apply_booklet(input("eight.pdf"), "A4", false)), 4);
}

// At factor 5 the right half grows about its centre at 631.42 to a width of 2104.7, from about
// -421 to 1684. That covers the whole sheet, so page 4, drawn earlier on the left, must not show
// at all.
TEST_F(Booklet, ScaleFiveHundredDrawsTheRightPageOnTop) {
    write_colour_pdf(input("four.pdf"), 4);
    const auto out = PdfEngine::apply_booklet(input("four.pdf"), "A4", true, "right", 500);
    const RenderedPage page(out, 0);
    // Page 1 (right rectangle) is drawn last and covers the centre of the sheet.
    EXPECT_EQ(dominant_page(page, {0, 0, 841.89, 595.28}, 1), 0);
    EXPECT_FALSE(page.ink(page_colour(3), 10).has_value());
}

} // namespace
} // namespace orvik::test
