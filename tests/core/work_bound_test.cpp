// Runaway engine work: a time budget and a stop probe end renders and page
// loops, and nothing of the stopped work is left behind.
#include "core/engine_test_base.hpp"
#include "core/fixtures.hpp"
#include "core/hostile_files.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"
#include "core/temporary_files.hpp"
#include "core/work_bound.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace orvik::test {
namespace {

using namespace std::chrono_literals;

// Far longer than these tests should run, so that a stop under this limit comes from the probe and
// not from the clock.
constexpr auto NO_LIMIT = std::chrono::hours(1);

class BoundedEngineWork : public EngineTest {
  protected:
    // The outcome of `work` under a bound: the cause it stopped for, or
    // nullopt when it ran to its end.
    static std::optional<StopCause> outcome(WorkBound& bound, const std::function<void()>& work) {
        const BoundedWork scope(bound);
        try {
            // Only WorkStopped becomes a result. Another exception type leaves this function and
            // fails the test.
            work();
        } catch (const WorkStopped& stopped) {
            return stopped.cause();
        }
        return std::nullopt;
    }

    std::filesystem::path fan_out() const {
        const auto path = input("fan_out.pdf");
        write_bytes(path, pdf_fanning_out());
        return path;
    }
};

TEST_F(BoundedEngineWork, PreviewOfAFanOutPageEndsAtItsBudget) {
    const auto path = fan_out();
    WorkBound bound(1s);
    EXPECT_EQ(outcome(bound, [&] { PdfReader(path).render_png(0, 2400.0 / 612.0); }),
              StopCause::out_of_time);
}

TEST_F(BoundedEngineWork, RenderEndsWhenItsRequesterIsGone) {
    const auto path = fan_out();
    std::atomic<bool> gone{false};
    // The flag stays false while the reader is built, so the probe cannot stop the opening. It
    // turns true just before render_png, which then has to notice the change while it works.
    WorkBound bound(
        NO_LIMIT, [&] { return gone.load(); }, 20ms);
    EXPECT_EQ(outcome(bound,
                      [&] {
                          const PdfReader reader(path);
                          gone = true; // the client leaves once drawing has begun
                          reader.render_png(0, 2400.0 / 612.0);
                      }),
              StopCause::cancelled);
}

TEST_F(BoundedEngineWork, PageLoopsStopAndRemoveTheirOutput) {
    const auto path = input("pages.pdf");
    write_colour_pdf(path, 40);
    const std::function<void()> operations[] = {
        [&] { PdfEngine::select_and_number(path, "", "per_file", 1); },
        [&] { PdfEngine::apply_sheet_layout(path); },
        [&] { PdfEngine::apply_nup(path, 4); },
        [&] { PdfEngine::apply_booklet(path); },
        [&] { PdfEngine::merge_pdfs({path}, temp_folder() / "merged.pdf"); },
    };
    for (const auto& operation : operations) {
        // The probe answers true from the start. An operation that never consulted its bound would
        // run to its end, give nullopt and fail the comparison.
        WorkBound bound(NO_LIMIT, [] { return true; });
        EXPECT_EQ(outcome(bound, operation), StopCause::cancelled);
    }
    // The operations' return values are dropped and nothing in this test deletes their files, so a
    // count of zero means the stopped work cleaned up after itself. The merge target is a path
    // chosen here and is checked by name.
    EXPECT_EQ(temp_pdfs(), 0);
    EXPECT_FALSE(std::filesystem::exists(temp_folder() / "merged.pdf"));
}

TEST_F(BoundedEngineWork, WorkWithinItsBoundIsUntouched) {
    const auto path = input("pages.pdf");
    write_colour_pdf(path, 3);
    WorkBound bound(
        NO_LIMIT, [] { return false; }, 1ms);
    const BoundedWork scope(bound);
    const TemporaryFile laid_out(PdfEngine::apply_nup(path, 2));
    // Three pages at two to a sheet need two sheets, the second half filled.
    EXPECT_EQ(page_count(laid_out.path()), 2);
    EXPECT_FALSE(PdfReader(path).render_png(0, 1.0).empty());
    EXPECT_FALSE(bound.stop_cause().has_value());
}

TEST(WorkBoundScope, RestoresTheOuterBound) {
    WorkBound outer(NO_LIMIT);
    {
        const BoundedWork outer_scope(outer);
        {
            WorkBound inner(NO_LIMIT, [] { return true; });
            const BoundedWork inner_scope(inner);
            EXPECT_THROW(check_work_bound(), WorkStopped);
        }
        // Leaving the inner scope has to put the outer bound back, not just clear the current one,
        // or the rest of the outer work would run without a limit.
        EXPECT_EQ(current_work_bound(), &outer);
        EXPECT_NO_THROW(check_work_bound());
    }
    EXPECT_EQ(current_work_bound(), nullptr);
}

} // namespace
} // namespace orvik::test
