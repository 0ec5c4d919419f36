// Annotations that print are drawn with their page wherever the page is
// placed, where MuPDF draws them on the original page; the others are not.
#include "core/annotated_fixtures.hpp"
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvik::test {
namespace {

// Each annotation fills part of its box with a colour of its own.
constexpr Rgb FILLED_FIELD{0, 0, 200};        // text field with a value, printable
constexpr Rgb KID_FIELD{0, 120, 255};         // printable widget of a field that holds its name
constexpr Rgb PRINTED_COMMENT{200, 0, 200};   // Square markup, printable, turned appearance
constexpr Rgb UNPRINTED_FIELD{200, 0, 0};     // no print flag
constexpr Rgb HIDDEN_FIELD{0, 150, 0};        // print flag, but hidden
constexpr Rgb NAMELESS_FIELD{255, 0, 120};    // printable widget without a field name
constexpr Rgb TURNED_PAGE_FIELD{255, 140, 0}; // printable, on the rotated page
constexpr Rgb UPRIGHT_NOTE{0, 150, 150};      // printable, must not rotate, on the rotated page

// Indexed by source page. The prepared PDF is searched for this colour to find where a page
// landed, so the two must differ from each other and from every annotation colour above.
const Rgb BACKGROUND[] = {{215, 235, 255}, {235, 235, 150}};

// Builds two source pages whose order matters: index 0 is upright and index 1 is rotated, and both
// BACKGROUND and PRINTED are indexed the same way. Add an annotation here and its colour belongs
// in PRINTED or NOT_PRINTED too, or no test looks at it.
std::vector<AnnotatedPage> form_pages() {
    AnnotatedPage upright;
    upright.background = BACKGROUND[0];
    AnnotationFixture field;
    field.rect = {100, 700, 300, 740}; // twice the appearance's box
    field.colour = FILLED_FIELD;
    field.value = "Ada";
    AnnotationFixture comment;
    comment.subtype = "Square";
    comment.rect = {350, 560, 450, 700};
    comment.colour = PRINTED_COMMENT;
    comment.bbox = {0, 0, 60, 30};
    // Maps (x, y) to (30 - y, x), so the 60 by 30 box becomes 30 wide and 60 high, still starting
    // at the origin. Fitting it to the 100 by 140 rectangle then stretches it by about 3.33 across
    // and 2.33 up; code that fits the box before turning it gets other proportions.
    comment.matrix = fz_make_matrix(0, 1, -1, 0, 30, 0); // a quarter turn
    AnnotationFixture unprinted;
    // Without the print bit (4) the widget still shows on screen, which is what separates it from
    // the hidden one below.
    unprinted.flags = 0;
    unprinted.rect = {100, 500, 300, 540};
    unprinted.colour = UNPRINTED_FIELD;
    unprinted.value = "Bob";
    AnnotationFixture hidden;
    // Print (4) together with Hidden (2): hidden wins, so testing the print bit alone would
    // wrongly draw this one.
    hidden.flags = 4 | 2;
    hidden.rect = {100, 400, 300, 440};
    hidden.colour = HIDDEN_FIELD;
    AnnotationFixture kid;
    kid.rect = {100, 300, 250, 330};
    kid.colour = KID_FIELD;
    kid.value = "Kim";
    kid.field_on_parent = true;
    upright.annotations = {field, comment, unprinted, hidden, kid};

    AnnotatedPage turned;
    // Annotation rectangles in a PDF are given in the space of the unrotated page, so the ones
    // below do not say where the colours show once the page is turned. The expected places come
    // from MuPDF's rendering instead.
    turned.rotate = 90;
    turned.background = BACKGROUND[1];
    AnnotationFixture turned_field;
    turned_field.rect = {100, 100, 250, 160};
    turned_field.colour = TURNED_PAGE_FIELD;
    turned_field.value = "Cy";
    AnnotationFixture note;
    note.subtype = "Square";
    // Print (4) together with NoRotate (16): the annotation stays upright while its page turns,
    // pinned at the upper left corner of its rectangle, so it cannot simply be carried round with
    // the page content.
    note.flags = 4 | 16;
    note.rect = {300, 400, 360, 440};
    note.colour = UPRIGHT_NOTE;
    note.bbox = {0, 0, 60, 40};
    turned.annotations = {turned_field, note};
    return {upright, turned};
}

const std::vector<std::vector<Rgb>> PRINTED = {{FILLED_FIELD, PRINTED_COMMENT, KID_FIELD},
                                               {TURNED_PAGE_FIELD, UPRIGHT_NOTE}};
// The nameless widget is missing from form_pages, so its colour only means something in the test
// that adds it; elsewhere it is absent anyway.
const std::vector<Rgb> NOT_PRINTED = {UNPRINTED_FIELD, HIDDEN_FIELD, NAMELESS_FIELD};

// The printed annotations of source page `page` appear on the sheet that
// carries it, at their places on the original page as MuPDF draws it, moved
// and scaled with the page.
void expect_printed_in_place(const std::filesystem::path& original, int page,
                             const std::filesystem::path& prepared) {
    // The reference is MuPDF's own drawing of the original, so rotation, turned appearances and
    // NoRotate are already worked out in it and need no second calculation here.
    const RenderedPage reference(original, page);
    const Size shown = page_size(original, page);
    const Placement placed = placement_of(prepared, BACKGROUND[page]);
    // A fatal assertion leaves only this helper, not the calling test, so a page that was not
    // placed still lets the caller go on to the next one.
    ASSERT_GE(placed.sheet, 0) << "source page " << page << " was not placed";
    // The scale is measured from the placed page, not taken from the settings, which lets one
    // check serve every layout. A page 600 wide placed in a box 420 wide gives 0.7, and an edge
    // drawn at 100 is then expected 70 to the right of the box's left side. The height must agree,
    // or the page was distorted.
    const double scale = placed.box.width() / shown.width;
    EXPECT_NEAR(placed.box.height() / shown.height, scale, 0.01);
    const RenderedPage sheet(prepared, placed.sheet);
    for (const Rgb& colour : PRINTED[static_cast<std::size_t>(page)]) {
        SCOPED_TRACE("colour " + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
                     std::to_string(colour.b));
        const auto drawn = reference.ink(colour, 20);
        ASSERT_TRUE(drawn.has_value()) << "MuPDF does not draw the fixture's annotation";
        const auto printed = sheet.ink(colour, 20);
        ASSERT_TRUE(printed.has_value()) << "the annotation was not printed";
        // All four edges are compared, so a shifted, resized or turned annotation fails; the
        // margin leaves room for edges found in two renderings of different scale.
        const double tolerance = 1.25;
        EXPECT_NEAR(printed->x0, placed.box.x0 + drawn->x0 * scale, tolerance);
        EXPECT_NEAR(printed->y0, placed.box.y0 + drawn->y0 * scale, tolerance);
        EXPECT_NEAR(printed->x1, placed.box.x0 + drawn->x1 * scale, tolerance);
        EXPECT_NEAR(printed->y1, placed.box.y0 + drawn->y1 * scale, tolerance);
    }
}

// Looks at every sheet rather than only those carrying a source page, since a stray annotation
// could be drawn anywhere.
void expect_nothing_unprinted(const std::filesystem::path& prepared) {
    for (int sheet = 0; sheet < page_count(prepared); ++sheet) {
        const RenderedPage rendered(prepared, sheet);
        for (const Rgb& colour : NOT_PRINTED) {
            EXPECT_FALSE(rendered.ink(colour, 20).has_value())
                << "a non-printing annotation shows on sheet " << sheet;
        }
    }
}

// The text must lie within a single span; a value split over two spans would not be found. The
// fixture values are therefore short single words.
bool shows_text(const std::filesystem::path& pdf, const std::string& text) {
    for (int sheet = 0; sheet < page_count(pdf); ++sheet) {
        for (const auto& span : page_text(pdf, sheet)) {
            if (span.text.find(text) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

class PrintedAnnotations : public EngineTest {
  protected:
    std::filesystem::path write_form() {
        const auto path = input("form.pdf");
        write_annotated_pdf(path, form_pages());
        return path;
    }
};

// Guards the other tests: were the unprinted field never drawn at all, its absence from the
// prepared sheets would prove nothing.
TEST_F(PrintedAnnotations, FixtureShowsWhatMupdfDrawsOnScreen) {
    const auto form = write_form();
    const RenderedPage page(form, 0);
    // On screen MuPDF shows the field without the print flag, not the hidden one.
    EXPECT_TRUE(page.ink(UNPRINTED_FIELD, 20).has_value());
    EXPECT_FALSE(page.ink(HIDDEN_FIELD, 20).has_value());
}

struct Layout {
    const char* name;
    Json settings;
    // GoogleTest finds this by argument lookup and shows the layout's name in failure messages
    // instead of a dump of the struct.
    friend void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
};

class PrintedAnnotationLayouts : public PrintedAnnotations,
                                 public ::testing::WithParamInterface<Layout> {};

TEST_P(PrintedAnnotationLayouts, PrintableAnnotationsAreDrawnWithTheirPage) {
    const auto form = write_form();
    const auto prepared =
        PdfEngine::prepare_for_print(FileInfo::from_settings(form, GetParam().settings));
    // Source pages, not sheets: a layout may put both on one sheet or reverse them, and each is
    // found again by its background.
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE("source page " + std::to_string(page));
        expect_printed_in_place(form, page, prepared);
    }
    expect_nothing_unprinted(prepared);
    EXPECT_TRUE(shows_text(prepared, "Ada")) << "the filled value is missing";
    EXPECT_TRUE(shows_text(prepared, "Cy"));
    EXPECT_TRUE(shows_text(prepared, "Kim"));
    // The value is checked apart from the colour, because a field's text could be drawn without
    // the fill behind it.
    EXPECT_FALSE(shows_text(prepared, "Bob"));
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PrintedAnnotationLayouts,
    ::testing::Values(Layout{"normal", Json::object()},
                      Layout{"scaled_landscape", Json{{"orientation", "landscape"}, {"scale", 70}}},
                      Layout{"two_up", Json{{"slides_per_page", 2}, {"layout_mode", "n_up"}}},
                      Layout{"booklet", Json{{"booklet", true}, {"layout_mode", "booklet"}}},
                      Layout{"numbered", Json{{"numbering_mode", "per_file"}}},
                      Layout{"numbered_two_up", Json{{"numbering_mode", "continuous"},
                                                     {"slides_per_page", 2},
                                                     {"layout_mode", "n_up"}}},
                      Layout{"selected_in_reverse", Json{{"page_range", "2,1"}}}),
    [](const ::testing::TestParamInfo<Layout>& param_info) {
        // GoogleTest accepts only letters, digits and underscores here and needs each name to be
        // unique, which limits what a Layout may be called.
        return std::string(param_info.param.name);
    });

TEST_F(PrintedAnnotations, NamelessWidgetIsNotDrawnAsMupdfDoesNotDrawIt) {
    auto pages = form_pages();
    AnnotationFixture nameless;
    nameless.rect = {100, 200, 300, 240};
    nameless.colour = NAMELESS_FIELD;
    nameless.named = false;
    // Placed beside printable annotations on the first page, so the last check can show that
    // leaving this widget out does not cost its neighbours.
    pages[0].annotations.push_back(nameless);
    const auto source = input("nameless.pdf");
    write_annotated_pdf(source, pages);
    // Establishes the premise first: if MuPDF did draw the nameless widget, expecting it to be
    // missing from the print would be wrong.
    EXPECT_FALSE(RenderedPage(source, 0).ink(NAMELESS_FIELD, 20).has_value());
    const auto prepared =
        PdfEngine::prepare_for_print(FileInfo::from_settings(source, Json::object()));
    expect_nothing_unprinted(prepared);
    expect_printed_in_place(source, 0, prepared);
}

TEST_F(PrintedAnnotations, CombinedDocumentsKeepTheirAnnotationsPrinting) {
    const auto form = write_form();
    const auto plain = input("plain.pdf");
    write_plain_pdf(plain);
    // A combine merges the selected pages of each document, then prepares
    // the merged document as a whole.
    const auto selected = PdfEngine::select_and_number(form, "2,1", "off", 1);
    const auto merged = temp_folder() / "merged.pdf";
    // The plain document goes first and the selection swaps the form's two pages, so neither form
    // page keeps its original index in the merged file.
    PdfEngine::merge_pdfs({plain, selected}, merged);
    const auto prepared = PdfEngine::prepare_for_print(
        FileInfo::from_settings(merged, Json{{"slides_per_page", 2}, {"layout_mode", "n_up"}}));
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE("source page " + std::to_string(page));
        // Compares with the untouched form, not the merged file, so an annotation lost while
        // selecting or merging fails here as well.
        expect_printed_in_place(form, page, prepared);
    }
    expect_nothing_unprinted(prepared);
    EXPECT_TRUE(shows_text(prepared, "Kim"));
}

TEST_F(PrintedAnnotations, CombinedPreparationsStillPrintTheirAnnotations) {
    const auto form = write_form();
    const auto plain = input("plain.pdf");
    write_plain_pdf(plain);
    // A combine of preparations merges their prepared PDFs and places the
    // merged sheets once more.
    const auto two_up = PdfEngine::prepare_for_print(
        FileInfo::from_settings(form, Json{{"slides_per_page", 2}, {"layout_mode", "n_up"}}));
    const auto merged = temp_folder() / "merged.pdf";
    PdfEngine::merge_pdfs({plain, two_up}, merged);
    const auto prepared =
        PdfEngine::prepare_for_print(FileInfo::from_settings(merged, Json{{"scale", 90}}));
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE("source page " + std::to_string(page));
        // The measured scale now combines both placements, for instance 0.9 times whatever the
        // two-up layout used. The second run places whole sheets, so the annotations must have
        // come through the first preparation and the merge.
        expect_printed_in_place(form, page, prepared);
    }
    expect_nothing_unprinted(prepared);
}

} // namespace
} // namespace orvik::test
