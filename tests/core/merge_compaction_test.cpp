#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"

#include <string>

namespace orvik::test {
namespace {

// Objects in a PDF's cross-reference table (object 0 included).
int object_count(const std::filesystem::path& pdf) {
    fz_context* ctx = mupdf_context();
    const std::string name = pdf.string();
    PdfDocument doc(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_open_document(c, name.c_str()); }));
    return mupdf_guard(ctx, [&](fz_context* c) { return pdf_xref_len(c, doc.get()); });
}

// Colours cycle through 16 fixture colours; page i of an input shows colour i.
void expect_page_colour(const std::filesystem::path& pdf, int page_index, int colour) {
    EXPECT_EQ(dominant_page(RenderedPage(pdf, page_index, 0.1), {0, 0, 595.28, 841.89}, 16),
              colour % 16)
        << "page " << page_index + 1;
}

class MergeCompaction : public EngineTest {};

TEST_F(MergeCompaction, AMergeAboveTheDeduplicationBoundKeepsEveryPageInOrder) {
    const int pages = MAX_DEDUPLICATED_OBJECTS / 2;
    write_colour_pdf(input("a.pdf"), pages);
    write_colour_pdf(input("b.pdf"), pages);
    const int inputs_objects = object_count(input("a.pdf")) + object_count(input("b.pdf"));
    ASSERT_GT(inputs_objects, MAX_DEDUPLICATED_OBJECTS);

    const auto target = temp_folder() / "merged.pdf";
    PdfEngine::merge_pdfs({input("a.pdf"), input("b.pdf")}, target);

    ASSERT_EQ(page_count(target), 2 * pages);
    for (int index : {0, 1, pages - 1}) {
        expect_page_colour(target, index, index);
        expect_page_colour(target, pages + index, index);
    }
    // Compacted: renumbered without holes, nothing beyond what the pages use.
    EXPECT_LE(object_count(target), inputs_objects);
}

TEST_F(MergeCompaction, ASmallMergeStoresRepeatedObjectsOnce) {
    write_colour_pdf(input("a.pdf"), 3);
    const auto once = temp_folder() / "once.pdf";
    const auto twice = temp_folder() / "twice.pdf";
    PdfEngine::merge_pdfs({input("a.pdf")}, once);
    PdfEngine::merge_pdfs({input("a.pdf"), input("a.pdf")}, twice);

    ASSERT_EQ(page_count(twice), 6);
    expect_page_colour(twice, 4, 1);
    // The second copy's content streams and resources are the first's.
    EXPECT_LT(object_count(twice), 2 * object_count(once) - 1);
}

} // namespace
} // namespace orvik::test
