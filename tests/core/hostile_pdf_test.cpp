// Inputs that are not what they claim to be: clear errors, no files left.
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/pdf_engine.hpp"

#include <functional>

namespace orvik::test {
namespace {

// One engine call reduced to "input path in, output path out", so that both tests below can run
// the same table. The name goes into the trace of a failed check.
struct Operation {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> run;
};

const Operation OPERATIONS[] = {
    {"select", [](const auto& p) { return PdfEngine::select_and_number(p, "1", "off", 1); }},
    {"number", [](const auto& p) { return PdfEngine::select_and_number(p, "", "per_file", 1); }},
    {"sheet", [](const auto& p) { return PdfEngine::apply_sheet_layout(p); }},
    {"nup", [](const auto& p) { return PdfEngine::apply_nup(p, 4); }},
    {"booklet", [](const auto& p) { return PdfEngine::apply_booklet(p); }},
    {"prepare",
     [](const auto& p) {
         FileInfo fi;
         fi.path = p;
         fi.page_range = "1";
         return PdfEngine::prepare_for_print(fi);
     }},
};

struct BadPdf {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const BadPdf& bad, std::ostream* out) {
    *out << bad.name;
}

class HostilePdfs : public EngineTest, public ::testing::WithParamInterface<BadPdf> {};

TEST_P(HostilePdfs, EveryOperationFailsCleanly) {
    const auto path = input("bad.pdf");
    GetParam().write(path);
    // Taken before any operation runs, so that the comparison after the loop shows a failed
    // operation did not alter its input.
    const std::string before = read_bytes(path);
    for (const auto& operation : OPERATIONS) {
        SCOPED_TRACE(operation.name);
        EXPECT_THROW(operation.run(path), std::runtime_error);
        // Checked inside the loop, so a leftover file is reported under the operation that made
        // it.
        EXPECT_EQ(temp_pdfs(), 0);
    }
    EXPECT_EQ(read_bytes(path), before);
    const auto target = temp_folder() / "merged" / "out.pdf";
    EXPECT_THROW(PdfEngine::merge_pdfs({path}, target), std::runtime_error);
    // is_empty throws for a folder that does not exist, and nothing here creates "merged", so this
    // also needs merge_pdfs to create the folder before it fails.
    EXPECT_TRUE(std::filesystem::is_empty(target.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HostilePdfs,
    ::testing::Values(BadPdf{"header_only", [](const auto& p) { write_bytes(p, "%PDF-1.7\n"); }},
                      BadPdf{"png_named_pdf",
                             [](const auto& p) {
                                 write_png(p, 8, 8, {1, 2, 3});
                             }},
                      BadPdf{"empty_file", [](const auto& p) { write_bytes(p, ""); }},
                      BadPdf{"no_pages",
                             [](const auto& p) {
                                 // The objects parse, but the page tree has /Count 0, so even page
                                 // "1" does not exist.
                                 write_bytes(
                                     p, "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                        "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
                                        "trailer<</Root 1 0 R>>\n%%EOF\n");
                             }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(EngineTest, TruncatedPdfFailsOrIsRepairedWithoutLeftovers) {
    write_colour_pdf(input("full.pdf"), 6);
    const std::string bytes = read_bytes(input("full.pdf"));
    // The cut drops the end of the file, where a PDF keeps the pointer to its cross-reference
    // table.
    write_bytes(input("cut.pdf"), bytes.substr(0, bytes.size() / 2));
    for (const auto& operation : OPERATIONS) {
        SCOPED_TRACE(operation.name);
        // Two outcomes pass: a std::runtime_error, or an output with at least one page. Any other
        // exception type fails the test.
        try {
            const auto out = operation.run(input("cut.pdf"));
            EXPECT_GE(page_count(out), 1);
            // A successful output has to go before the count below, which expects zero.
            std::filesystem::remove(out);
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(temp_pdfs(), 0);
    }
}

} // namespace
} // namespace orvik::test
