// Documents printed through the layer, checked in the PWG raster that the
// queue's backend received: sides, medium, resolution, colour space,
// duplex, and where the drawn pixels landed.
#include "cups/cups_test.hpp"
#include "cups/raster_file.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>

namespace orvik::testing {
namespace {

using namespace platform;

// The test PPDs' margins, in points (whole multiples of 18, so exact in
// pixels at 300 and 600 dpi).
struct MarginPoints {
    unsigned left;
    unsigned top;
    unsigned right;
    unsigned bottom;
};
// Fields run left, top, right, bottom. All four differ here, so a swapped or mirrored pair changes
// the expected pixels. At 600 dpi they are 150, 300, 450 and 600 pixels, at 300 dpi half of that.
constexpr MarginPoints ISO_MARGINS = {18, 36, 54, 72};
constexpr MarginPoints LETTER_MARGINS = {36, 18, 18, 54};

// Where the caller's printable-area pixels land on the sheet. A landscape
// side is turned counter-clockwise: its top edge along the sheet's left
// edge, its left edge along the sheet's bottom edge.
struct SheetGeometry {
    // These four stay in sheet pixels of the upright medium even for a landscape side. Only
    // horizontal(), vertical() and sheet_pixel() take the turn into account.
    unsigned left = 0;
    unsigned top = 0;
    unsigned printable_width = 0;
    unsigned printable_height = 0;
    bool landscape = false;

    static SheetGeometry of(const cups_page_header2_t& header, const MarginPoints& margins,
                            unsigned dpi, bool landscape) {
        SheetGeometry geometry;
        // The multiplication has to come before the division: 18 * 300 / 72 is 75, while 300 / 72
        // first would truncate to 4 and give 72.
        geometry.left = margins.left * dpi / 72;
        geometry.top = margins.top * dpi / 72;
        // What the margins leave of the raster's own size. An A6 header 2480 pixels wide at 600
        // dpi leaves 2480 - 150 - 450 = 1880. The arithmetic is unsigned, so a header smaller than
        // its margins would wrap to a huge value.
        geometry.printable_width = header.cupsWidth - geometry.left - margins.right * dpi / 72;
        geometry.printable_height = header.cupsHeight - geometry.top - margins.bottom * dpi / 72;
        geometry.landscape = landscape;
        return geometry;
    }
    // The caller's view of the printable area, comparable with HORZRES and VERTRES. On a landscape
    // side the caller's x runs along the sheet's height, so the two extents change places.
    unsigned horizontal() const { return landscape ? printable_height : printable_width; }
    unsigned vertical() const { return landscape ? printable_width : printable_height; }
    std::pair<unsigned, unsigned> sheet_pixel(long x, long y) const {
        if (!landscape) {
            // The casts need x and y inside horizontal() and vertical(), since a negative value
            // would wrap. expect_drawing skips clipped pixels before it calls this.
            return {left + static_cast<unsigned>(x), top + static_cast<unsigned>(y)};
        }
        // The caller's origin lands on the lowest printable row at the left margin. Growing x
        // climbs the sheet and growing y moves right. The -1 keeps x = 0 on the last printable row
        // and puts x = horizontal() - 1 exactly on row top.
        return {left + static_cast<unsigned>(y),
                top + printable_height - 1 - static_cast<unsigned>(x)};
    }
};

// The value a bitmap colour takes on the sheet: BT.601 luma on a grey
// sheet, given here for the colours the tests draw.
Rgb on_sheet(const Rgb& color, bool grey_sheet) {
    // A colour with three equal channels is its own luma, so mid grey and the samples of a grey
    // bitmap pass unchanged on either kind of sheet.
    if (!grey_sheet || (color[0] == color[1] && color[1] == color[2])) {
        return color;
    }
    // Rounded from 0.299 R + 0.587 G + 0.114 B: red gives 76.2, so 76, and yellow 225.9, so 226. A
    // new non-grey colour drawn on a grey sheet needs an entry, because at() throws for a missing
    // key.
    static const std::map<Rgb, std::uint8_t> LUMA = {
        {TOP_LEFT, 76}, {TOP_RIGHT, 150}, {BOTTOM_LEFT, 29}, {BOTTOM_RIGHT, 226}};
    const std::uint8_t value = LUMA.at(color);
    return {value, value, value};
}

bool is_white(const RasterSide& side, unsigned x, unsigned y) {
    return side.rgb(x, y) == WHITE_PIXEL;
}

// Checks that the side shows exactly the part of `drawing` inside the
// printable area and is white everywhere else.
void expect_drawing(const RasterSide& side, const SheetGeometry& geometry, const Drawing* drawing) {
    const bool grey_sheet = side.channels() == 1;
    // Counts the bitmap pixels that fall inside the printable area. It stays 0 for a null drawing,
    // which then requires the whole sheet to be white.
    std::size_t drawn = 0;
    if (drawing != nullptr) {
        for (int by = 0; by < drawing->bitmap.height; ++by) {
            for (int bx = 0; bx < drawing->bitmap.width; ++bx) {
                const long x = drawing->x + bx;
                const long y = drawing->y + by;
                // Clips in the caller's coordinates, before any turn. A 40 by 30 bitmap at -15,
                // -10 keeps 25 by 20 pixels, so drawn ends at 500. The extents are cast to long to
                // keep the comparison with a negative x or y signed.
                if (x < 0 || y < 0 || x >= static_cast<long>(geometry.horizontal()) ||
                    y >= static_cast<long>(geometry.vertical())) {
                    continue;
                }
                ++drawn;
                const auto [sheet_x, sheet_y] = geometry.sheet_pixel(x, y);
                // A mismatch leaves this function at the first wrong pixel, which avoids one
                // failure per pixel and skips the count below. The calling test carries on with
                // its next check.
                ASSERT_EQ(side.rgb(sheet_x, sheet_y),
                          on_sheet(drawing->bitmap.at(bx, by), grey_sheet))
                    << "bitmap pixel " << bx << "," << by << " at sheet " << sheet_x << ","
                    << sheet_y;
            }
        }
    }
    // Every drawn pixel has already matched, so equal counts mean that nothing else on the sheet
    // is coloured. This holds only while no drawn pixel is white: a white one would be counted in
    // drawn but not here.
    std::size_t not_white = 0;
    for (unsigned y = 0; y < side.header.cupsHeight; ++y) {
        for (unsigned x = 0; x < side.header.cupsWidth; ++x) {
            not_white += is_white(side, x, y) ? 0 : 1;
        }
    }
    EXPECT_EQ(not_white, drawn) << "pixels drawn outside the bitmap's place";
}

struct SheetExpectation {
    // The medium is described upright: width_mm and length_mm are not exchanged for a landscape
    // document, because the raster page keeps the medium's own orientation.
    const char* media;
    double width_mm;
    double length_mm;
    unsigned dpi;
    cups_cspace_t color_space;
    bool duplex;
    bool tumble;
    MarginPoints margins;
};

void expect_sheet(const cups_page_header2_t& header, const SheetExpectation& expected) {
    // These are EXPECT checks, so one run reports every header field that differs.
    EXPECT_STREQ(header.cupsPageSizeName, expected.media);
    EXPECT_EQ(header.HWResolution[0], expected.dpi);
    EXPECT_EQ(header.HWResolution[1], expected.dpi);
    EXPECT_EQ(header.cupsColorSpace, expected.color_space);
    EXPECT_EQ(header.cupsBitsPerColor, 8u);
    EXPECT_EQ(header.Duplex != 0, expected.duplex);
    EXPECT_EQ(header.Tumble != 0, expected.tumble);
    // The whole medium: its size at the resolution, to a pixel.
    EXPECT_LE(std::abs(header.cupsWidth - expected.width_mm * expected.dpi / 25.4), 1.0);
    // The millimetres are doubles, so the subtraction is too, and a page shorter than expected
    // gives a negative difference instead of an unsigned wrap. A6 at 600 dpi works out at 3496.06
    // rows, so 3496 passes.
    EXPECT_LE(std::abs(header.cupsHeight - expected.length_mm * expected.dpi / 25.4), 1.0);
}

struct RasterCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the suite.
    const char* name;
    const char* queue;
    PrintChoice choice;
    int bitmap_channels;
    SheetExpectation sheet;
};

// GoogleTest finds this through the parameter's namespace and prints the case by name instead of
// dumping its bytes.
std::ostream& operator<<(std::ostream& out, const RasterCase& raster) {
    return out << raster.name;
}

class CupsRasterTest : public CupsTest, public ::testing::WithParamInterface<RasterCase> {};

TEST_P(CupsRasterTest, EverySideReachesTheQueueWithTheDevmodesSettings) {
    const RasterCase& raster = GetParam();
    const DEVMODE devmode = devmode_for(raster.queue, raster.choice);
    // Has to run before the drawings are placed: the third one is positioned from the right and
    // bottom edges of the printable area.
    const PrintedDocument caps = measure(raster.queue, devmode);
    const TestBitmap bitmap = corner_marked_bitmap(40, 30, raster.bitmap_channels);
    // Whole, blank, clipped by the top-left and by the bottom-right corner
    // of the printable area.
    const std::vector<Drawing> drawings = {
        {20, 10, bitmap},
        {-15, -10, bitmap},
        {caps.horizontal - 25, caps.vertical - 12, bitmap},
    };
    // The pointers refer into drawings, which must not grow or go away while they are in use. A
    // null entry stands for a blank side.
    const std::vector<const Drawing*> side_drawings = {&drawings[0], nullptr, &drawings[1],
                                                       &drawings[2]};
    std::vector<Side> sides;
    for (const Drawing* drawing : side_drawings) {
        // An empty Side still takes its place in the document, so the blank second side must
        // arrive as a page of its own.
        sides.push_back(drawing != nullptr ? Side{*drawing} : Side{});
    }

    const PrintedDocument printed = print(raster.queue, devmode, sides, "raster.pdf");
    ASSERT_GT(printed.job_id, 0);
    // The backend's output is read further down, so the job has to be finished first.
    const JOB_INFO_1 job = wait_until_printed(raster.queue, printed.job_id);
    EXPECT_EQ(job.Status, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
    EXPECT_EQ(job.pDocument, "raster.pdf");
    EXPECT_EQ(printed.dpi, static_cast<int>(raster.sheet.dpi));

    // The callback advances this by reference, so sides are matched to drawings in the order the
    // raster holds them.
    std::size_t index = 0;
    const int count = for_each_side(cups().output_of(printed.job_id), [&](const RasterSide& side) {
        SCOPED_TRACE("side " + std::to_string(index + 1));
        expect_sheet(side.header, raster.sheet);
        const SheetGeometry geometry =
            SheetGeometry::of(side.header, raster.sheet.margins, raster.sheet.dpi,
                              raster.choice.orientation == DMORIENT_LANDSCAPE);
        // Ties the two sources together: the area reported by the device context must equal the
        // one derived from the raster header and the PPD margins.
        EXPECT_EQ(printed.horizontal, static_cast<int>(geometry.horizontal()));
        EXPECT_EQ(printed.vertical, static_cast<int>(geometry.vertical()));
        // Keeps a surplus side from indexing past the list. The count after the loop reports it.
        if (index < side_drawings.size()) {
            expect_drawing(side, geometry, side_drawings[index]);
        }
        ++index;
    });
    // Also catches an output with too few sides, for which the checks in the callback would simply
    // not have run.
    EXPECT_EQ(count, 4);
}

// DMDUP_VERTICAL expects duplex without tumble and DMDUP_HORIZONTAL duplex with tumble, on the
// landscape Letter sheet as well. The colour space follows the requested colour mode and not the
// bitmap: a grey bitmap still gives an sRGB sheet, an RGB one a grey sheet under
// DMCOLOR_MONOCHROME.
INSTANTIATE_TEST_SUITE_P(
    Documents, CupsRasterTest,
    ::testing::Values(
        RasterCase{"colour_portrait_long_edge",
                   PrivateCups::COLOUR_QUEUE,
                   {DMPAPER_A6, DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_VERTICAL},
                   3,
                   {"iso_a6_105x148mm", 105, 148, 600, CUPS_CSPACE_SRGB, true, false, ISO_MARGINS}},
        RasterCase{
            "grey_bitmap_on_colour_landscape",
            PrivateCups::COLOUR_QUEUE,
            {DMPAPER_A5, DMORIENT_LANDSCAPE, DMCOLOR_COLOR, DMDUP_SIMPLEX},
            1,
            {"iso_a5_148x210mm", 148, 210, 600, CUPS_CSPACE_SRGB, false, false, ISO_MARGINS}},
        RasterCase{"monochrome_short_edge",
                   PrivateCups::COLOUR_QUEUE,
                   {DMPAPER_A6, DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME, DMDUP_HORIZONTAL},
                   3,
                   {"iso_a6_105x148mm", 105, 148, 600, CUPS_CSPACE_SW, true, true, ISO_MARGINS}},
        RasterCase{
            "grey_queue_letter_landscape",
            PrivateCups::GREY_QUEUE,
            {DMPAPER_LETTER, DMORIENT_LANDSCAPE, DMCOLOR_MONOCHROME, DMDUP_HORIZONTAL},
            3,
            {"na_letter_8.5x11in", 215.9, 279.4, 300, CUPS_CSPACE_SW, true, true, LETTER_MARGINS}},
        RasterCase{
            "simplex_queue_a4",
            PrivateCups::SIMPLEX_QUEUE,
            {DMPAPER_A4, DMORIENT_PORTRAIT, DMCOLOR_COLOR, DMDUP_SIMPLEX},
            3,
            {"iso_a4_210x297mm", 210, 297, 300, CUPS_CSPACE_SRGB, false, false, ISO_MARGINS}}),
    [](const ::testing::TestParamInfo<RasterCase>& param_info) { return param_info.param.name; });

struct PaperCase {
    std::int16_t paper;
    SheetExpectation sheet;
};

std::ostream& operator<<(std::ostream& out, const PaperCase& paper) {
    return out << paper.sheet.media;
}

class CupsPaperTest : public CupsTest, public ::testing::WithParamInterface<PaperCase> {};

TEST_P(CupsPaperTest, EachPaperGivesItsMediumAndItsPrintableArea) {
    const PaperCase& paper = GetParam();
    const DEVMODE devmode =
        devmode_for(PrivateCups::GREY_QUEUE,
                    {paper.paper, DMORIENT_PORTRAIT, DMCOLOR_MONOCHROME, DMDUP_SIMPLEX});
    // One blank side is enough here, as only the page header and the reported area are compared.
    // An empty list instead of Side{} would be a document without pages.
    const PrintedDocument printed = print(PrivateCups::GREY_QUEUE, devmode, {Side{}});
    wait_until_printed(PrivateCups::GREY_QUEUE, printed.job_id);

    const int count = for_each_side(cups().output_of(printed.job_id), [&](const RasterSide& side) {
        expect_sheet(side.header, paper.sheet);
        const SheetGeometry geometry =
            SheetGeometry::of(side.header, paper.sheet.margins, paper.sheet.dpi, false);
        EXPECT_EQ(printed.horizontal, static_cast<int>(geometry.horizontal()));
        EXPECT_EQ(printed.vertical, static_cast<int>(geometry.vertical()));
    });
    // Without this, an output holding no side would pass, since the checks sit in the callback.
    EXPECT_EQ(count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Papers, CupsPaperTest,
    ::testing::Values(
        PaperCase{DMPAPER_A3,
                  {"iso_a3_297x420mm", 297, 420, 300, CUPS_CSPACE_SW, false, false, ISO_MARGINS}},
        PaperCase{DMPAPER_A4,
                  {"iso_a4_210x297mm", 210, 297, 300, CUPS_CSPACE_SW, false, false, ISO_MARGINS}},
        PaperCase{DMPAPER_A5,
                  {"iso_a5_148x210mm", 148, 210, 300, CUPS_CSPACE_SW, false, false, ISO_MARGINS}},
        PaperCase{DMPAPER_A6,
                  {"iso_a6_105x148mm", 105, 148, 300, CUPS_CSPACE_SW, false, false, ISO_MARGINS}},
        PaperCase{DMPAPER_LETTER,
                  {"na_letter_8.5x11in", 215.9, 279.4, 300, CUPS_CSPACE_SW, false, false,
                   LETTER_MARGINS}}),
    [](const ::testing::TestParamInfo<PaperCase>& param_info) {
        // Cuts "iso_a3_297x420mm" to "iso_a3" and the Letter medium to "na_let". The full keyword
        // may contain a dot, which a test name cannot. A new paper must still differ within its
        // first six characters.
        return std::string(param_info.param.sheet.media).substr(0, 6);
    });

} // namespace
} // namespace orvik::testing
