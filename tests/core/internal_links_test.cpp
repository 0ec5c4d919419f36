// Links between pages survive page copies: selection without numbering and
// merging point them at the copies of their targets.
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_engine.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>

namespace orvik {
namespace {

using test::EngineTest;

// The first page's links lead to pages 2, 3 and 4. Nothing links to page 5, which lets a selection
// include a second page and still leave out every target.
constexpr int SOURCE_PAGES = 5;

// Link positions (left edge of the link rectangle) on the first source page.
enum LinkAt : int {
    // The values are 100 apart and add_link makes rectangles 80 wide, so links do not overlap and
    // the left edge can serve as a map key.
    EXPLICIT_DEST = 10, // /Dest [page 3 /XYZ 10 20 0]
    GOTO_ACTION = 110,  // /A GoTo [page 2 /FitH 100]
    NAME_IN_TREE = 210, // /A GoTo (chapter), from the /Names /Dests tree: page 4 /Fit
    NAME_IN_DICT = 310, // /Dest /old, from the /Dests dictionary: page 3 /FitR
    EXTERNAL = 410,     // /A URI
    UNKNOWN_NAME = 510, // /Dest /missing, named nowhere
};

// Expected views in the form format_view produces. A named link is listed with the view its name
// resolves to, because links_on reads views from destination arrays alone: the copy must hold an
// explicit array in place of the name.
const std::map<int, std::string> VIEW_OF = {
    {EXPLICIT_DEST, "/XYZ 10 20 0"},
    {GOTO_ACTION, "/FitH 100"},
    {NAME_IN_TREE, "/Fit"},
    {NAME_IN_DICT, "/FitR 0 0 100 100"},
};

// Appends a link annotation to the zero-based page and returns it without ownership; the page's
// /Annots array holds the reference. The caller adds /Dest or /A.
pdf_obj* add_link(fz_context* c, pdf_document* doc, int page_index, int x0) {
    pdf_obj* page = pdf_lookup_page_obj(c, doc, page_index);
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    if (annots == nullptr) {
        annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 4);
    }
    // The array takes over the reference to the new dictionary, so the code fetches it again as
    // the last element and must not drop it.
    pdf_array_push_drop(c, annots, pdf_add_new_dict(c, doc, 4));
    pdf_obj* link = pdf_array_get(c, annots, pdf_array_len(c, annots) - 1);
    pdf_dict_put(c, link, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, link, PDF_NAME(Subtype), PDF_NAME(Link));
    pdf_dict_put_rect(c, link, PDF_NAME(Rect),
                      fz_make_rect(static_cast<float>(x0), 700, static_cast<float>(x0 + 80), 740));
    return link;
}

// Fills `dest` with [page `page_index` /view numbers...].
void fill_destination(fz_context* c, pdf_document* doc, pdf_obj* dest, int page_index,
                      const char* view, std::initializer_list<int> numbers) {
    // pdf_array_push takes a reference of its own, so the borrowed page object needs no drop. The
    // entry refers to the page itself, not its number, which is why a copied page needs its links
    // redirected.
    pdf_array_push(c, dest, pdf_lookup_page_obj(c, doc, page_index));
    pdf_array_push_name(c, dest, view);
    for (int n : numbers) {
        pdf_array_push_int(c, dest, n);
    }
}

void push_destination(fz_context* c, pdf_document* doc, pdf_obj* array, int page_index,
                      const char* view, std::initializer_list<int> numbers) {
    fill_destination(c, doc, pdf_array_push_array(c, array, 6), page_index, view, numbers);
}

void put_destination(fz_context* c, pdf_document* doc, pdf_obj* dict, pdf_obj* key, int page_index,
                     const char* view, std::initializer_list<int> numbers) {
    // The array is put into the dictionary first and filled afterwards through a borrowed pointer.
    // Six slots fit the longest view used here: page, /FitR and four numbers.
    fill_destination(c, doc, pdf_dict_put_array(c, dict, key, 6), page_index, view, numbers);
}

// Page indices here count from zero, while the notes on LinkAt count from one: index 3 is page 4.
void add_fixture_links(fz_context* c, pdf_document* doc) {
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
    pdf_obj* tree =
        pdf_dict_put_dict(c, pdf_dict_put_dict(c, root, PDF_NAME(Names), 1), PDF_NAME(Dests), 1);
    // A name tree leaf is a flat list of key and value pairs, so the destination pushed next
    // belongs to "chapter".
    pdf_obj* names = pdf_dict_put_array(c, tree, PDF_NAME(Names), 2);
    pdf_array_push_string(c, names, "chapter", 7);
    push_destination(c, doc, names, 3, "Fit", {});
    // The older lookup table, a dictionary directly under the catalog. Its entry wraps the
    // destination in a dictionary with /D, so a resolver has to unwrap it.
    pdf_obj* dests = pdf_dict_put_dict(c, root, PDF_NAME(Dests), 1);
    pdf_dict_puts_drop(c, dests, "old", pdf_new_dict(c, doc, 1));
    pdf_obj* old = pdf_dict_gets(c, dests, "old");
    put_destination(c, doc, old, PDF_NAME(D), 2, "FitR", {0, 0, 100, 100});

    put_destination(c, doc, add_link(c, doc, 0, EXPLICIT_DEST), PDF_NAME(Dest), 2, "XYZ",
                    {10, 20, 0});
    pdf_obj* go_to = pdf_dict_put_dict(c, add_link(c, doc, 0, GOTO_ACTION), PDF_NAME(A), 2);
    pdf_dict_put(c, go_to, PDF_NAME(S), PDF_NAME(GoTo));
    put_destination(c, doc, go_to, PDF_NAME(D), 1, "FitH", {100});
    pdf_obj* named = pdf_dict_put_dict(c, add_link(c, doc, 0, NAME_IN_TREE), PDF_NAME(A), 2);
    pdf_dict_put(c, named, PDF_NAME(S), PDF_NAME(GoTo));
    // A string is looked up in the name tree, whereas the name object "old" below is looked up in
    // the /Dests dictionary. The two object types decide which table is used.
    pdf_dict_put_string(c, named, PDF_NAME(D), "chapter", 7);
    pdf_dict_put_name(c, add_link(c, doc, 0, NAME_IN_DICT), PDF_NAME(Dest), "old");
    pdf_obj* uri = pdf_dict_put_dict(c, add_link(c, doc, 0, EXTERNAL), PDF_NAME(A), 2);
    pdf_dict_put(c, uri, PDF_NAME(S), PDF_NAME(URI));
    pdf_dict_put_string(c, uri, PDF_NAME(URI), "https://example.org/", 20);
    // Neither table has this name, so the link has no page to go to and must be absent from the
    // output.
    pdf_dict_put_name(c, add_link(c, doc, 0, UNKNOWN_NAME), PDF_NAME(Dest), "missing");
    // A link back from the third page to the first.
    put_destination(c, doc, add_link(c, doc, 2, EXPLICIT_DEST), PDF_NAME(Dest), 0, "Fit", {});
}

// Five colour pages with the links above.
void write_linked_pdf(const std::filesystem::path& path) {
    test::write_colour_pdf(path, SOURCE_PAGES);
    fz_context* ctx = mupdf_context();
    // Built before the guarded calls: MuPDF reports errors with longjmp, which skips the
    // destructors of C++ objects created inside them.
    const std::string name = path.string();
    PdfDocument doc(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_open_document(c, name.c_str()); }));
    mupdf_guard(ctx, [&](fz_context* c) { add_fixture_links(c, doc.get()); });
    pdf_write_options options = pdf_default_write_options;
    mupdf_guard(ctx,
                [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

struct SeenLink {
    int target = -1;  // page the reader goes to; -1 for an external link
    std::string view; // view entries of the stored destination
    std::string uri;
};

// The view entries of a stored destination, read under MuPDF's error
// handling into fixed storage (nothing there may allocate or throw a C++
// exception) and joined into text outside it.
struct DestinationView {
    // Enough for the longest view in the fixture, /FitR with its four numbers; further entries are
    // ignored.
    static constexpr int MAX_ENTRIES = 8;
    char entries[MAX_ENTRIES][64] = {};
    int count = 0;
};

DestinationView read_view(fz_context* c, pdf_obj* dest) {
    DestinationView view;
    // Starts at 1 because entry 0 is the page, which is checked through the resolved target
    // instead.
    for (int k = 1; k < pdf_array_len(c, dest) && view.count < DestinationView::MAX_ENTRIES; ++k) {
        pdf_obj* item = pdf_array_get(c, dest, k);
        char* text = view.entries[view.count++];
        const std::size_t size = sizeof view.entries[0];
        if (pdf_is_name(c, item)) {
            std::snprintf(text, size, "/%s", pdf_to_name(c, item));
        } else if (pdf_is_number(c, item)) {
            // %g prints a whole number without decimals, so 10 and 10.0 both give "10" and match
            // VIEW_OF however the number was stored.
            std::snprintf(text, size, "%g", pdf_to_real(c, item));
        } else {
            // Any other kind of object leaves a mark, so the comparison fails rather than passing
            // over it.
            std::snprintf(text, size, "?");
        }
    }
    return view;
}

// Puts one space between entries: "/XYZ", "10", "20" and "0" become "/XYZ 10 20 0". A view without
// entries gives an empty string.
std::string format_view(const DestinationView& view) {
    std::string text;
    for (int k = 0; k < view.count; ++k) {
        text += (text.empty() ? "" : " ") + std::string(view.entries[k]);
    }
    return text;
}

// The links of one page, by the left edge of their rectangle: the target as
// MuPDF's link reader resolves it, and the stored destination's view.
std::map<int, SeenLink> links_on(const std::filesystem::path& pdf, int page_index) {
    fz_context* ctx = mupdf_context();
    // Owns the document and page that the references below point into, so it has to stay alive
    // until the function returns.
    const test::OpenedPage opened = test::open_page(pdf, page_index);
    const FzDocument& doc = opened.document;
    const FzPage& page = opened.page;
    // Holds the head of a linked list; dropping the head releases the whole chain, so the loop
    // below only borrows its nodes.
    MupdfHandle<fz_link, fz_drop_link> links(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_load_links(c, page.get()); }));
    std::map<int, SeenLink> seen;
    for (fz_link* link = links.get(); link != nullptr; link = link->next) {
        // Creates the entry, keyed by the left edge cut to an integer. The second pass below finds
        // it again by the same key to add the view.
        SeenLink& s = seen[static_cast<int>(link->rect.x0)];
        s.uri = link->uri;
        const bool external =
            mupdf_guard(ctx, [&](fz_context* c) { return fz_is_external_link(c, link->uri) != 0; });
        if (!external) {
            s.target = mupdf_guard(ctx, [&](fz_context* c) {
                // MuPDF addresses a page by chapter and page within it; this turns the location
                // into one zero-based number comparable with the expected targets.
                return fz_page_number_from_location(
                    c, doc.get(), fz_resolve_link(c, doc.get(), link->uri, nullptr, nullptr));
            });
        }
    }
    // The same document seen through the PDF interface, needed for the raw objects. It is borrowed
    // from doc and must not be dropped here.
    pdf_document* pdf_doc =
        mupdf_guard(ctx, [&](fz_context* c) { return pdf_specifics(c, doc.get()); });
    // A page without /Annots gives a null object, whose array length is 0, so the loop is skipped.
    const int count = mupdf_guard(ctx, [&](fz_context* c) {
        return pdf_array_len(
            c, pdf_dict_get(c, pdf_lookup_page_obj(c, pdf_doc, page_index), PDF_NAME(Annots)));
    });
    for (int k = 0; k < count; ++k) {
        // Just an integer and a borrowed pointer, with no destructor to run, so it can be built
        // inside the guarded call.
        struct Stored {
            int x0;
            pdf_obj* dest;
        };
        const Stored stored = mupdf_guard(ctx, [&](fz_context* c) {
            pdf_obj* annot = pdf_array_get(
                c, pdf_dict_get(c, pdf_lookup_page_obj(c, pdf_doc, page_index), PDF_NAME(Annots)),
                k);
            pdf_obj* dest = pdf_dict_get(c, annot, PDF_NAME(Dest));
            // A link stores its destination either directly or in its action. A URI action has no
            // /D, so the external link ends up with null.
            if (dest == nullptr) {
                dest = pdf_dict_get(c, pdf_dict_get(c, annot, PDF_NAME(A)), PDF_NAME(D));
            }
            const fz_rect rect = pdf_dict_get_rect(c, annot, PDF_NAME(Rect));
            // A destination still stored as a name also becomes null. Its view then stays empty
            // and cannot match VIEW_OF, even if the reader resolves the name to the right page.
            return Stored{static_cast<int>(rect.x0), pdf_is_array(c, dest) ? dest : nullptr};
        });
        if (stored.dest != nullptr) {
            const DestinationView view =
                mupdf_guard(ctx, [&](fz_context* c) { return read_view(c, stored.dest); });
            // An annotation the link reader did not report would get a new entry here, so it would
            // still count in the size check of expect_first_page_links.
            seen[stored.x0].view = format_view(view);
        }
    }
    return seen;
}

// Objects of type /Page in the file, whether in the page tree or not.
int page_objects(const std::filesystem::path& pdf) {
    fz_context* ctx = mupdf_context();
    const std::string name = pdf.string();
    PdfDocument doc(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_open_document(c, name.c_str()); }));
    return mupdf_guard(ctx, [&](fz_context* c) {
        int pages = 0;
        const int n = pdf_xref_len(c, doc.get());
        // Object 0 is the head of the free list and is skipped. Walking the numbers instead of the
        // page tree also finds pages that were copied only because something still refers to them.
        for (int num = 1; num < n; ++num) {
            // A new reference that belongs to this loop, hence the drop at its end. Lookups follow
            // it to the object; a free number resolves to null and is not counted.
            pdf_obj* ref = pdf_new_indirect(c, doc.get(), num, 0);
            if (pdf_name_eq(c, pdf_dict_get(c, ref, PDF_NAME(Type)), PDF_NAME(Page))) {
                ++pages;
            }
            pdf_drop_obj(c, ref);
        }
        return pages;
    });
}

// Expects the first source page's links, copied to output page `at`, to lead
// to `targets` (by link position) and no other internal link to remain.
void expect_first_page_links(const std::filesystem::path& pdf, int at,
                             const std::map<int, int>& targets) {
    const std::map<int, SeenLink> seen = links_on(pdf, at);
    for (const auto& [x0, target] : targets) {
        // A fatal check leaves this helper, not the calling test; it also protects the at() calls
        // below, which would throw for an absent key.
        ASSERT_TRUE(seen.count(x0)) << "link at " << x0 << " missing";
        EXPECT_EQ(seen.at(x0).target, target) << "link at " << x0;
        EXPECT_EQ(seen.at(x0).view, VIEW_OF.at(x0)) << "link at " << x0;
    }
    ASSERT_TRUE(seen.count(EXTERNAL));
    EXPECT_EQ(seen.at(EXTERNAL).uri, "https://example.org/");
    // The extra one is the external link. With range "1,3" two targets remain, so three links of
    // the original six are expected; the unknown name and the links to pages 2 and 4 must be gone.
    EXPECT_EQ(seen.size(), targets.size() + 1) << "a link whose target was left out remains";
}

// The range counts pages from one, the other fields from zero. For "4,3,1", source page 4 is
// output page 0, page 3 is 1 and page 1 is 2.
struct SelectionCase {
    const char* name;
    const char* range;
    int first_at;             // output page of source page 1
    int third_at;             // output page of source page 3, -1 when left out
    std::map<int, int> links; // link position on source page 1 -> expected output page
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class InternalLinksAfterSelection : public EngineTest,
                                    public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(InternalLinksAfterSelection, PointAtCopiesOfTheirTargets) {
    const SelectionCase& c = GetParam();
    write_linked_pdf(input("linked.pdf"));
    const std::filesystem::path out =
        PdfEngine::select_and_number(input("linked.pdf"), c.range, "off", 1);

    expect_first_page_links(out, c.first_at, c.links);
    // The link back from source page 3 exists in the output only if that page was selected.
    if (c.third_at >= 0) {
        const std::map<int, SeenLink> back = links_on(out, c.third_at);
        ASSERT_TRUE(back.count(EXPLICIT_DEST));
        // Checks the opposite direction: the target is the first page's copy, wherever the range
        // has put it.
        EXPECT_EQ(back.at(EXPLICIT_DEST).target, c.first_at);
        EXPECT_EQ(back.at(EXPLICIT_DEST).view, "/Fit");
    }
    // Only the selected pages were copied, not the source's page tree.
    EXPECT_EQ(page_objects(out), test::page_count(out));
    std::filesystem::remove(out);
}

// In "4,3,1" the targets are copied before the page that links to them; in "1,3" the link comes
// first. Redirecting must work for both orders. With "1,5" the map is empty, so just the external
// link may remain.
INSTANTIATE_TEST_SUITE_P(
    Ranges, InternalLinksAfterSelection,
    ::testing::Values(
        SelectionCase{"every_page",
                      "1-5",
                      0,
                      2,
                      {{EXPLICIT_DEST, 2}, {GOTO_ACTION, 1}, {NAME_IN_TREE, 3}, {NAME_IN_DICT, 2}}},
        SelectionCase{"first_and_third", "1,3", 0, 1, {{EXPLICIT_DEST, 1}, {NAME_IN_DICT, 1}}},
        SelectionCase{"targets_before_the_link",
                      "4,3,1",
                      2,
                      1,
                      {{EXPLICIT_DEST, 1}, {NAME_IN_TREE, 0}, {NAME_IN_DICT, 1}}},
        SelectionCase{"no_target_selected", "1,5", 0, -1, {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

class InternalLinksAfterMerge : public EngineTest {};

// Both inputs define the same names, "chapter" and "old". Names taken over unresolved would clash,
// so the second file's "chapter" must lead to its own page at 5 + 3 = 8, not to page 3.
TEST_F(InternalLinksAfterMerge, EachFileKeepsItsLinksToItsOwnPages) {
    write_linked_pdf(input("a.pdf"));
    write_linked_pdf(input("b.pdf"));
    const std::filesystem::path out = temp_folder() / "merged.pdf";
    PdfEngine::merge_pdfs({input("a.pdf"), input("b.pdf")}, out);

    ASSERT_EQ(test::page_count(out), 2 * SOURCE_PAGES);
    // The second file's pages follow the first's five, so its links are expected at targets
    // shifted by 5.
    for (int base : {0, SOURCE_PAGES}) {
        SCOPED_TRACE("file starting at page " + std::to_string(base));
        expect_first_page_links(out, base,
                                {{EXPLICIT_DEST, base + 2},
                                 {GOTO_ACTION, base + 1},
                                 {NAME_IN_TREE, base + 3},
                                 {NAME_IN_DICT, base + 2}});
        const std::map<int, SeenLink> back = links_on(out, base + 2);
        ASSERT_TRUE(back.count(EXPLICIT_DEST));
        EXPECT_EQ(back.at(EXPLICIT_DEST).target, base);
    }
    // Two files of five pages give ten page objects; a higher count would mean that a link brought
    // in a second copy of its target.
    EXPECT_EQ(page_objects(out), 2 * SOURCE_PAGES);
}

} // namespace
} // namespace orvik
