// An image printed from an image document's preparation (the JSON form of
// POST /api/jobs) and uploaded with the job itself (the multipart form)
// gives the same sheets for the same settings: the prepared PDFs render to
// the same pixels, the printer receives the same drawings, and the image is
// fitted to the requested paper, orientation and layout.
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_reader.hpp"
#include "platform/file_paths.hpp"
#include "queue/queue_session.hpp"
#include "services/store/job_store.hpp"
#include "support/document_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <ostream>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// A PNG of width x height pixels in four colours, one per quadrant.
std::string quadrant_png(int width, int height) {
    fz_context* ctx = mupdf_context();
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        // RGB without an alpha channel: three bytes per pixel, which the copy
                        // below relies on.
                        return fz_new_pixmap(c, fz_device_rgb(c), width, height, nullptr, 0);
                    }));
    const unsigned char colours[4][3] = {
        {200, 40, 60}, {30, 120, 200}, {60, 160, 70}, {90, 60, 150}};
    unsigned char* samples = pixmap.get()->samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Column adds 1 and row adds 2. In a 300 x 200 image the pixel (150, 99) gives 1 + 0 =
            // 1, and (0, 100) gives 0 + 2 = 2.
            const int quadrant = (x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
            // Rows are reached through the stride rather than width * 3, since a row may be
            // padded.
            std::copy_n(colours[quadrant], 3,
                        samples + static_cast<std::size_t>(y) * pixmap.get()->stride +
                            static_cast<std::size_t>(x) * 3);
        }
    }
    FzBuffer png(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                     return fz_new_buffer_from_pixmap_as_png(c, pixmap.get(),
                                                             fz_default_color_params);
                 }));
    unsigned char* data = nullptr;
    // `data` points into storage owned by the buffer, so the returned string has to copy the bytes
    // while `png` is still alive.
    const std::size_t size =
        mupdf_guard(ctx, [&](fz_context* c) { return fz_buffer_storage(c, png.get(), &data); });
    return {reinterpret_cast<const char*>(data), size};
}

struct Rect {
    double x0, y0, x1, y1;
};

// A w x h box fitted into `target` with its proportions, centred.
Rect fitted(double w, double h, Rect target) {
    const double tw = target.x1 - target.x0;
    const double th = target.y1 - target.y0;
    // The smaller ratio wins, so the box touches two edges of the target and is centred between
    // the others. For 300 x 200 on portrait A4 the ratios are 1.984 and 4.209: the image fills the
    // width, is 396.85 high and lies from y = 222.52 to 619.37.
    const double f = std::min(tw / w, th / h);
    const double x = target.x0 + (tw - w * f) / 2;
    const double y = target.y0 + (th - h * f) / 2;
    return {x, y, x + w * f, y + h * f};
}

// `box` scaled by `factor` about its centre.
Rect scaled(Rect box, double factor) {
    const double w = box.x1 - box.x0;
    const double h = box.y1 - box.y0;
    // Half the lost width goes to each side. At factor 0.5 a box from 0 to 841.89 becomes 210.47
    // to 631.42.
    return {box.x0 + (w - w * factor) / 2, box.y0 + (h - h * factor) / 2,
            box.x0 + (w + w * factor) / 2, box.y0 + (h + h * factor) / 2};
}

// Bounds in points of the pixels that are not white (zoom 1).
std::optional<Rect> ink_of(const RgbBitmap& page) {
    // The bounds start inside out, so the first inked pixel sets all four; x1 stays -1 on a blank
    // page.
    int x0 = page.width, y0 = page.height, x1 = -1, y1 = -1;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const std::uint8_t* p =
                &page.samples[(static_cast<std::size_t>(y) * page.width + x) * 3];
            // One channel under 240 is enough to count as ink. Each quadrant colour has such a
            // channel, while nearly white pixels are left out.
            if (p[0] < 240 || p[1] < 240 || p[2] < 240) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                // The far edge is exclusive: a single inked pixel in column 10 gives the bounds 10
                // to 11.
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
        }
    }
    if (x1 < 0) {
        return std::nullopt;
    }
    return Rect{static_cast<double>(x0), static_cast<double>(y0), static_cast<double>(x1),
                static_cast<double>(y1)};
}

// One parameter of the suite. `expected` is a plain function pointer, so the lambdas in the table
// must not capture anything.
struct FormsCase {
    const char* name;
    int image_width;
    int image_height;
    Json settings;
    // Where the image lies on the first sheet, for an image of this shape.
    Rect (*expected)(double image_width, double image_height);
};

// GoogleTest prints parameters through this operator; without it a failing case would show as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const FormsCase& c) {
    return out << c.name;
}

// Portrait sizes in points; the cases swap width and height to get landscape sheets.
constexpr double A4_W = 595.28, A4_H = 841.89;
constexpr double LETTER_W = 612.28, LETTER_H = 790.87;
constexpr double A3_W = 841.89, A3_H = 1190.55;

const FormsCase CASES[] = {
    {"a4_portrait_wide", 300, 200, Json::object(),
     [](double w, double h) {
         return fitted(w, h, {0, 0, A4_W, A4_H});
     }},
    {"a4_landscape_wide",
     300,
     200,
     {{"orientation", "landscape"}},
     [](double w, double h) {
         return fitted(w, h, {0, 0, A4_H, A4_W});
     }},
    {"letter_portrait_wide",
     300,
     200,
     {{"paper_size", "Letter"}},
     [](double w, double h) {
         return fitted(w, h, {0, 0, LETTER_W, LETTER_H});
     }},
    {"letter_landscape_tall",
     200,
     300,
     {{"paper_size", "Letter"}, {"orientation", "landscape"}},
     [](double w, double h) {
         // Here the height limits the fit: 612.28 / 300 = 2.041 is below 790.87 / 200 = 3.954,
         // leaving equal margins left and right.
         return fitted(w, h, {0, 0, LETTER_H, LETTER_W});
     }},
    {"a3_portrait_tall_at_half",
     200,
     300,
     {{"paper_size", "A3"}, {"scale", 50}},
     [](double w, double h) {
         // The sheet area is shrunk about its centre first and the image is fitted into what
         // remains, so the result stays centred on the sheet.
         return fitted(w, h, scaled({0, 0, A3_W, A3_H}, 0.5));
     }},
    {"a4_landscape_2_up_tall",
     200,
     300,
     {{"orientation", "landscape"}, {"slides_per_page", 2}},
     // Right to left: the first page takes the right cell.
     [](double w, double h) {
         // The right cell starts at x = 420.95 and is 595.28 high. A 200 x 300 image is limited by
         // that height, becomes 396.85 wide and starts at x = 432.99.
         return fitted(w, h, {A4_H / 2, 0, A4_H, A4_W});
     }},
    {"letter_portrait_4_up_wide",
     300,
     200,
     {{"paper_size", "Letter"},
      {"slides_per_page", 4},
      {"slide_order", "vertical"},
      {"slide_direction", "ltr"}},
     [](double w, double h) {
         // Left to right, the first page takes the top left cell, 306.14 by 395.44. The wide image
         // fills its width and starts at y = 95.67.
         return fitted(w, h, {0, 0, LETTER_W / 2, LETTER_H / 2});
     }},
    {"a4_booklet_tall_at_90",
     200,
     300,
     {{"booklet", true}, {"scale", 90}},
     // Page 1 on the right leaf of the first side.
     [](double w, double h) {
         // The scale applies about the centre of the leaf, not of the whole sheet, so the image
         // stays centred on its own page.
         return fitted(w, h, scaled({A4_H / 2, 0, A4_H, A4_W}, 0.9));
     }},
    {"letter_booklet_left_wide",
     300,
     200,
     {{"booklet", true}, {"booklet_paper_size", "Letter"}, {"booklet_direction", "left"}},
     [](double w, double h) {
         // Direction left: page 1 on the left leaf.
         return fitted(w, h, {0, 0, LETTER_H / 2, LETTER_W});
     }},
};

// Keeps a copy of the uploaded job's prepared PDF, so that the test can still open it after the
// job has ended.
class ImageForms : public ::testing::TestWithParam<FormsCase> {
  protected:
    ImageForms() {
        // The multipart job's own prepared PDF lives in its spool folder only
        // while it prints: kept when its first side starts.
        session_.printing().on_start_page([this](const PageEvent&) {
            std::error_code ignored;
            // The event is not consulted: each folder in the spool is searched, and one without a
            // prepared.pdf is passed over.
            for (const fs::path& folder : entries_of(session_.spool_dir())) {
                const fs::path prepared = folder / "prepared.pdf";
                if (fs::is_regular_file(prepared, ignored)) {
                    const std::lock_guard lock(captured_lock_);
                    // The hook runs again for later sides, so the copy must be allowed to replace
                    // an earlier one.
                    fs::copy_file(prepared, captured_.path() / "upload.pdf",
                                  fs::copy_options::overwrite_existing, ignored);
                }
            }
        });
    }

    fs::path captured_upload() const { return captured_.path() / "upload.pdf"; }

    TempDir captured_{"orvik-image-forms-"};
    std::mutex captured_lock_;
    QueueSession session_; // ends its printing threads before the rest goes
};

// Counts are asserted before the elements are read, so the indexes into `b` stay in range. A
// failed ASSERT leaves only this helper; the test itself goes on.
void expect_same_drawings(const SpoolDocument& a, const SpoolDocument& b) {
    ASSERT_EQ(a.sides.size(), b.sides.size());
    for (std::size_t s = 0; s < a.sides.size(); ++s) {
        SCOPED_TRACE("side " + std::to_string(s + 1));
        ASSERT_EQ(a.sides[s].draws.size(), b.sides[s].draws.size());
        for (std::size_t d = 0; d < a.sides[s].draws.size(); ++d) {
            const Draw& x = a.sides[s].draws[d];
            const Draw& y = b.sides[s].draws[d];
            EXPECT_EQ(std::tie(x.x, x.y, x.width, x.height, x.bitmap_width, x.bitmap_height),
                      std::tie(y.x, y.y, y.width, y.height, y.bitmap_width, y.bitmap_height));
            EXPECT_EQ(x.fingerprint.mean, y.fingerprint.mean);
            EXPECT_EQ(x.fingerprint.centre, y.fingerprint.centre);
        }
    }
}

TEST_P(ImageForms, BothFormsPrintTheSameSheets) {
    const FormsCase& c = GetParam();
    const std::string png = quadrant_png(c.image_width, c.image_height);

    const Reply uploaded = session_.agent().upload(
        MultipartBody({{"file", "photo.png", png, std::nullopt, {}, std::nullopt}}));
    ASSERT_EQ(uploaded.status, 201) << uploaded.body;
    const std::string document_id = uploaded.json()["document"].value("id", "");
    // The settings enter here for the first job and with the upload for the second, so submit()
    // below passes none.
    const Json preparation = session_.agent().ready_preparation(document_id, c.settings);
    const std::string preparation_id = preparation.value("id", "");
    ASSERT_FALSE(preparation_id.empty());
    const std::string from_preparation = session_.submit(preparation_id, OFFICE_PRINTER);
    // Waiting for "failed" as well ends the wait at once when printing fails, instead of running
    // into the time limit.
    EXPECT_EQ(session_.wait_for_status(from_preparation, {"printed", "failed"}).value("status", ""),
              "printed");
    const std::string with_file =
        session_.submit_file("photo.png", png, OFFICE_PRINTER, c.settings);
    EXPECT_EQ(session_.wait_for_status(with_file, {"printed", "failed"}).value("status", ""),
              "printed");

    const std::vector<SpoolDocument> printed = session_.printing().documents();
    // The first job was waited for before the second was submitted, so index 0 is the job from the
    // preparation and index 1 the upload.
    ASSERT_EQ(printed.size(), 2u);
    expect_same_drawings(printed[0], printed[1]);

    const fs::path prepared = platform::path_from_utf8(
        session_.store().get_preparation(preparation_id)->at("prepared_path").get<std::string>());
    const PdfReader from_document(prepared);
    const PdfReader from_upload(captured_upload());
    ASSERT_EQ(from_document.page_count(), from_upload.page_count());
    for (int page = 0; page < from_document.page_count(); ++page) {
        SCOPED_TRACE("sheet " + std::to_string(page + 1));
        const RgbBitmap a = from_document.render_rgb(page, 1.0);
        const RgbBitmap b = from_upload.render_rgb(page, 1.0);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        // A plain truth check, so a mismatch reports the message and not the pixel data.
        EXPECT_TRUE(a.samples == b.samples) << "the two forms render differently";
    }

    // The sheets were just shown to be equal, so measuring one form is enough.
    const auto ink = ink_of(from_document.render_rgb(0, 1.0));
    ASSERT_TRUE(ink.has_value());
    const Rect expected = c.expected(c.image_width, c.image_height);
    // Ink bounds are whole pixels while the expected edges are fractions such as 222.52, hence the
    // tolerance of 1.5 points.
    EXPECT_NEAR(ink->x0, expected.x0, 1.5);
    EXPECT_NEAR(ink->y0, expected.y0, 1.5);
    EXPECT_NEAR(ink->x1, expected.x1, 1.5);
    EXPECT_NEAR(ink->y1, expected.y1, 1.5);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(PaperOrientationLayout, ImageForms, ::testing::ValuesIn(CASES),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace orvik::testing
