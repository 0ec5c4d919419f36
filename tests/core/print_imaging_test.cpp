/*
 * Checks the rendering of PDF pages into bands of pixels for a printer, and their conversion to
 * grey. A generated page with one red rectangle is rendered through PrintDocument, the bands are
 * stitched back into a full bitmap, and that is compared with MuPDF's drawing of the whole page or
 * with the rectangle's known edges. Other tests look at the bands as they arrive, for their size
 * and for what an error in the receiver does. The grey conversion is tested by itself on hand-made
 * bitmaps, since the band tests use it to compute their expected grey picture.
 */
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/print_imaging.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvik::test {
namespace {

const Rgb RED{255, 0, 0};

// The red rectangle of the fixture page, in points from the top-left corner.
const Box RED_BOX{100, 200, 300, 300};

// One A4 page, white but for RED_BOX filled with pure red.
void write_red_box_pdf(const std::filesystem::path& path) {
    fz_context* ctx = mupdf_context();
    const double page_height = 841.89;
    // PDF's y grows upwards, so the rectangle is given by its lower edge: 841.89 - 300 = 541.89,
    // followed by a width of 200 and a height of 100.
    const std::string content =
        "1 0 0 rg " + std::to_string(RED_BOX.x0) + " " + std::to_string(page_height - RED_BOX.y1) +
        " " + std::to_string(RED_BOX.width()) + " " + std::to_string(RED_BOX.height()) + " re f\n";
    PdfDocument doc(ctx, mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    FzBuffer buffer(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_buffer_from_copied_data(
                            c, reinterpret_cast<const unsigned char*>(content.data()),
                            content.size());
                    }));
    PdfObject resources(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, doc.get(), 1); }));
    PdfObject page(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                       return pdf_add_page(c, doc.get(), fz_make_rect(0, 0, 595.28f, 841.89f), 0,
                                           resources.get(), buffer.get());
                   }));
    // pdf_add_page only creates the page object. It becomes a page of the document when it is
    // inserted into the page tree; -1 puts it at the end.
    mupdf_guard(ctx, [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page.get()); });
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    mupdf_guard(ctx,
                [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

// A bitmap whose every row is the same: column x has colour_of_column(x)
// (grey bitmaps take .r).
PrintBitmap columns(int width, int height, int channels, auto colour_of_column) {
    // One row is built and then copied to every y, so colour_of_column runs once per column.
    std::vector<std::uint8_t> row;
    for (int x = 0; x < width; ++x) {
        const Rgb colour = colour_of_column(x);
        row.push_back(static_cast<std::uint8_t>(colour.r));
        if (channels == 3) {
            row.push_back(static_cast<std::uint8_t>(colour.g));
            row.push_back(static_cast<std::uint8_t>(colour.b));
        }
    }
    PrintBitmap bitmap{width, height, channels, {}};
    bitmap.samples.resize(row.size() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::copy(row.begin(), row.end(), bitmap.samples.begin() + y * std::ptrdiff_t(row.size()));
    }
    return bitmap;
}

Rgb pixel(const PrintBitmap& bitmap, int x, int y) {
    // Assumes rows without padding. The cast comes first so that the whole product is computed in
    // std::size_t. For a width of 100 and 3 channels, pixel (2, 1) starts at byte 306.
    const std::uint8_t* p =
        bitmap.samples.data() + (static_cast<std::size_t>(y) * bitmap.width + x) * bitmap.channels;
    return bitmap.channels == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
}

bool same(Rgb a, Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The first and one past the last of the pixels equal to `colour` along the
// row or column through `at`.
std::pair<int, int> run_of(const PrintBitmap& bitmap, Rgb colour, int at, bool along_row) {
    // Gives the outermost matches and does not notice gaps between them. Without a match the
    // result is {-1, 0}. Blended edge pixels differ from `colour` and are left out.
    const int length = along_row ? bitmap.width : bitmap.height;
    int first = -1, last = -1;
    for (int i = 0; i < length; ++i) {
        if (same(along_row ? pixel(bitmap, i, at) : pixel(bitmap, at, i), colour)) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    return {first, last + 1};
}

// Each test gets its own copy of the red-box page. pdf_ is initialised before the constructor's
// body runs, so the path is set when the file is written.
class PrintImaging : public EngineTest {
  protected:
    PrintImaging() { write_red_box_pdf(pdf_); }
    const std::filesystem::path pdf_ = input("red-box.pdf");
};

// The page's bands stitched into one bitmap; fails the test when they do not
// tile it exactly, in the plan's order.
PrintBitmap stitched(const PrintDocument& document, int page, const BandPlan& plan,
                     int* band_count = nullptr) {
    const int channels = plan.grey ? 1 : 3;
    PrintBitmap bitmap{plan.size.width, plan.size.height, channels, {}};
    bitmap.samples.assign(static_cast<std::size_t>(plan.size.width) * plan.size.height * channels,
                          0);
    // Counts how often each pixel is delivered; every entry must end at exactly 1.
    std::vector<int> covered(static_cast<std::size_t>(plan.size.width) * plan.size.height, 0);
    int bands = 0;
    // Where the next band has to join: its top edge when going down, its right edge when going
    // left. It therefore starts at 0 or at the full width.
    int edge = plan.order == BandOrder::top_to_bottom ? 0 : plan.size.width;
    document.render_page(page, plan, [&](const PrintBand& band) {
        ++bands;
        EXPECT_EQ(band.channels, channels);
        // Rows may be padded, so the stride may exceed the bytes of the pixels but never fall
        // short of them.
        EXPECT_GE(band.stride, static_cast<std::size_t>(band.width) * channels);
        if (plan.order == BandOrder::top_to_bottom) {
            EXPECT_EQ(band.x, 0);
            EXPECT_EQ(band.width, plan.size.width);
            EXPECT_EQ(band.y, edge) << "band " << bands;
            edge = band.y + band.height;
        } else {
            EXPECT_EQ(band.y, 0);
            EXPECT_EQ(band.height, plan.size.height);
            // A band is placed by its left edge but must join by its right one: on a page 2339
            // wide the first band has x + width = 2339, and its x is where the second must end.
            EXPECT_EQ(band.x + band.width, edge) << "band " << bands;
            edge = band.x;
        }
        for (int y = 0; y < band.height; ++y) {
            for (int x = 0; x < band.width; ++x) {
                // Index of the pixel in the whole page. The band's own rows are addressed by its
                // stride instead, because of the padding.
                const std::size_t at = static_cast<std::size_t>(band.y + y) * plan.size.width +
                                       static_cast<std::size_t>(band.x + x);
                ++covered[at];
                std::memcpy(bitmap.samples.data() + at * channels,
                            band.samples + static_cast<std::size_t>(y) * band.stride +
                                static_cast<std::size_t>(x) * channels,
                            static_cast<std::size_t>(channels));
            }
        }
    });
    // The last band must reach the far side; a page that stops early would otherwise pass the
    // checks made per band.
    EXPECT_EQ(edge, plan.order == BandOrder::top_to_bottom ? plan.size.height : 0);
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), std::ptrdiff_t(covered.size()))
        << "pixels covered by no band or by several";
    if (band_count != nullptr) {
        *band_count = bands;
    }
    return bitmap;
}

// The page drawn by MuPDF into one pixmap of width × height.
PrintBitmap whole_page(const std::filesystem::path& pdf, int width, int height) {
    return PrintBitmap{width, height, 3, whole_page_rgb(pdf, width, height)};
}

class PrintResolution : public PrintImaging, public ::testing::WithParamInterface<int> {};

// Compares with a pixmap MuPDF sizes itself, so page_pixels has to round a fractional page size as
// MuPDF does. The zoom is dpi over the 72 points of an inch, about 4.17 at 300 dpi.
TEST_P(PrintResolution, PagePixelsAreMupdfsPixmapSizeAtThatZoom) {
    const int dpi = GetParam();
    const PixelSize size = PrintDocument(pdf_).page_pixels(0, dpi);

    fz_context* ctx = mupdf_context();
    const OpenedPage opened = open_page(pdf_, 0);
    const float zoom = static_cast<float>(dpi / 72.0);
    FzPixmap expected(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                          return fz_new_pixmap_from_page(c, opened.page.get(), fz_scale(zoom, zoom),
                                                         fz_device_rgb(c), 0);
                      }));
    EXPECT_EQ(size.width, expected.get()->w);
    EXPECT_EQ(size.height, expected.get()->h);
}

INSTANTIATE_TEST_SUITE_P(A4, PrintResolution, ::testing::Values(150, 300, 600),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param) + "dpi";
                         });

// One plan to test. The size is given outright and need not equal what page_pixels returns for any
// resolution.
struct BandCase {
    const char* name;
    PixelSize size;
    BandOrder order;
    int threads;
};

// Found by GoogleTest through argument-dependent look-up; without it a failure would show the
// struct's raw bytes.
void PrintTo(const BandCase& c, std::ostream* out) {
    *out << c.name;
}

class PrintBands : public PrintImaging, public ::testing::WithParamInterface<BandCase> {};

// Bands in either order, on one thread or several, make exactly the picture
// MuPDF draws into one pixmap of that size; grey bands are its BT.601 luma.
TEST_P(PrintBands, TileThePageAsMupdfDrawsItWhole) {
    const BandCase& c = GetParam();
    const PrintDocument document(pdf_);
    const PrintBitmap expected = whole_page(pdf_, c.size.width, c.size.height);
    BandPlan plan{c.size, false, c.order, c.threads};
    int bands = 0;
    const PrintBitmap colour = stitched(document, 0, plan, &bands);
    // A page delivered as a single band would match without testing any seam.
    EXPECT_GT(bands, 1);
    // Byte for byte, with no tolerance: a shift or different smoothing at a band's edge fails.
    EXPECT_EQ(colour.samples, expected.samples);

    plan.grey = true;
    const PrintBitmap grey = stitched(document, 0, plan);
    // The reference is the colour page drawn by MuPDF and then converted, so this also relies on
    // to_grey, which has its own tests below.
    EXPECT_EQ(grey.samples, to_grey(expected).samples);
}

// Both orders run with one thread and with several. The right-to-left widths are odd, so equal
// bands of an even width cannot fill the page and an uneven band has to be placed correctly.
INSTANTIATE_TEST_SUITE_P(
    Plans, PrintBands,
    ::testing::Values(BandCase{"rows_one_thread", {2480, 3508}, BandOrder::top_to_bottom, 1},
                      BandCase{"rows_three_threads", {2480, 3508}, BandOrder::top_to_bottom, 3},
                      BandCase{"columns_one_thread", {2339, 3307}, BandOrder::right_to_left, 1},
                      BandCase{"columns_four_threads", {3307, 4677}, BandOrder::right_to_left, 4}),
    [](const auto& band_case) { return std::string(band_case.param.name); });

// Rendered straight at a size that is no multiple of the page's, the box
// keeps sharp edges where the page puts it: full red inside, white outside,
// at most one blended pixel across each edge.
TEST_F(PrintImaging, RedRectangleIsSharpAtAnySize) {
    const PixelSize size{1753, 2480};
    const PrintBitmap bitmap =
        stitched(PrintDocument(pdf_), 0, BandPlan{size, false, BandOrder::top_to_bottom, 2});
    // About 2.945 pixels per point each way, so the box's left edge falls at about 294.5 and its
    // right edge at about 883.5, both inside a pixel.
    const double scale_x = size.width / 595.28;
    const double scale_y = size.height / 841.89;
    // Measured through the middle of the box, away from the edges of the other direction. Only
    // pure red counts, so the partly covered pixels 294 and 883 lie outside the run, which is 295
    // to 883 with the end excluded.
    const auto [x0, x1] = run_of(bitmap, RED, int(RED_BOX.cy() * scale_y), true);
    const auto [y0, y1] = run_of(bitmap, RED, int(RED_BOX.cx() * scale_x), false);
    EXPECT_NEAR(x0, RED_BOX.x0 * scale_x, 1.0);
    EXPECT_NEAR(x1, RED_BOX.x1 * scale_x, 1.0);
    EXPECT_NEAR(y0, RED_BOX.y0 * scale_y, 1.0);
    EXPECT_NEAR(y1, RED_BOX.y1 * scale_y, 1.0);
    const Rgb white{255, 255, 255};
    const int row = int(RED_BOX.cy() * scale_y);
    // x0 - 1 may be the blended pixel, so white is required from x0 - 2. As x1 is already one past
    // the last red pixel, it may be blended itself, and x1 + 1 must be white.
    EXPECT_TRUE(same(pixel(bitmap, x0 - 2, row), white));
    EXPECT_TRUE(same(pixel(bitmap, x1 + 1, row), white));
}

// No band is anywhere near a whole page: an A4 page at 600 dpi in RGB is
// 100 MB.
TEST_F(PrintImaging, BandsStayFarSmallerThanThePage) {
    const PrintDocument document(pdf_);
    const PixelSize size = document.page_pixels(0, 600);
    std::size_t largest = 0;
    // Stride times height is the memory the band spans, padding included.
    document.render_page(
        0, BandPlan{size, false, BandOrder::top_to_bottom, 0},
        [&](const PrintBand& band) { largest = std::max(largest, band.stride * band.height); });
    // Had no band arrived, `largest` would still be 0 and the upper limit would hold for nothing.
    EXPECT_GT(largest, 0u);
    // 5 MiB is about a twentieth of the page. With some 4961 pixels of 3 bytes in a row, that
    // allows about 350 rows in a band.
    EXPECT_LE(largest, std::size_t{5} << 20);
}

// An error of the receiver stops the page, on one thread and on several,
// and reaches the caller; the helpers do not wait for bands nobody takes.
TEST_F(PrintImaging, AReceiversErrorStopsThePage) {
    const PrintDocument document(pdf_);
    for (const int threads : {1, 4}) {
        int received = 0;
        EXPECT_THROW(document.render_page(
                         0, BandPlan{{2480, 3508}, false, BandOrder::top_to_bottom, threads},
                         [&](const PrintBand&) {
                             // Fails on the second band, when one has already been accepted and
                             // rendering is under way. The page must yield at least two bands, or
                             // nothing would be thrown.
                             if (++received == 2) {
                                 throw std::runtime_error("device gone");
                             }
                         }),
                     std::runtime_error)
            << threads << " threads";
        // Exactly 2: the receiver must not be called again once it has thrown, whatever the other
        // threads have ready.
        EXPECT_EQ(received, 2) << threads << " threads";
    }
}

TEST(ToGrey, GivesRoundedBt601LumaInPlace) {
    struct Case {
        Rgb rgb;
        int grey;
    };
    // Includes values close to a rounding step: (0, 0, 250) gives exactly 28.5 and must become 29,
    // while (100, 150, 200) gives 140.75 and becomes 141.
    const Case cases[] = {
        {{255, 0, 0}, 76},    {{0, 255, 0}, 150},     {{0, 0, 255}, 29}, {{255, 255, 255}, 255},
        {{0, 0, 0}, 0},       {{100, 150, 200}, 141}, {{0, 0, 250}, 29}, {{10, 20, 30}, 18},
        {{255, 255, 0}, 226}, {{0, 128, 0}, 75},      {{3, 1, 2}, 2},    {{128, 128, 128}, 128},
    };
    const int count = static_cast<int>(std::size(cases));
    PrintBitmap rgb = columns(count, 1, 3, [&](int x) { return cases[x].rgb; });
    // Remembered before the move, to show below that the grey samples lie in the same memory.
    const std::uint8_t* storage = rgb.samples.data();

    const PrintBitmap grey = to_grey(std::move(rgb));
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.width, count);
    EXPECT_EQ(grey.height, 1);
    ASSERT_EQ(grey.samples.size(), static_cast<std::size_t>(count));
    // The equal address proves the conversion wrote over the colour samples and allocated no
    // second buffer.
    EXPECT_EQ(grey.samples.data(), storage);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(grey.samples[i], cases[i].grey)
            << "rgb " << cases[i].rgb.r << "," << cases[i].rgb.g << "," << cases[i].rgb.b;
    }
    // A bitmap that is already grey must come back unchanged.
    EXPECT_EQ(to_grey(grey).samples, grey.samples);
}

// Every one of the 2^24 colours, against the exact value in integers
// (0.299 R + 0.587 G + 0.114 B = (299 R + 587 G + 114 B) / 1000, halves up).
TEST(ToGrey, MatchesExactRoundingForEveryColour) {
    constexpr int COLOURS = 1 << 24;
    // 4096 × 4096 is exactly 2^24, one pixel for each colour, at 3 bytes each 48 MiB.
    PrintBitmap rgb{4096, 4096, 3, std::vector<std::uint8_t>(3 * std::size_t{COLOURS})};
    std::uint8_t* p = rgb.samples.data();
    for (int index = 0; index < COLOURS; ++index, p += 3) {
        // The index is the colour itself, red in the high byte; the casts keep the low eight bits.
        // 0x0A141E gives 10, 20, 30.
        p[0] = static_cast<std::uint8_t>(index >> 16);
        p[1] = static_cast<std::uint8_t>(index >> 8);
        p[2] = static_cast<std::uint8_t>(index);
    }
    const PrintBitmap grey = to_grey(std::move(rgb));
    ASSERT_EQ(grey.samples.size(), std::size_t{COLOURS});
    const std::uint8_t* luma = grey.samples.data();
    int wrong = 0;
    for (int index = 0; index < COLOURS; ++index) {
        const int r = index >> 16, g = (index >> 8) & 0xFF, b = index & 0xFF;
        // Adding 500 before the division rounds halves up: for (0, 0, 250) it is (28500 + 500) /
        // 1000 = 29. The largest sum, 255500, fits easily in an int.
        const int exact = (299 * r + 587 * g + 114 * b + 500) / 1000;
        // Counts every mismatch but reports only the first five, so a broken conversion does not
        // print millions of lines. `wrong` grows only when the values differ, because && stops
        // before the increment.
        if (luma[index] != exact && ++wrong <= 5) {
            ADD_FAILURE() << "rgb " << r << "," << g << "," << b << " gave " << int(luma[index])
                          << ", not " << exact;
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace orvik::test
