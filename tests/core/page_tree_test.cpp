// The page index answers every page look-up as the library's own walk from
// the root does, for well-formed and odd trees alike; pages appended to a
// document land last, in flat trees and nested ones.
#include "core/engine_test_base.hpp"
#include "core/hostile_files.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/page_tree.hpp"
#include "support/document_fixtures.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace orvik::test {
namespace {

// A page whose /Parent is object `parent`, as the library's reverse look-up
// needs.
std::string page_of(int parent) {
    return "<</Type/Page/MediaBox[0 0 200 200]/Parent " + std::to_string(parent) + " 0 R>>";
}

struct TreeCase {
    const char* name;
    // Objects from 3 on; 1 is the catalog and 2 the root node with `root`.
    std::string root;
    std::vector<std::string> objects;
    bool modelled = true; // false: the index leaves every look-up to the library
};

std::string tree_pdf(const TreeCase& tree) {
    std::vector<std::string> objects = {"<</Type/Catalog/Pages 2 0 R>>", tree.root};
    objects.insert(objects.end(), tree.objects.begin(), tree.objects.end());
    return pdf_of_objects(objects);
}

const TreeCase TREES[] = {
    {"flat",
     "<</Type/Pages/Count 3/Kids[3 0 R 4 0 R 5 0 R]>>",
     {page_of(2), page_of(2), page_of(2)}},
    {"nested",
     "<</Type/Pages/Count 4/Kids[3 0 R 4 0 R]>>",
     {"<</Type/Pages/Count 3/Kids[5 0 R 6 0 R]/Parent 2 0 R>>", page_of(2),
      "<</Type/Pages/Count 2/Kids[7 0 R 8 0 R]/Parent 3 0 R>>", page_of(3), page_of(5),
      page_of(5)}},
    {"a node holding more pages than it states",
     "<</Type/Pages/Count 2/Kids[3 0 R 4 0 R]>>",
     {"<</Type/Pages/Count 1/Kids[5 0 R 6 0 R]/Parent 2 0 R>>", page_of(2), page_of(3),
      page_of(3)}},
    {"a node stating more pages than it holds",
     "<</Type/Pages/Count 4/Kids[3 0 R 4 0 R]>>",
     {"<</Type/Pages/Count 3/Kids[5 0 R]/Parent 2 0 R>>", page_of(2), page_of(3)}},
    {"an inner node without a type",
     "<</Type/Pages/Count 3/Kids[3 0 R 4 0 R]>>",
     {"<</Count 2/Kids[5 0 R 6 0 R]/Parent 2 0 R>>", page_of(2), page_of(3), page_of(3)}},
    {"a page written into the root's Kids",
     "<</Type/Pages/Count 2/Kids[<</Type/Page/MediaBox[0 0 200 200]>> 3 0 R]>>",
     {page_of(2)}},
    {"a cycle",
     "<</Type/Pages/Count 1/Kids[3 0 R]>>",
     {"<</Type/Pages/Count 1/Kids[2 0 R]>>"},
     false},
    {"one node under two parents",
     "<</Type/Pages/Count 2/Kids[3 0 R 3 0 R]>>",
     {"<</Type/Pages/Count 1/Kids[4 0 R]/Parent 2 0 R>>", page_of(3)},
     false},
    {"a negative count",
     "<</Type/Pages/Count 2/Kids[3 0 R 4 0 R 5 0 R]>>",
     {"<</Type/Pages/Count -1/Kids[6 0 R]/Parent 2 0 R>>", page_of(2), page_of(2), page_of(3)},
     false},
    {"an empty inner node",
     "<</Type/Pages/Count 2/Kids[3 0 R 4 0 R]>>",
     {"<</Type/Pages/Count 1/Kids[]/Parent 2 0 R>>", page_of(2)}},
};

class PageTree : public EngineTest {
  protected:
    PdfDocument open(const std::string& bytes) {
        const auto path = input("tree.pdf");
        orvik::testing::write_file(path, bytes);
        const std::string name = path.string();
        return PdfDocument(ctx_, mupdf_guard(ctx_, [&](fz_context* c) {
                               return pdf_open_document(c, name.c_str());
                           }));
    }

    // The library's answer, or nullopt when it reports an error.
    template <typename F>
    auto library(F&& look_up) -> std::optional<std::invoke_result_t<F&, fz_context*>> {
        try {
            return mupdf_guard(ctx_, look_up);
        } catch (const MupdfError&) {
            return std::nullopt;
        }
    }

    fz_context* ctx_ = mupdf_context();
};

// Page by page, the index gives the library's answer to pdf_lookup_page_obj
// (an error included), and a page's number is the first place the library
// finds it; -1 in trees the index does not model and for a page written
// in place, which no link can name. (The library's own reverse
// look-up follows /Parent links and counts a node without /Type as one page,
// so it can disagree with its forward one.)
TEST_F(PageTree, TheIndexAnswersLikeTheLibrarysWalk) {
    for (const TreeCase& tree : TREES) {
        SCOPED_TRACE(tree.name);
        const PdfDocument doc = open(tree_pdf(tree));
        const PageIndex index(ctx_, doc.get());
        ASSERT_EQ(index.count(),
                  library([&](fz_context* c) { return pdf_count_pages(c, doc.get()); }));
        std::vector<std::optional<pdf_obj*>> expected;
        for (int page = 0; page < index.count(); ++page) {
            expected.push_back(
                library([&](fz_context* c) { return pdf_lookup_page_obj(c, doc.get(), page); }));
        }
        for (int page = 0; page < index.count(); ++page) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            const auto found = library([&](fz_context*) { return index.page(page); });
            ASSERT_EQ(found, expected[static_cast<std::size_t>(page)]);
            if (!found) {
                continue;
            }
            const auto first = std::find(expected.begin(), expected.end(), found);
            EXPECT_EQ(library([&](fz_context*) { return index.number_of(*found); }),
                      tree.modelled && pdf_to_num(ctx_, *found) > 0
                          ? static_cast<int>(first - expected.begin())
                          : -1);
        }
    }
}

TEST_F(PageTree, AppendedPagesComeLastInFlatAndNestedTrees) {
    struct Case {
        const char* name;
        std::optional<TreeCase> tree; // none: a new document
    };
    const Case cases[] = {
        {"a new document", std::nullopt}, {"a flat tree", TREES[0]}, {"a nested tree", TREES[1]}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PdfDocument doc = c.tree ? open(tree_pdf(*c.tree))
                                       : PdfDocument(ctx_, mupdf_guard(ctx_, [](fz_context* f) {
                                                         return pdf_create_document(f);
                                                     }));
        const int before =
            mupdf_guard(ctx_, [&](fz_context* f) { return pdf_count_pages(f, doc.get()); });
        std::vector<PdfObject> added;
        for (int k = 0; k < 3; ++k) {
            added.emplace_back(ctx_, mupdf_guard(ctx_, [&](fz_context* f) {
                                   pdf_obj* page = pdf_add_new_dict(f, doc.get(), 2);
                                   pdf_dict_put(f, page, PDF_NAME(Type), PDF_NAME(Page));
                                   return page;
                               }));
            mupdf_guard(ctx_,
                        [&](fz_context* f) { append_page(f, doc.get(), added.back().get()); });
        }
        ASSERT_EQ(mupdf_guard(ctx_, [&](fz_context* f) { return pdf_count_pages(f, doc.get()); }),
                  before + 3);
        for (int k = 0; k < 3; ++k) {
            const int number = mupdf_guard(ctx_, [&](fz_context* f) {
                return pdf_to_num(f, pdf_lookup_page_obj(f, doc.get(), before + k));
            });
            EXPECT_EQ(number, pdf_to_num(ctx_, added[static_cast<std::size_t>(k)].get()));
        }
    }
}

} // namespace
} // namespace orvik::test
