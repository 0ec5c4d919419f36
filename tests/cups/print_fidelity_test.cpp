// What the agent prints is what MuPDF draws, as sharp as CUPS's own filters
// print it. A PDF made here (a rotated page, a fine dotted rule, text, a
// photo) is prepared and printed by the agent on a 300 dpi queue of the
// private scheduler; each PWG side is compared with the prepared page
// rendered by MuPDF at the size it is fitted to (mean difference, ink box),
// and the dotted rule's edge
// strength with what `lp` through CUPS's filters prints from the same file
// on an identical queue.
#include "cups/cups_test.hpp"
#include "cups/raster_file.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "support/agent_session.hpp"
#include "support/document_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Builds a four-page PDF, prints it through the agent and, in one test, through CUPS's own
// filters, then measures the raster sides pixel by pixel. The fixture uploads the PDF, waits for
// the preparation and saves the prepared copy. MuPDF renders that copy as the reference, so
// whatever the preparation changes is on both sides of the comparison, and print_through_agent
// must run before anything reads prepared_. The place of a page on the sheet is worked out here
// again from the PPD's margins and the page's size at 300 dpi, and the agent's picture has to
// agree with it.
constexpr const char* AGENT_QUEUE = "fidelity-agent";
constexpr const char* LP_QUEUE = "fidelity-lp";
constexpr unsigned DPI = 300;
// The simplex PPD's A4 margins in points: left, top, right, bottom.
constexpr unsigned MARGIN_LEFT = 18;
constexpr unsigned MARGIN_TOP = 36;
constexpr unsigned MARGIN_RIGHT = 54;
constexpr unsigned MARGIN_BOTTOM = 72;
constexpr float A4_WIDTH = 595.28f;
constexpr float A4_HEIGHT = 841.89f;

// The fixture's pages, in order.
enum FixturePage { ROTATED, DOTTED_RULE, TEXT, PHOTO, PAGES };

// One page of the fixture. `rotate` becomes the page's /Rotate in degrees; `photo` puts the image
// into its resources and must be set for content that paints /Im1.
struct FixtureShape {
    const char* name;
    int rotate;
    std::string content;
    bool photo;
};

// TL sets a leading of 14 points, and the ' operator moves down by it before showing its string,
// so the first line stands at y = 766 and the fortieth at 780 - 40 × 14 = 220. The strings hold no
// parentheses or backslashes and need no escaping.
std::string text_content() {
    std::string content = "BT /F1 11 Tf 60 780 Td 14 TL\n";
    for (int line = 0; line < 40; ++line) {
        content += "(Line " + std::to_string(line + 1) +
                   ": Sphinx of black quartz, judge my vow; 0123456789.) '\n";
    }
    return content + "ET\n";
}

// The order must be that of FixturePage, since the tests index the printed sides and this list
// with the same number. Contents are in unrotated page space, in points with the origin at the
// bottom left.
std::vector<FixtureShape> fixture_shapes() {
    return {
        // Turned a quarter by /Rotate: a bar along the top of the unrotated
        // page and a block near its left edge.
        {"rotated", 90, "0 0 0 rg 60 700 400 40 re f 0 0.4 0.8 rg 60 200 80 300 re f\n", false},
        // A rule of 0.6-point dots 0.6 point apart, 0.6 point thick, across
        // the page: some 2.5 pixels each at 300 dpi.
        {"dotted rule", 0, "0 0 0 RG 0.6 w [0.6 0.6] 0 d 72 420 m 523 420 l S\n", false},
        {"text", 0, text_content(), false},
        {"photo", 0, "q 480 0 0 680 57 80 cm /Im1 Do Q\n", true},
    };
}

// Gradients with noise, like a photograph's pixels.
FzPixmap photo_pixmap(fz_context* ctx) {
    // 600 × 850 pixels has the proportions of the 480 × 680 points the page gives the image, so it
    // is not distorted and comes to 90 pixels an inch.
    constexpr int WIDTH = 600;
    constexpr int HEIGHT = 850;
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_pixmap(c, fz_device_rgb(c), WIDTH, HEIGHT, nullptr, 0);
                    }));
    std::uint32_t noise = 7;
    unsigned char* sample = pixmap.get()->samples;
    for (int y = 0; y < HEIGHT; ++y) {
        // The pointer steps straight from one row into the next: the pixmap has three samples a
        // pixel, no alpha and no padding between rows.
        for (int x = 0; x < WIDTH; ++x, sample += 3) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The top four
            // bits, 0 to 15, less 8 give a noise of -8 to 7; at x = 0 a red of 0 - 8 is clamped to
            // 0.
            noise = noise * 1664525u + 1013904223u;
            const int n = static_cast<int>(noise >> 28) - 8;
            sample[0] = static_cast<unsigned char>(std::clamp(255 * x / WIDTH + n, 0, 255));
            sample[1] = static_cast<unsigned char>(std::clamp(255 * y / HEIGHT + n, 0, 255));
            sample[2] = static_cast<unsigned char>(std::clamp(
                static_cast<int>(128 + 100 * std::sin(x * 0.03 + y * 0.02)) + n, 0, 255));
        }
    }
    return pixmap;
}

// Builds the document in memory and saves it at the end. The font and the image are made once as
// objects of the document and shared by the pages' resource dictionaries.
void write_fixture(const fs::path& path) {
    fz_context* ctx = mupdf_context();
    PdfDocument doc(ctx, mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    PdfObject font(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_add_new_dict(c, doc.get(), 4); }));
    mupdf_guard(ctx, [&](fz_context* c) {
        pdf_dict_put(c, font.get(), PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(c, font.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(c, font.get(), PDF_NAME(BaseFont), "Helvetica");
    });
    const FzPixmap photo = photo_pixmap(ctx);
    FzImage image(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                      return fz_new_image_from_pixmap(c, photo.get(), nullptr);
                  }));
    PdfObject image_object(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                               return pdf_add_image(c, doc.get(), image.get());
                           }));
    for (const FixtureShape& shape : fixture_shapes()) {
        PdfObject resources(
            ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, doc.get(), 2); }));
        mupdf_guard(ctx, [&](fz_context* c) {
            pdf_obj* fonts = pdf_dict_put_dict(c, resources.get(), PDF_NAME(Font), 1);
            pdf_dict_puts(c, fonts, "F1", font.get());
            if (shape.photo) {
                pdf_obj* images = pdf_dict_put_dict(c, resources.get(), PDF_NAME(XObject), 1);
                pdf_dict_puts(c, images, "Im1", image_object.get());
            }
        });
        FzBuffer contents(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                              return fz_new_buffer_from_copied_data(
                                  c, reinterpret_cast<const unsigned char*>(shape.content.data()),
                                  shape.content.size());
                          }));
        PdfObject page(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                           return pdf_add_page(c, doc.get(),
                                               fz_make_rect(0, 0, A4_WIDTH, A4_HEIGHT),
                                               shape.rotate, resources.get(), contents.get());
                       }));
        // pdf_add_page only makes the page object; this puts it into the page tree, and -1
        // appends, which keeps the order of fixture_shapes().
        mupdf_guard(ctx, [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page.get()); });
    }
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    options.do_compress = 1;
    mupdf_guard(ctx,
                [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

// Grey values of a picture, row after row.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;
    std::uint8_t at(int x, int y) const {
        return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// RGB of a picture, row after row.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples;

    const std::uint8_t* at(int x, int y) const {
        return samples.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(x)) *
                                    3;
    }
};

// The mean difference per sample between `expected` and the side, pixel
// (x, y) of `expected` compared with the side's pixel at sheet_of(x, y).
template <typename SheetOf>
double mean_difference(const RgbImage& expected, const RasterSide& side, SheetOf sheet_of) {
    // The sum runs over `expected` alone, so parts of the sheet outside the page's place don't
    // count. If one pixel of a 10 × 10 picture is off by 30 in each channel, the result is 90 /
    // 300 = 0.3.
    double difference = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const auto [sheet_x, sheet_y] = sheet_of(x, y);
            const auto printed =
                side.rgb(static_cast<unsigned>(sheet_x), static_cast<unsigned>(sheet_y));
            const std::uint8_t* want = expected.at(x, y);
            for (int channel = 0; channel < 3; ++channel) {
                difference += std::abs(printed[static_cast<std::size_t>(channel)] - want[channel]);
            }
        }
    }
    return difference / (3.0 * expected.width * expected.height);
}

// The page rendered by MuPDF into one pixmap of width × height, its
// displayed bounds stretched onto it.
RgbImage mupdf_page(const fs::path& pdf, int page_index, int width, int height) {
    fz_context* ctx = mupdf_context();
    const std::string name = pdf.string();
    FzDocument doc(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_open_document(c, name.c_str()); }));
    FzPage page(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                    return fz_load_page(c, doc.get(), page_index);
                }));
    const fz_rect bounds =
        mupdf_guard(ctx, [&](fz_context* c) { return fz_bound_page(c, page.get()); });
    // fz_concat applies its left matrix first: the bounds' corner moves to (0, 0), then each axis
    // is scaled by itself. A target whose sides were rounded down to whole pixels is thus filled
    // to its edges, at the cost of a tiny change of proportions.
    const fz_matrix ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0),
                                    fz_scale(static_cast<float>(width) / (bounds.x1 - bounds.x0),
                                             static_cast<float>(height) / (bounds.y1 - bounds.y0)));
    RgbImage image{width, height, {}};
    // Must happen before the pixmap is made: it draws into this memory without owning it, and a
    // later resize could leave it pointing at freed samples.
    image.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_pixmap_with_bbox_and_data(c, fz_device_rgb(c),
                                                                fz_irect{0, 0, width, height},
                                                                nullptr, 0, image.samples.data());
                    }));
    mupdf_guard(ctx, [&](fz_context* c) {
        // The pixmap has no alpha, so 0xFF makes white paper; what the page leaves unpainted is
        // then compared as white.
        fz_clear_pixmap_with_value(c, pixmap.get(), 0xFF);
        fz_device* device = fz_new_draw_device(c, fz_identity, pixmap.get());
        // MuPDF reports errors by a jump that skips ordinary cleanup, hence the device is dropped
        // in fz_always. Closing it inside the try finishes pending drawing, and the rethrow hands
        // the error on to mupdf_guard.
        fz_try(c) {
            fz_run_page(c, page.get(), device, ctm, nullptr);
            fz_close_device(c, device);
        }
        fz_always(c) {
            fz_drop_device(c, device);
        }
        fz_catch(c) {
            fz_rethrow(c);
        }
    });
    return image;
}

// The displayed size of a page at DPI, in whole pixels as MuPDF rounds it.
std::pair<int, int> pixels_at_dpi(const fs::path& pdf, int page_index) {
    fz_context* ctx = mupdf_context();
    const std::string name = pdf.string();
    FzDocument doc(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_open_document(c, name.c_str()); }));
    FzPage page(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                    return fz_load_page(c, doc.get(), page_index);
                }));
    const float zoom = DPI / 72.0f;
    const fz_irect box = mupdf_guard(ctx, [&](fz_context* c) {
        // fz_round_rect goes outwards to whole pixels: 595.28 points are 2480.3 pixels at 300 dpi
        // and give 2481, 841.89 points are 3507.9 and give 3508.
        return fz_round_rect(fz_transform_rect(fz_bound_page(c, page.get()), fz_scale(zoom, zoom)));
    });
    return {box.x1 - box.x0, box.y1 - box.y0};
}

// A half-open box: x1 and y1 lie one past the last column and row, so a width is x1 - x0.
struct Rect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// Where a page of width × height pixels goes in the printable area:
// scaled to fit with its proportions kept, centred.
Rect fitted(int printable_width, int printable_height, int width, int height) {
    // The tighter side decides the scale. A page of 1000 × 2000 in an area of 800 × 1000 has the
    // ratios 0.8 and 0.5, becomes 500 × 1000 and lands at {150, 0, 650, 1000}.
    const double ratio = std::min(static_cast<double>(printable_width) / width,
                                  static_cast<double>(printable_height) / height);
    const int w = std::max(1, static_cast<int>(std::floor(width * ratio)));
    const int h = std::max(1, static_cast<int>(std::floor(height * ratio)));
    const int left = std::max(0, (printable_width - w) / 2);
    const int top = std::max(0, (printable_height - h) / 2);
    return {left, top, left + w, top + h};
}

// The box around every pixel darker than 200 in grey, relative to (0, 0).
Rect ink_box(int width, int height, const std::function<std::uint8_t(int, int)>& grey) {
    // Starts inverted, so the first dark pixel sets all four sides. Without any ink it stays
    // {width, height, -1, -1}, and x1 < 0 tells the caller so.
    Rect box{width, height, -1, -1};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (grey(x, y) < 200) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
            }
        }
    }
    return box;
}

std::uint8_t grey_of(const std::array<std::uint8_t, 3>& rgb) {
    // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, and pure red
    // gives 76745 / 1000 = 76.
    return static_cast<std::uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
}

// The sharpness of a dotted rule: along the row of the rule that changes
// most, the mean rise or fall per edge between its dots and gaps, as a share
// of full black to white (1 for edges from black straight to white).
double edge_strength(const GreyImage& image) {
    double best = 0;
    for (int y = 0; y < image.height; ++y) {
        double change = 0;
        int dots = 0;
        bool in_dot = false;
        for (int x = 0; x < image.width; ++x) {
            if (x > 0) {
                change += std::abs(image.at(x, y) - image.at(x - 1, y));
            }
            const bool dark = image.at(x, y) < 128;
            dots += dark && !in_dot ? 1 : 0;
            in_dot = dark;
        }
        // Rows with fewer than 50 dots don't show the rule's pattern. The rule has some 375 dots
        // (451 points at 1.2 a dot); if blurring merges them, no row qualifies and the result is
        // 0.
        if (dots >= 50) {
            // A dot falls from white and rises again, two edges of up to 255 each. With gaps at
            // 255 and dots at 64 an edge is 191, and the row gives 191 / 255, about 0.75.
            best = std::max(best, change / (2.0 * dots * 255.0));
        }
    }
    return best;
}

// The grey picture of a side within `box`.
GreyImage grey_within(const RasterSide& side, const Rect& box) {
    // Filled row by row in the order GreyImage::at expects. An inverted box from ink_box, one
    // without ink, makes a picture without values, for which edge_strength returns 0.
    GreyImage image{box.x1 - box.x0, box.y1 - box.y0, {}};
    for (int y = box.y0; y < box.y1; ++y) {
        for (int x = box.x0; x < box.x1; ++x) {
            image.values.push_back(
                grey_of(side.rgb(static_cast<unsigned>(x), static_cast<unsigned>(y))));
        }
    }
    return image;
}

class PrintFidelityTest : public CupsTest {
  protected:
    void SetUp() override {
        CupsTest::SetUp();
        // GTEST_SKIP in the base class returns from its own SetUp only, so this has to ask before
        // touching a scheduler that may not be there.
        if (IsSkipped()) {
            return;
        }
        if (!fs::exists("/usr/lib/cups/filter/gstoraster")) {
            GTEST_SKIP() << "CUPS's filters (cups-filters) are not installed";
        }
        cups().add_queue({AGENT_QUEUE, "orvik-simplex.ppd", test_device::printing(), {}});
        cups().add_queue({LP_QUEUE, "orvik-simplex.ppd", test_device::printing(), {}});
        SessionPrinting printing;
        printing.start_manager = true;
        session_ = std::make_unique<AgentSession>(std::move(printing));
        write_fixture(pdf_);
    }
    void TearDown() override {
        // The agent session ends before the base class's TearDown runs, the reverse of SetUp.
        // After a skipped SetUp the pointer is null and reset does nothing.
        session_.reset();
        CupsTest::TearDown();
    }

    // Prepares the fixture with `settings`, keeps the prepared PDF in
    // prepared_ and prints the preparation.
    std::vector<RasterSide> print_through_agent(const Json& settings = Json::object()) {
        // The helper returns a value, so it can't use ASSERT macros, which need a void function.
        // Failed steps are recorded with EXPECT, and the callers stop on the number of sides.
        const Reply uploaded = session_->upload_pdf("fidelity.pdf", read_file(pdf_));
        EXPECT_EQ(uploaded.status, 201) << uploaded.body;
        const Json preparation = session_->ready_preparation(
            uploaded.json()["document"]["id"].get<std::string>(), settings);
        const std::string preparation_id = preparation["id"];
        const Reply prepared = session_->get("/api/preparations/" + preparation_id + "/document");
        EXPECT_EQ(prepared.status, 200);
        write_file(prepared_, prepared.body);
        const Reply reply = session_->post_json(
            "/api/jobs",
            Json::array({{{"preparation_id", preparation_id}, {"printer_name", AGENT_QUEUE}}}));
        EXPECT_EQ(reply.status, 202) << reply.body;
        const std::string id = reply.json()["jobs"][0].value("id", "");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        Json job = session_->get("/api/jobs/" + id).json()["job"];
        while (job["status"] != "printed" && job["status"] != "failed" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            job = session_->get("/api/jobs/" + id).json()["job"];
        }
        EXPECT_EQ(job["status"], "printed") << job.dump() << "\n" << cups().log_tail();
        std::vector<RasterSide> sides;
        if (job["spool_job_id"].is_number_integer()) {
            for_each_side(cups().output_of(job["spool_job_id"].get<int>()),
                          [&](const RasterSide& side) { sides.push_back(side); });
        }
        return sides;
    }

    std::vector<RasterSide> print_through_lp() {
        // Sends the fixture itself, not the prepared copy, so this is what CUPS makes of the file
        // without the agent.
        const int job_id = cups().print_through_filters(LP_QUEUE, pdf_, DPI);
        EXPECT_GT(job_id, 0) << cupsLastErrorString();
        std::vector<RasterSide> sides;
        if (job_id > 0 && cups().wait_until_completed(LP_QUEUE, job_id, std::chrono::seconds(60),
                                                      std::chrono::milliseconds(20))) {
            for_each_side(cups().output_of(job_id),
                          [&](const RasterSide& side) { sides.push_back(side); });
        }
        EXPECT_EQ(sides.size(), std::size_t{PAGES}) << cups().log_tail();
        return sides;
    }

    TempDir scratch_;
    // The paths are built from scratch_, so it must be declared before them: members are
    // initialised in the order of their declaration.
    const fs::path pdf_ = scratch_.path() / "fidelity.pdf";
    const fs::path prepared_ = scratch_.path() / "prepared.pdf";
    std::unique_ptr<AgentSession> session_;
};

TEST_F(PrintFidelityTest, EverySideIsMupdfsPageAtItsSizeAndTheRuleIsAsSharpAsCups) {
    const std::vector<RasterSide> sides = print_through_agent();
    ASSERT_EQ(sides.size(), std::size_t{PAGES});
    const std::vector<FixtureShape> shapes = fixture_shapes();
    double agent_edges = 0;
    for (int page = 0; page < PAGES; ++page) {
        SCOPED_TRACE(shapes[static_cast<std::size_t>(page)].name);
        const RasterSide& side = sides[static_cast<std::size_t>(page)];
        ASSERT_EQ(side.header.HWResolution[0], DPI);
        // Multiplying before dividing keeps this exact: 18 × 300 / 72 = 75, whereas 300 / 72 first
        // would be cut to 4. The others are 150, 225 and 300; all four differ, so mixing two up
        // shifts the picture.
        const int left = static_cast<int>(MARGIN_LEFT * DPI / 72);
        const int top = static_cast<int>(MARGIN_TOP * DPI / 72);
        const int printable_width = static_cast<int>(side.header.cupsWidth) - left -
                                    static_cast<int>(MARGIN_RIGHT * DPI / 72);
        const int printable_height = static_cast<int>(side.header.cupsHeight) - top -
                                     static_cast<int>(MARGIN_BOTTOM * DPI / 72);
        const auto [width, height] = pixels_at_dpi(prepared_, page);
        Rect place = fitted(printable_width, printable_height, width, height);
        // fitted() answers relative to the printable area; from here on the place is in pixels of
        // the sheet.
        place = {place.x0 + left, place.y0 + top, place.x1 + left, place.y1 + top};
        const RgbImage expected =
            mupdf_page(prepared_, page, place.x1 - place.x0, place.y1 - place.y0);

        EXPECT_LT(mean_difference(expected, side,
                                  [&](int x, int y) {
                                      return std::pair{place.x0 + x, place.y0 + y};
                                  }),
                  0.5)
            << "mean difference per sample";

        // Searches the whole sheet and not just the page's place, so stray ink outside it, which
        // the mean difference doesn't see, widens the box and fails the checks below.
        const Rect printed_ink = ink_box(
            static_cast<int>(side.header.cupsWidth), static_cast<int>(side.header.cupsHeight),
            [&](int x, int y) {
                return grey_of(side.rgb(static_cast<unsigned>(x), static_cast<unsigned>(y)));
            });
        const Rect expected_ink = ink_box(expected.width, expected.height, [&](int x, int y) {
            const std::uint8_t* p = expected.at(x, y);
            return grey_of({p[0], p[1], p[2]});
        });
        ASSERT_GE(expected_ink.x1, 0) << "the fixture page has ink";
        EXPECT_NEAR(printed_ink.x0, expected_ink.x0 + place.x0, 1);
        EXPECT_NEAR(printed_ink.y0, expected_ink.y0 + place.y0, 1);
        EXPECT_NEAR(printed_ink.x1, expected_ink.x1 + place.x0, 1);
        EXPECT_NEAR(printed_ink.y1, expected_ink.y1 + place.y0, 1);
        if (page == DOTTED_RULE) {
            agent_edges = edge_strength(grey_within(side, printed_ink));
        }
    }

    const std::vector<RasterSide> lp_sides = print_through_lp();
    ASSERT_EQ(lp_sides.size(), std::size_t{PAGES});
    const RasterSide& lp_rule = lp_sides[DOTTED_RULE];
    const Rect lp_ink =
        ink_box(static_cast<int>(lp_rule.header.cupsWidth),
                static_cast<int>(lp_rule.header.cupsHeight), [&](int x, int y) {
                    return grey_of(lp_rule.rgb(static_cast<unsigned>(x), static_cast<unsigned>(y)));
                });
    const double lp_edges = edge_strength(grey_within(lp_rule, lp_ink));
    RecordProperty("agent_edge_strength", std::to_string(agent_edges));
    RecordProperty("lp_edge_strength", std::to_string(lp_edges));
    // Keeps the next check from passing for nothing: had the filters not printed a clear rule,
    // their value could be 0 and the agent would meet it with anything.
    EXPECT_GT(lp_edges, 0.5) << "CUPS's filters printed the rule";
    EXPECT_GE(agent_edges, lp_edges) << "agent " << agent_edges << ", CUPS's filters " << lp_edges;
}

// A landscape job: each page fitted into the printable area turned a
// quarter, reaching the sheet with its top edge along the sheet's left edge
// (the page's pixel (x, y) at sheet column left + y, row bottom - x), drawn
// there in columns from the right as MuPDF renders the page.
TEST_F(PrintFidelityTest, ALandscapeJobLandsTurnedOnTheSheetAsMupdfDrawsIt) {
    const std::vector<RasterSide> sides = print_through_agent(Json{{"orientation", "landscape"}});
    ASSERT_EQ(sides.size(), std::size_t{PAGES});
    for (int page = 0; page < PAGES; ++page) {
        SCOPED_TRACE(fixture_shapes()[static_cast<std::size_t>(page)].name);
        const RasterSide& side = sides[static_cast<std::size_t>(page)];
        const int left = static_cast<int>(MARGIN_LEFT * DPI / 72);
        const int top = static_cast<int>(MARGIN_TOP * DPI / 72);
        const int sheet_printable_height = static_cast<int>(side.header.cupsHeight) - top -
                                           static_cast<int>(MARGIN_BOTTOM * DPI / 72);
        // In landscape the page's width runs along the sheet's height, so the two extents change
        // places before the page is fitted.
        const int horizontal = sheet_printable_height;
        const int vertical = static_cast<int>(side.header.cupsWidth) - left -
                             static_cast<int>(MARGIN_RIGHT * DPI / 72);
        const auto [width, height] = pixels_at_dpi(prepared_, page);
        const Rect place = fitted(horizontal, vertical, width, height);
        const RgbImage expected =
            mupdf_page(prepared_, page, place.x1 - place.x0, place.y1 - place.y0);
        EXPECT_LT(mean_difference(expected, side,
                                  [&](int x, int y) {
                                      // fitted() gave the place in page axes, so its offsets turn
                                      // too: y0 moves the columns and x0 the rows. The last
                                      // printable row is top + height - 1; with a top of 150 and a
                                      // printable height of 3058, x = 0 of the printable area
                                      // lands on row 3207 and larger x further up.
                                      return std::pair{left + place.y0 + y,
                                                       top + sheet_printable_height - 1 -
                                                           (place.x0 + x)};
                                  }),
                  0.5)
            << "mean difference per sample";
    }
}

} // namespace
} // namespace orvik::testing
