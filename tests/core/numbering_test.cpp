/*
 * Checks how a page selection and page numbers turn an input PDF into a new one. Each test writes
 * a coloured fixture, calls select_and_number with a range, a mode and a start number, and reads
 * the result back. The page colours tell which source page landed where, the extracted text gives
 * the number, and the page size shows the strip added below for it. The count of temporary PDFs
 * shows whether a call that returns its input or is refused has left a file.
 */
#include "common/errors.hpp"
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"

namespace orvik::test {
namespace {

class SelectAndNumber : public EngineTest {};

TEST_F(SelectAndNumber, NothingToDoReturnsTheInputAndCreatesNothing) {
    write_colour_pdf(input("doc.pdf"), 2);
    // An empty range together with "off" is the shortcut: the input's own path comes back.
    EXPECT_EQ(PdfEngine::select_and_number(input("doc.pdf"), "", "off", 1), input("doc.pdf"));
    EXPECT_EQ(temp_pdfs(), 0);
}

TEST_F(SelectAndNumber, BlankRangeWithoutNumberingStillWritesEveryPage) {
    write_colour_pdf(input("doc.pdf"), 3);
    const auto before = read_bytes(input("doc.pdf"));
    // Three spaces are not an empty range, so the shortcut does not apply and a new file with all
    // pages is written.
    const auto out = PdfEngine::select_and_number(input("doc.pdf"), "   ", "off", 1);
    EXPECT_NE(out, input("doc.pdf"));
    EXPECT_EQ(out.parent_path(), process_temp_folder());
    EXPECT_EQ(out.extension(), ".pdf");
    ASSERT_EQ(page_count(out), 3);
    EXPECT_EQ(dominant_page(RenderedPage(out, 2, 0.5), {0, 0, 595.28, 841.89}, 3), 2);
    EXPECT_EQ(read_bytes(input("doc.pdf")), before);
}

TEST_F(SelectAndNumber, CopiedPagesKeepSizeAndRotation) {
    write_colour_pdf(input("mixed.pdf"),
                     {FixturePage{419.53, 595.28}, FixturePage{595.28, 841.89, true, 90}});
    // The reversed range puts the rotated page first. Its size is read as displayed, 841.89 x
    // 595.28, so a copy that lost the rotation would show the sides swapped.
    const auto out = PdfEngine::select_and_number(input("mixed.pdf"), "2,1", "off", 1);
    const Size first = page_size(out, 0);
    EXPECT_NEAR(first.width, 841.89, 0.01);
    EXPECT_NEAR(first.height, 595.28, 0.01);
    const Size second = page_size(out, 1);
    EXPECT_NEAR(second.width, 419.53, 0.01);
}

// Numbers follow the output order, not the source page: range "3,1" with start 7 puts 7 on source
// page 3 and 8 on source page 1.
TEST_F(SelectAndNumber, NumbersFollowTheSelectionFromTheStart) {
    write_colour_pdf(input("doc.pdf"), 3);
    const auto out = PdfEngine::select_and_number(input("doc.pdf"), "3,1", "per_file", 7);
    ASSERT_EQ(page_count(out), 2);
    const int expected_source[] = {2, 0};
    const char* expected_number[] = {"7", "8"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("output page " + std::to_string(k + 1));
        const Size size = page_size(out, k);
        EXPECT_NEAR(size.width, 595.28, 0.01);
        // Numbering adds a strip of 24 points below the page, 841.89 + 24 = 865.89. The content is
        // neither scaled nor moved, as the ink checks below confirm.
        EXPECT_NEAR(size.height, 865.89, 0.01);
        const RenderedPage page(out, k);
        const auto ink = page.ink(page_colour(expected_source[k]), 10);
        ASSERT_TRUE(ink);
        EXPECT_NEAR(ink->y0, 0, 1.0);
        EXPECT_NEAR(ink->y1, 841.89, 1.0);
        EXPECT_NEAR(ink->width(), 595.28, 1.0);
        const auto spans = page_text(out, k);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0].text, expected_number[k]);
        // Inside the box (0, 846.89, 595.28, 864.89), centred.
        EXPECT_GE(spans[0].box.y0, 846.89 - 0.5);
        EXPECT_LE(spans[0].box.y1, 864.89 + 0.5);
        EXPECT_NEAR(spans[0].box.cx(), 297.64, 1.0);
        // Black digits in the strip.
        const auto digits = page.any_ink({0, 841.89, 595.28, 865.89});
        ASSERT_TRUE(digits);
        EXPECT_NEAR(digits->cx(), 297.64, 1.5);
        EXPECT_TRUE(page.ink({0, 0, 0}, 60).has_value());
    }
}

// No count is carried from one call to the next, so both calls give 41 and 42. A caller that
// numbers through several files has to pass each one its own start.
TEST_F(SelectAndNumber, ContinuousModeNumbersFromStartInEachCall) {
    write_colour_pdf(input("doc.pdf"), 2);
    for (int call = 0; call < 2; ++call) {
        const auto out = PdfEngine::select_and_number(input("doc.pdf"), "", "continuous", 41);
        EXPECT_EQ(page_text(out, 0).at(0).text, "41");
        EXPECT_EQ(page_text(out, 1).at(0).text, "42");
    }
}

TEST_F(SelectAndNumber, PageWithoutContentGetsOnlyItsNumber) {
    write_colour_pdf(input("blank.pdf"), {FixturePage{595.28, 841.89, false}});
    const auto out = PdfEngine::select_and_number(input("blank.pdf"), "", "per_file", 1);
    const RenderedPage page(out, 0);
    EXPECT_FALSE(page.any_ink({0, 0, 595.28, 841.89}).has_value());
    EXPECT_EQ(page_text(out, 0).at(0).text, "1");
}

TEST_F(SelectAndNumber, RefusedRangeLeavesNoFile) {
    write_colour_pdf(input("doc.pdf"), 4);
    try {
        PdfEngine::select_and_number(input("doc.pdf"), "5", "off", 1);
        FAIL() << "page 5 of 4 accepted";
    } catch (const InvalidValueError& error) {
        // The message names the valid bounds, here 1 and the document's four pages.
        EXPECT_STREQ(error.what(), "اختيار الصفحات يجب أن يكون بين 1 و4");
    }
    EXPECT_EQ(temp_pdfs(), 0);
}

TEST_F(SelectAndNumber, RangeWithNumberingKeepsOnlyTheChosenPages) {
    write_colour_pdf(input("doc.pdf"), 10);
    const auto out = PdfEngine::select_and_number(input("doc.pdf"), "2-6", "per_file", 1);
    ASSERT_EQ(page_count(out), 5);
    // The range includes both ends, so 2-6 gives five pages, and the last one, output index 4, is
    // source page 6 with colour index 5.
    EXPECT_EQ(dominant_page(RenderedPage(out, 4, 0.5), {0, 0, 595.28, 841.89}, 10), 5);
}

} // namespace
} // namespace orvik::test
