/*
 * Covers the path of a page to the printer as pixels: rendering at a given resolution, turning RGB
 * into grey, and scaling to another size. Rendering is compared byte for byte with MuPDF's own
 * pixmap and with the known place of a red box. Grey values are checked against exact integer
 * arithmetic, and the scaler with flat and two-coloured bitmaps whose results are known
 * beforehand. columns builds the synthetic bitmaps, while pixel and run_of read results back in
 * one form for grey and RGB. Where no new storage should be needed, the tests compare buffer
 * addresses too.
 */
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_reader.hpp"
#include "core/print_imaging.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orvik::test {
namespace {

const Rgb RED{255, 0, 0};
const Rgb BLUE{0, 0, 255};

// The red rectangle of the fixture page, in points from the top-left corner.
const Box RED_BOX{100, 200, 300, 300};

// One A4 page, white but for RED_BOX filled with pure red.
void write_red_box_pdf(const std::filesystem::path& path) {
    fz_context* ctx = mupdf_context();
    const double page_height = 841.89;
    // PDF measures y from the bottom edge and the re operator takes the lower left corner, so the
    // box's lower edge is turned over: 841.89 - 300 = 541.89.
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
    // pdf_add_page merely creates the page object; this call puts it into the page tree, with -1
    // meaning the end.
    mupdf_guard(ctx, [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page.get()); });
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    mupdf_guard(ctx,
                [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

// A bitmap whose every row is the same: column x has colour_of_column(x)
// (grey bitmaps take .r).
PrintBitmap columns(int width, int height, int channels, auto colour_of_column) {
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
        // Rows lie one after another without padding, as pixel expects.
        std::copy(row.begin(), row.end(), bitmap.samples.begin() + y * std::ptrdiff_t(row.size()));
    }
    return bitmap;
}

Rgb pixel(const PrintBitmap& bitmap, int x, int y) {
    // With 3 channels and width 10, the pixel at x = 2, y = 1 starts at byte (1 * 10 + 2) * 3 =
    // 36. Widening y first keeps the product out of int.
    const std::uint8_t* p =
        bitmap.samples.data() + (static_cast<std::size_t>(y) * bitmap.width + x) * bitmap.channels;
    // A grey level is repeated in the three components, so same and nearer_to work for both kinds
    // of bitmap.
    return bitmap.channels == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
}

bool same(Rgb a, Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

bool nearer_to(Rgb p, Rgb to, Rgb than) {
    const auto distance = [&](Rgb q) {
        return std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
    };
    // Distance is the sum of the component differences; a colour exactly halfway is nearer to
    // neither.
    return distance(to) < distance(than);
}

// The first and one past the last of the pixels equal to `colour` along the
// row or column through `at`.
std::pair<int, int> run_of(const PrintBitmap& bitmap, Rgb colour, int at, bool along_row) {
    const int length = along_row ? bitmap.width : bitmap.height;
    // Without a match the result is {-1, 0}. Gaps between the first and the last match go
    // unnoticed.
    int first = -1, last = -1;
    for (int i = 0; i < length; ++i) {
        if (same(along_row ? pixel(bitmap, i, at) : pixel(bitmap, at, i), colour)) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    return {first, last + 1};
}

class PrintImaging : public EngineTest {
  protected:
    // pdf_ is initialised before this body runs, so the path is ready; each test gets a newly
    // written file.
    PrintImaging() { write_red_box_pdf(pdf_); }
    const std::filesystem::path pdf_ = input("red-box.pdf");
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from EngineTest.
class PrintResolution : public PrintImaging, public ::testing::WithParamInterface<int> {};

TEST_P(PrintResolution, RendersLikeMupdfsOwnPixmapAtThatZoom) {
    const int dpi = GetParam();
    const PrintBitmap bitmap = render_page_for_print(PdfReader(pdf_), 0, dpi);

    fz_context* ctx = mupdf_context();
    const OpenedPage opened = open_page(pdf_, 0);
    // PDF units are 1/72 inch, so 300 dpi is a zoom of about 4.167.
    const float zoom = static_cast<float>(dpi / 72.0);
    FzPixmap expected(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                          return fz_new_pixmap_from_page(c, opened.page.get(), fz_scale(zoom, zoom),
                                                         fz_device_rgb(c), 0);
                      }));
    const fz_pixmap* pix = expected.get();
    ASSERT_EQ(bitmap.width, pix->w);
    ASSERT_EQ(bitmap.height, pix->h);
    EXPECT_EQ(bitmap.channels, 3);
    ASSERT_EQ(bitmap.samples.size(), static_cast<std::size_t>(pix->w) * pix->h * 3);
    // The single comparison of the whole buffer below holds only if MuPDF's rows have no padding.
    ASSERT_EQ(pix->stride, pix->w * 3);
    EXPECT_EQ(std::memcmp(bitmap.samples.data(), pix->samples, bitmap.samples.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(A4, PrintResolution, ::testing::Values(150, 300, 600),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param) + "dpi";
                         });

TEST_F(PrintImaging, RedRectangleLandsWhereThePageDrawsIt) {
    const int dpi = 300;
    const double zoom = dpi / 72.0;
    const PrintBitmap bitmap = render_page_for_print(PdfReader(pdf_), 0, dpi);
    // Both scans run through the middle of the box: the row at 250 * 4.167, cut to 1041, and the
    // column at 833.
    const auto [x0, x1] = run_of(bitmap, RED, int(RED_BOX.cy() * zoom), true);
    const auto [y0, y1] = run_of(bitmap, RED, int(RED_BOX.cx() * zoom), false);
    // The left edge falls at 416.67, inside a pixel. A partly covered pixel isn't pure red and
    // doesn't count, hence the tolerance of one.
    EXPECT_NEAR(x0, RED_BOX.x0 * zoom, 1.0);
    EXPECT_NEAR(x1, RED_BOX.x1 * zoom, 1.0);
    EXPECT_NEAR(y0, RED_BOX.y0 * zoom, 1.0);
    EXPECT_NEAR(y1, RED_BOX.y1 * zoom, 1.0);
    const Rgb white{255, 255, 255};
    EXPECT_TRUE(same(pixel(bitmap, 10, 10), white));
    // The right edge lies at 1250, so column 1253 is clear of any blended edge pixel.
    EXPECT_TRUE(same(pixel(bitmap, static_cast<int>(RED_BOX.x1 * zoom) + 3,
                           static_cast<int>(RED_BOX.cy() * zoom)),
                     white));
}

TEST(ToGrey, GivesRoundedBt601LumaInPlace) {
    struct Case {
        Rgb rgb;
        int grey;
    };
    // Chosen around rounding: {0, 0, 250} is exactly 28.5 and must go up to 29, while {100, 150,
    // 200} is 140.75 and gives 141.
    const Case cases[] = {
        {{255, 0, 0}, 76},    {{0, 255, 0}, 150},     {{0, 0, 255}, 29}, {{255, 255, 255}, 255},
        {{0, 0, 0}, 0},       {{100, 150, 200}, 141}, {{0, 0, 250}, 29}, {{10, 20, 30}, 18},
        {{255, 255, 0}, 226}, {{0, 128, 0}, 75},      {{3, 1, 2}, 2},    {{128, 128, 128}, 128},
    };
    const int count = static_cast<int>(std::size(cases));
    PrintBitmap rgb = columns(count, 1, 3, [&](int x) { return cases[x].rgb; });
    // Taken before the move, so that the result can be shown to use the same buffer.
    const std::uint8_t* storage = rgb.samples.data();

    const PrintBitmap grey = to_grey(std::move(rgb));
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.width, count);
    EXPECT_EQ(grey.height, 1);
    ASSERT_EQ(grey.samples.size(), static_cast<std::size_t>(count));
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
    // 4096 * 4096 is exactly 2^24, one pixel for each colour; the buffer takes 48 MiB.
    PrintBitmap rgb{4096, 4096, 3, std::vector<std::uint8_t>(3 * std::size_t{COLOURS})};
    std::uint8_t* p = rgb.samples.data();
    // The index itself is the colour, with red in the top byte and blue in the lowest, so the
    // check below can work it out again.
    for (int index = 0; index < COLOURS; ++index, p += 3) {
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
        // Adding 500 before the division rounds halves up: for blue 250, (28500 + 500) / 1000 =
        // 29.
        const int exact = (299 * r + 587 * g + 114 * b + 500) / 1000;
        // The counter grows with each mismatch, but only the first five are printed.
        if (luma[index] != exact && ++wrong <= 5) {
            ADD_FAILURE() << "rgb " << r << "," << g << "," << b << " gave " << int(luma[index])
                          << ", not " << exact;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// One scaling job. Both widths should divide by 3, because the test splits source and result after
// the first third.
struct ResampleCase {
    const char* name;
    int channels;
    int from_width, from_height;
    int to_width, to_height;
    Rgb left, right; // equal components for grey bitmaps
};

// GoogleTest finds this overload through the argument's namespace and prints the name; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const ResampleCase& c, std::ostream* out) {
    *out << c.name;
}

class Resample : public ::testing::TestWithParam<ResampleCase> {};

// The case's source bitmap. Grey ones come from to_grey, as when printing,
// and so keep the capacity of their RGB storage.
PrintBitmap source(const ResampleCase& c, auto colour_of_column) {
    PrintBitmap rgb = columns(c.from_width, c.from_height, 3, colour_of_column);
    // The explicit move matters: a local named inside a conditional expression is copied
    // otherwise.
    return c.channels == 3 ? std::move(rgb) : to_grey(std::move(rgb));
}

// A flat bitmap stays exactly flat, and a bitmap split after its first third
// keeps its two colours exactly away from the split, with the split in place.
// Every row is checked: the scaler works in bands of rows on several threads.
TEST_P(Resample, KeepsFlatColourAndSplitPosition) {
    const ResampleCase& c = GetParam();
    const PrintBitmap flat =
        resample_lanczos(source(c, [&](int) { return c.left; }), c.to_width, c.to_height);
    ASSERT_EQ(flat.width, c.to_width);
    ASSERT_EQ(flat.height, c.to_height);
    ASSERT_EQ(flat.channels, c.channels);
    // Size and channels are asserted first because pixel reads without a bounds check.
    ASSERT_EQ(flat.samples.size(), static_cast<std::size_t>(c.to_width) * c.to_height * c.channels);
    int off_colour = 0;
    for (int y = 0; y < flat.height; ++y) {
        for (int x = 0; x < flat.width; ++x) {
            if (!same(pixel(flat, x, y), c.left) && ++off_colour <= 3) {
                const Rgb p = pixel(flat, x, y);
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << p.r << "," << p.g << ","
                              << p.b;
            }
        }
    }
    EXPECT_EQ(off_colour, 0);

    // For 645 to 333 pixels, the source changes colour at column 215 and the result should change
    // at 111.
    const PrintBitmap split =
        resample_lanczos(source(c, [&](int x) { return x < c.from_width / 3 ? c.left : c.right; }),
                         c.to_width, c.to_height);
    // The filter reaches three source pixels, or three output pixels when
    // shrinking, to either side.
    const double zoom = double(c.to_width) / c.from_width;
    // When enlarging, three source pixels cover 3 * zoom output pixels. 159 to 333 has a zoom of
    // 2.09, rounded up to 3, so the reach is 10; 645 to 333 shrinks and gets 4. The extra one
    // allows for rounding.
    const int reach = 3 * static_cast<int>(std::ceil(std::max(1.0, zoom))) + 1;
    const int middle = c.to_width / 3;
    int wrong_rows = 0;
    for (int y = 0; y < split.height; ++y) {
        bool row_ok = true;
        // With middle 111 and reach 4, columns 0 to 106 must be purely left and 115 onwards purely
        // right; the blend between them is not compared exactly.
        for (int x = 0; x < middle - reach; ++x) {
            row_ok = row_ok && same(pixel(split, x, y), c.left);
        }
        for (int x = middle + reach; x < split.width; ++x) {
            row_ok = row_ok && same(pixel(split, x, y), c.right);
        }
        // The halfway point lies between the two middle pixels.
        row_ok = row_ok && nearer_to(pixel(split, middle - 1, y), c.left, c.right) &&
                 nearer_to(pixel(split, middle, y), c.right, c.left);
        // Counts each bad row but reports no more than three.
        if (!row_ok && ++wrong_rows <= 3) {
            ADD_FAILURE() << "row " << y;
        }
    }
    EXPECT_EQ(wrong_rows, 0);
}

// Odd source widths, like every A4 render; widths divisible by 3 so that the
// split falls between two pixels; output rows whose length is no multiple of
// the SIMD width; outputs tall enough to be scaled on several threads.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Resample,
    ::testing::Values(
        ResampleCase{"rgb_smaller", 3, 645, 1500, 333, 1201, RED, BLUE},
        ResampleCase{"rgb_larger", 3, 159, 300, 333, 701, RED, BLUE},
        ResampleCase{"rgb_much_smaller", 3, 303, 1500, 99, 1201, RED, BLUE},
        ResampleCase{"grey_smaller", 1, 645, 1500, 333, 1201, {200, 200, 200}, {30, 30, 30}},
        ResampleCase{"grey_larger", 1, 159, 300, 333, 701, {77, 77, 77}, {255, 255, 255}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Rounding in the scaler must not move a flat grey off its level, whatever
// the level.
TEST(ResampleFlatGrey, StaysAtEveryLevel) {
    for (int level = 0; level < 256; ++level) {
        const auto value = static_cast<std::uint8_t>(level);
        // One target is smaller than the 301 x 203 source and one is larger, so both directions of
        // scaling are covered.
        for (const auto& [width, height] : {std::pair{97, 61}, std::pair{777, 555}}) {
            const PrintBitmap out = resample_lanczos(
                PrintBitmap{301, 203, 1, std::vector<std::uint8_t>(301 * 203, value)}, width,
                height);
            // The expected vector takes its length from the result, so this compares levels and
            // not the size.
            EXPECT_TRUE(out.samples == std::vector<std::uint8_t>(out.samples.size(), value))
                << "level " << level << " to " << width << " x " << height;
        }
    }
}

TEST(ResampleSameSize, ReturnsTheSamplesItWasGiven) {
    for (const int channels : {1, 3}) {
        // Each column has its own colour, and x * 7 ends at 252 for column 36, within a byte. Any
        // shift or blending would therefore show.
        PrintBitmap bitmap = columns(37, 23, channels, [](int x) {
            return Rgb{x * 7, 255 - x, x};
        });
        // A real copy, made before the move, to compare the contents with afterwards.
        const std::vector<std::uint8_t> samples = bitmap.samples;
        const std::uint8_t* storage = bitmap.samples.data();
        const PrintBitmap same_size = resample_lanczos(std::move(bitmap), 37, 23);
        // The same address means that the buffer was handed through without scaling or copying.
        EXPECT_EQ(same_size.samples.data(), storage);
        EXPECT_EQ(same_size.samples, samples);
        EXPECT_EQ(same_size.channels, channels);
    }
}

} // namespace
} // namespace orvik::test
