// Prepared PDFs keep the links of their pages: each rectangle moves with its
// page onto the sheet and is cut to the page, an internal link leads to the
// sheet that carries its target (or is dropped when the target page was not
// kept), and a URI link keeps its address.
#include "core/annotated_fixtures.hpp"
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace orvik::test {
namespace {

constexpr double A4_HEIGHT = 841.89;
constexpr double ZOOM = 4.0;

// Indexed by source page. The colour is how a page is found again on the prepared sheets, so each
// page needs its own.
const Rgb BACKGROUND[] = {{215, 235, 255}, {235, 235, 150}, {255, 215, 215}};

// Three pages whose internal links form a ring: the first leads to the third, the second to the
// first, the third to the second. Page numbers count from 0, and a target of -1 marks a URI link.
// Rectangles and target points have y growing upwards from the page's bottom edge.
std::vector<AnnotatedPage> linked_pages() {
    std::vector<AnnotatedPage> pages(3);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        pages[k].background = BACKGROUND[k];
    }
    pages[0].links = {
        LinkFixture{{50, 750, 200, 800}, 2, 100, 700, ""},
        LinkFixture{{300, 750, 500, 800}, -1, 0, 0, "https://example.com/orvik"},
    };
    pages[1].links = {
        LinkFixture{{50, 50, 200, 100}, 0, 0, A4_HEIGHT, ""},
        // Runs past the page's right edge, into whatever lies beside it.
        LinkFixture{{500, 300, 700, 350}, -1, 0, 0, "https://example.com/edge"},
    };
    pages[2].links = {
        LinkFixture{{50, 400, 200, 450}, 1, 300, 400, ""},
    };
    return pages;
}

// `wanted`'s rectangle on the sheet, with its page placed at `page`.
Box moved(const LinkFixture& wanted, const Box& page, double scale) {
    // Turns y to grow downwards. The upper edge y1 becomes the new y0, so y0 stays the smaller:
    // 750 to 800 from the bottom becomes 41.89 to 91.89 from the top.
    Box shown{wanted.rect.x0, A4_HEIGHT - wanted.rect.y1, wanted.rect.x1,
              A4_HEIGHT - wanted.rect.y0};
    Box on_sheet{page.x0 + shown.x0 * scale, page.y0 + shown.y0 * scale, page.x0 + shown.x1 * scale,
                 page.y0 + shown.y1 * scale};
    // Cuts to the page's box. At scale 1 with the page at x = 0, the link from 500 to 700 ends at
    // the page's right edge, about 595.28.
    return {std::max(on_sheet.x0, page.x0), std::max(on_sheet.y0, page.y0),
            std::min(on_sheet.x1, page.x1), std::min(on_sheet.y1, page.y1)};
}

// Compares edge by edge, so a box of the right size in the wrong place does not match. The
// tolerance is in the boxes' own units.
bool same_box(const Box& a, const Box& b, double tolerance) {
    return std::abs(a.x0 - b.x0) <= tolerance && std::abs(a.y0 - b.y0) <= tolerance &&
           std::abs(a.x1 - b.x1) <= tolerance && std::abs(a.y1 - b.y1) <= tolerance;
}

std::string describe(const Box& box) {
    return "(" + std::to_string(box.x0) + ", " + std::to_string(box.y0) + ", " +
           std::to_string(box.x1) + ", " + std::to_string(box.y1) + ")";
}

// One test parameter. GoogleTest finds the friend PrintTo by argument-dependent look-up and shows
// the name in place of the raw bytes.
struct Layout {
    const char* name;
    Json settings;
    friend void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
};

// Every link of `pages` that leads somewhere kept is on the sheet of its
// page in `prepared`, moved and cut with the page, and leads to the sheet of
// its target; nothing else is.
void expect_links_follow_their_pages(const std::vector<AnnotatedPage>& pages,
                                     const std::filesystem::path& prepared) {
    // Indexed by source page like BACKGROUND; a negative sheet marks a page that was not kept.
    std::vector<Placement> placed;
    for (const Rgb& background : BACKGROUND) {
        placed.push_back(placement_of(prepared, background, ZOOM));
    }
    // Counts the links each sheet should hold, for the comparison at the end. Sheets that carry
    // none of the pages stay at 0.
    std::vector<int> expected_per_sheet(static_cast<std::size_t>(page_count(prepared)), 0);
    for (std::size_t page = 0; page < pages.size(); ++page) {
        if (placed[page].sheet < 0) {
            continue;
        }
        const Placement& at = placed[page];
        // Taken from the width alone, so the page must keep its proportions: a box 476.22 wide
        // gives 0.8.
        const double scale = at.box.width() / 595.28;
        // These are the links of the whole sheet. With two pages on it the neighbour's links are
        // among them, hence the search by rectangle below.
        const auto links = read_links(prepared, at.sheet);
        for (const LinkFixture& wanted : pages[page].links) {
            SCOPED_TRACE("link of source page " + std::to_string(page + 1) + " at " +
                         std::to_string(wanted.rect.x0));
            // A URI link always counts as kept. Testing for it first also keeps -1 from being used
            // as an index.
            const bool target_kept =
                wanted.target_page < 0 ||
                placed[static_cast<std::size_t>(wanted.target_page)].sheet >= 0;
            const Box expected = moved(wanted, at.box, scale);
            const auto found = std::find_if(links.begin(), links.end(), [&](const ReadLink& l) {
                return same_box(l.rect, expected, 0.6);
            });
            if (!target_kept) {
                // Not added to the expected count, so a leftover link at another place on the
                // sheet still fails the count at the end.
                EXPECT_EQ(found, links.end()) << "a link to a page that was not kept remains";
                continue;
            }
            ++expected_per_sheet[static_cast<std::size_t>(at.sheet)];
            // Must be the fatal form: it leaves the function before `found` is dereferenced.
            ASSERT_NE(found, links.end()) << "no link at " << describe(expected);
            if (wanted.target_page < 0) {
                EXPECT_EQ(found->uri, wanted.uri);
                continue;
            }
            // The target page has its own sheet, box and scale, which may differ from those of the
            // page holding the link.
            const Placement& target = placed[static_cast<std::size_t>(wanted.target_page)];
            EXPECT_EQ(found->target_page, target.sheet);
            const double target_scale = target.box.width() / 595.28;
            EXPECT_NEAR(found->x, target.box.x0 + wanted.target_x * target_scale, 0.6);
            // Turns the target's y like the rectangles: a target_y of A4_HEIGHT, the top of the
            // page, lands on target.box.y0.
            EXPECT_NEAR(found->y, target.box.y0 + (A4_HEIGHT - wanted.target_y) * target_scale,
                        0.6);
        }
    }
    // The search above accepts the first match only; the exact count finds duplicates and links
    // that belong nowhere.
    for (std::size_t sheet = 0; sheet < expected_per_sheet.size(); ++sheet) {
        EXPECT_EQ(read_links(prepared, static_cast<int>(sheet)).size(),
                  static_cast<std::size_t>(expected_per_sheet[sheet]))
            << "links on sheet " << sheet;
    }
}

class PlacedLinks : public EngineTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(PlacedLinks, LinksLandOnTheirRectanglesAndSheets) {
    const auto source = input("linked.pdf");
    const auto pages = linked_pages();
    write_annotated_pdf(source, pages);
    const auto prepared =
        PdfEngine::prepare_for_print(FileInfo::from_settings(source, GetParam().settings));
    expect_links_follow_their_pages(pages, prepared);
}

// Each layout but the last keeps all three pages and so all five links. The last keeps pages 2 and
// 1, so the first page's link to the third must go, leaving two URI links and one internal link.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PlacedLinks,
    ::testing::Values(
        Layout{"normal_scaled", Json{{"scale", 80}}},
        Layout{"two_up", Json{{"slides_per_page", 2}, {"layout_mode", "n_up"}}},
        Layout{"two_up_ltr_with_margin", Json{{"slides_per_page", 2},
                                              {"layout_mode", "n_up"},
                                              {"slide_direction", "ltr"},
                                              {"slide_margin", 10}}},
        Layout{"booklet", Json{{"booklet", true}, {"layout_mode", "booklet"}}},
        Layout{"booklet_left",
               Json{{"booklet", true}, {"layout_mode", "booklet"}, {"booklet_direction", "left"}}},
        Layout{
            "numbered_two_up",
            Json{{"numbering_mode", "per_file"}, {"slides_per_page", 2}, {"layout_mode", "n_up"}}},
        Layout{"selection_without_a_target",
               Json{{"page_range", "2,1"}, {"slides_per_page", 2}, {"layout_mode", "n_up"}}}),
    [](const ::testing::TestParamInfo<Layout>& param_info) {
        // GoogleTest takes only letters, digits and underscores here, so the layout names must
        // keep to these.
        return std::string(param_info.param.name);
    });

class CombinedLinks : public EngineTest {};

TEST_F(CombinedLinks, CombinedPreparationsKeepTheirLinks) {
    const auto source = input("linked.pdf");
    const auto pages = linked_pages();
    write_annotated_pdf(source, pages);
    const auto booklet = PdfEngine::prepare_for_print(
        FileInfo::from_settings(source, Json{{"booklet", true}, {"layout_mode", "booklet"}}));
    // Goes first in the merge, so the booklet's sheets move back and a link target left at its old
    // sheet number fails the check.
    const auto plain = input("plain.pdf");
    write_plain_pdf(plain);
    // A combine of preparations merges their prepared PDFs and places the
    // merged sheets once more.
    const auto merged = temp_folder() / "merged.pdf";
    PdfEngine::merge_pdfs({plain, booklet}, merged);
    const auto prepared = PdfEngine::prepare_for_print(
        FileInfo::from_settings(merged, Json{{"orientation", "landscape"}}));
    // The placements are measured in the final file, so the same check holds although the pages
    // were placed twice.
    expect_links_follow_their_pages(pages, prepared);
}

} // namespace
} // namespace orvik::test
