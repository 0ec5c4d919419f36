// Small files that claim or unfold into huge sizes: each is refused with a
// clear error, early, and without the engine holding memory afterwards.
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/hostile_files.hpp"
#include "core/image_decoder.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"
#include "core/refused_images.hpp"
#include "core/work_bound.hpp"

#include <functional>
#include <optional>
#include <string>

namespace orvik::test {
namespace {

// Adds a case to the shared RefusedImages suite, whose test bodies then run on this image as well.
INSTANTIATE_TEST_SUITE_P(FramesLargerThanTheirScreen, RefusedImages,
                         ::testing::Values(RefusedImage{"gif_frame_65535_square_on_1x1_screen",
                                                        gif_frame_over_screen}),
                         refused_image_name);

// What the engine must answer: a MupdfError naming the damage, or
// WorkStopped for the cause.
struct Expected {
    // Empty means that a MupdfError is expected, and only then is text compared.
    std::optional<StopCause> stopped;
    std::string text; // part of what() when not stopped
};

// One file and the operation it is put through. The name serves both as the file's stem and as the
// test's suffix, so it must be valid for both.
struct HostilePdf {
    const char* name;
    // Called inside the test body, so a file's bytes are built only when its case runs.
    std::function<std::string()> bytes;
    std::function<void(const std::filesystem::path&)> operation;
    Expected expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostilePdf. Without it a parameter would be printed as raw bytes.
void PrintTo(const HostilePdf& hostile, std::ostream* out) {
    *out << hostile.name;
}

// Sets a numbering mode so that prepare_for_print has numbers to add to the file.
FileInfo numbered(const std::filesystem::path& path) {
    FileInfo fi;
    fi.path = path;
    fi.numbering_mode = "per_file";
    return fi;
}

// The same two files go through several entry points, because each of them has to refuse on its
// own. The expected text is searched for as a part of the message, so wording around it may
// change.
const HostilePdf HOSTILE_PDFS[] = {
    {"claimed_pages_are_not_counted",
     pdf_claiming_pages,
     [](const auto& p) { pdf_page_count(p); },
     {std::nullopt, "page tree claims 954436342"}},
    {"claimed_pages_are_not_numbered",
     pdf_claiming_pages,
     [](const auto& p) { PdfEngine::prepare_for_print(numbered(p)); },
     {std::nullopt, "page tree claims 954436342"}},
    {"claimed_pages_are_not_laid_out",
     pdf_claiming_pages,
     [](const auto& p) { PdfEngine::apply_nup(p, 4); },
     {std::nullopt, "page tree claims"}},
    {"claimed_pages_are_not_merged",
     pdf_claiming_pages,
     [](const auto& p) { PdfEngine::merge_pdfs({p}, p.parent_path() / "merged.pdf"); },
     {std::nullopt, "page tree claims"}},
    {"inflating_stream_meets_the_memory_limits",
     pdf_inflating_stream,
     [](const auto& p) { PdfEngine::apply_sheet_layout(p); },
     {StopCause::out_of_memory, ""}},
    {"inflating_stream_numbered_meets_the_memory_limits",
     pdf_inflating_stream,
     [](const auto& p) { PdfEngine::prepare_for_print(numbered(p)); },
     {StopCause::out_of_memory, ""}},
};

class MemoryBombs : public EngineTest, public ::testing::WithParamInterface<HostilePdf> {};

// Writes the file, runs the operation and sorts the outcome by exception type. The checks after
// the try block apply to each case, whichever way it was refused.
TEST_P(MemoryBombs, AreRefusedAndLeaveNothing) {
    const HostilePdf& hostile = GetParam();
    const auto path = input(std::string(hostile.name) + ".pdf");
    write_bytes(path, hostile.bytes());
    try {
        hostile.operation(path);
        // ADD_FAILURE does not return, so the checks for leftovers still run when the file is
        // accepted.
        ADD_FAILURE() << "accepted";
    } catch (const WorkStopped& stopped) {
        // Guards the dereference on the next line: a WorkStopped where damage was expected ends
        // the test here.
        ASSERT_TRUE(hostile.expected.stopped.has_value()) << stopped.what();
        EXPECT_EQ(stopped.cause(), *hostile.expected.stopped);
    } catch (const MupdfError& error) {
        EXPECT_FALSE(hostile.expected.stopped.has_value()) << error.what();
        EXPECT_NE(std::string(error.what()).find(hostile.expected.text), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(temp_pdfs(), 0);
    // Only the merge case names this target, beside its input; for the others the check holds
    // trivially.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path() / "merged.pdf"));
    // What the refused work allocated has been given back.
    EXPECT_LT(engine_memory_in_use(), ENGINE_MEMORY_BUDGET_BYTES / 4);
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryBombs, ::testing::ValuesIn(HOSTILE_PDFS),
                         [](const auto& param) { return std::string(param.param.name); });

using MemoryBudget = EngineTest;

TEST_F(MemoryBudget, DecidesWhetherOrdinaryWorkFits) {
    // The same render under the real budget, then under one it does not fit:
    // the budget decides, not the document.
    const auto path = input("colour.pdf");
    write_colour_pdf(path, 2);
    // Scale 2.0 turns a 595.28 x 841.89 page into about 1190 x 1684 pixels. This has to succeed
    // first, so that the later refusal can only be due to the tighter budget.
    EXPECT_FALSE(PdfReader(path).render_png(0, 2.0).empty());
    // The limit is set on top of what is already in use, so 64 KiB is the room left for new work.
    // The render has about two million pixels and cannot fit even at one byte each.
    const EngineMemoryBudget tight(engine_memory_in_use() + 64 * 1024);
    try {
        PdfReader(path).render_png(0, 2.0);
        ADD_FAILURE() << "a 1190 x 1684 render fitted in 64 KiB";
    } catch (const WorkStopped& stopped) {
        EXPECT_EQ(stopped.cause(), StopCause::out_of_memory);
    }
}

// The counterpart to the claimed page counts above: a count that the file's objects can bear is
// returned unchanged.
TEST_F(MemoryBudget, PageCountWithinTheObjectCountIsKept) {
    const auto path = input("three.pdf");
    write_colour_pdf(path, 3);
    EXPECT_EQ(pdf_page_count(path), 3);
}

} // namespace
} // namespace orvik::test
