/*
 * Runs whole jobs through PdfEngine::prepare_for_print and merge_pdfs and checks both the
 * resulting pages and what is left on disk. Settings arrive as JSON, FileInfo::from_settings turns
 * them into a FileInfo, and the engine then selects, numbers and lays out as these ask. Fixture
 * pages carry distinct colours, so dominant_page can tell which source page landed in a given
 * area. Counting temporary PDFs shows that intermediate results are removed on success and on
 * failure.
 */
#include "common/errors.hpp"
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"

#include "common/json.hpp"

namespace orvik::test {
namespace {

class Pipeline : public EngineTest {};

TEST_F(Pipeline, DefaultsGoStraightToSheetLayout) {
    // An A5 page: an output 595.28 points wide, the width of A4, shows that it was laid out on the
    // default paper and not passed through.
    write_colour_pdf(input("doc.pdf"), {FixturePage{419.53, 595.28}});
    FileInfo fi;
    fi.path = input("doc.pdf");
    const auto out = PdfEngine::prepare_for_print(fi);
    EXPECT_NE(out, fi.path);
    EXPECT_EQ(temp_pdfs(), 1);
    const Size size = page_size(out, 0);
    EXPECT_NEAR(size.width, 595.28, 0.01);
}

TEST_F(Pipeline, SelectionThenNupRemovesTheIntermediate) {
    write_colour_pdf(input("doc.pdf"), 4);
    const auto fi = FileInfo::from_settings(input("doc.pdf"), Json{{"page_range", "2-3"},
                                                                   {"slides_per_page", 4},
                                                                   {"layout_mode", "n_up"},
                                                                   {"slide_margin", 0.0},
                                                                   {"slide_direction", "ltr"}});
    const auto out = PdfEngine::prepare_for_print(fi);
    // The selection step writes a PDF of its own, so a count of one means that it was deleted once
    // the layout had read it.
    EXPECT_EQ(temp_pdfs(), 1);
    ASSERT_EQ(page_count(out), 1);
    const RenderedPage page(out, 0);
    // Indexes count from zero in the source document: pages 2 and 3 fill the top left and top
    // right quarters of the A4 sheet.
    EXPECT_EQ(dominant_page(page, {0, 0, 297.64, 420.94}, 4), 1);
    EXPECT_EQ(dominant_page(page, {297.64, 0, 595.28, 420.94}, 4), 2);
    // Two pages leave the lower two of the four cells empty. The area starts at 425, a little
    // below the middle at 420.94.
    EXPECT_FALSE(page.any_ink({0, 425, 595.28, 841.89}).has_value());
}

TEST_F(Pipeline, NumberedBookletCarriesTheStripIntoEachHalf) {
    write_colour_pdf(input("doc.pdf"), 4);
    const auto fi = FileInfo::from_settings(
        input("doc.pdf"),
        Json{{"numbering_mode", "per_file"}, {"booklet", true}, {"layout_mode", "booklet"}});
    const auto out = PdfEngine::prepare_for_print(fi);
    EXPECT_EQ(temp_pdfs(), 1);
    // Four pages make one booklet sheet with two sides; the front carries pages 4 and 1.
    ASSERT_EQ(page_count(out), 2);
    std::vector<std::string> numbers;
    for (const auto& span : page_text(out, 0)) {
        numbers.push_back(span.text);
        // 595.28 is the short side of A4, so the number has to end above the lower edge of a
        // landscape sheet.
        EXPECT_LT(span.box.y1, 595.28);
    }
    ASSERT_EQ(numbers.size(), 2u);
    // The order of the spans is left open: after a "4" the second must be "1", otherwise the first
    // must be.
    EXPECT_EQ(numbers[0] == "4" ? numbers[1] : numbers[0], "1");
}

TEST_F(Pipeline, FailedLayoutRemovesTheSelectionOutput) {
    write_colour_pdf(input("doc.pdf"), 3);
    // The page range is valid and the margin of 80 is not, so the error has to leave neither a
    // selection output nor a damaged source behind.
    const auto fi = FileInfo::from_settings(
        input("doc.pdf"),
        Json{{"page_range", "1-2"}, {"slides_per_page", 2}, {"slide_margin", 80.0}});
    EXPECT_THROW(PdfEngine::prepare_for_print(fi), InvalidValueError);
    EXPECT_EQ(temp_pdfs(), 0);
    EXPECT_TRUE(std::filesystem::exists(input("doc.pdf")));
}

TEST(FileInfo, FromSettingsCopiesMembersAndKeepsOtherDefaults) {
    // No x.pdf is written here: from_settings must work without opening the file, taking the page
    // count 7 from its last argument.
    const auto fi = FileInfo::from_settings(
        "x.pdf", Json{{"scale", 90}, {"booklet", true}, {"printer_name", "p"}}, 7);
    EXPECT_EQ(fi.scale, 90);
    EXPECT_TRUE(fi.booklet);
    EXPECT_EQ(fi.pages, 7);
    EXPECT_EQ(fi.paper_size, "A4");
    EXPECT_DOUBLE_EQ(fi.slide_margin, 5.0);
}

class Merge : public EngineTest {};

TEST_F(Merge, ConcatenatesInOrderIntoNewFolders) {
    write_colour_pdf(input("a.pdf"), 2);
    write_colour_pdf(input("b.pdf"), 3);
    const auto target = temp_folder() / "out" / "deep" / "merged.pdf";
    EXPECT_EQ(PdfEngine::merge_pdfs({input("a.pdf"), input("b.pdf")}, target), target);
    ASSERT_EQ(page_count(target), 5);
    // The third page of the result is the first of b.pdf, because a.pdf supplies two; hence colour
    // index 0 among the three of b.pdf.
    EXPECT_EQ(dominant_page(RenderedPage(target, 2, 0.5), {0, 0, 595.28, 841.89}, 3), 0);
    // A single entry in the folder means that no partial file stayed beside the merged one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(Merge, EmptyListIsRefusedBeforeAnyFolderIsMade) {
    const auto target = temp_folder() / "never" / "merged.pdf";
    try {
        PdfEngine::merge_pdfs({}, target);
        FAIL();
    } catch (const InvalidValueError& error) {
        EXPECT_STREQ(error.what(), "لا توجد ملفات PDF للدمج");
    }
    // The list is checked before the disk is touched, unlike in the two tests below, where the
    // folder already exists when an input fails.
    EXPECT_FALSE(std::filesystem::exists(target.parent_path()));
}

TEST_F(Merge, MissingInputIsNotFoundAndLeavesNothing) {
    write_colour_pdf(input("a.pdf"), 1);
    const auto target = temp_folder() / "out" / "merged.pdf";
    try {
        PdfEngine::merge_pdfs({input("a.pdf"), input("gone.pdf")}, target);
        FAIL();
    } catch (const NotFoundError& error) {
        EXPECT_EQ(error.missing(), input("gone.pdf").string());
    }
    // is_empty throws for a path that does not exist, so this also requires the folder to have
    // been made.
    EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
}

TEST_F(Merge, ImageIsNotAPdfToMerge) {
    write_colour_pdf(input("a.pdf"), 1);
    write_png(input("photo.png"), 10, 10, {1, 2, 3});
    const auto target = temp_folder() / "out" / "merged.pdf";
    try {
        PdfEngine::merge_pdfs({input("a.pdf"), input("photo.png")}, target);
        FAIL();
    } catch (const InvalidValueError& error) {
        // The message gives the bare file name without its folder.
        EXPECT_STREQ(error.what(), "ملف PDF غير صالح للدمج: photo.png");
    }
    EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
}

} // namespace
} // namespace orvik::test
