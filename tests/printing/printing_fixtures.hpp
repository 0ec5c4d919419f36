// Shared set-up of the printing tests: PDFs made with MuPDF, a fake spool
// clock, a log capture and a fixture that wires PrinterService to the
// scripted printing double and checks that nothing leaked.
#pragma once

#include "common/logging.hpp"
#include "doubles/scripted_printing.hpp"
#include "services/printing/printer_service.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace orvik::testing {

using Colour = std::array<std::uint8_t, 3>;

// A distinct saturated colour per page index.
Colour page_colour(int index);

struct TestPage {
    double width = 72; // points
    double height = 72;
    // 0: filled with page_colour(index); otherwise black vertical stripes one
    // device pixel wide and one pixel apart when rendered at this resolution.
    int stripes_dpi = 0;
};

void write_test_pdf(const std::filesystem::path& path, const std::vector<TestPage>& pages);
// `count` solid pages of one square inch.
void write_test_pdf(const std::filesystem::path& path, int count);

// Monotonic time that only moves when the code under test sleeps. A wait
// that never advances it (sleeping 0) would spin forever, so after
// MAX_SLEEPS sleeps `sleep` throws instead.
class FakeSpoolClock {
  public:
    static constexpr std::size_t MAX_SLEEPS = 100000;

    SpoolClock clock();
    double elapsed_seconds() const;
    std::vector<double> sleeps() const;

  private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
    std::vector<double> sleeps_;
};

// Names a parameterised case by its `name` member.
struct CaseName {
    template <typename Info> std::string operator()(const Info& test_case) const {
        return test_case.param.name;
    }
};

// PrinterService over a ScriptedPrinting; after each test every printer
// handle and device context must be released and no call may have broken
// the interface's rules.
class PrintingTest : public ::testing::Test {
  protected:
    void TearDown() override;

    PrinterService service() {
        return PrinterService([this]() -> platform::WindowsPrinting& { return printing; },
                              clock.clock());
    }
    // A PrinterService whose printing interface is missing.
    PrinterService service_without_interface() {
        return PrinterService(
            []() -> platform::WindowsPrinting& {
                throw std::runtime_error(platform::PRINTING_UNAVAILABLE_MESSAGE);
            },
            clock.clock());
    }

    ScriptedPrinting printing;
    FakeSpoolClock clock;
    TempDir folder{"orvik-printing-"};
};

} // namespace orvik::testing
