// Printing on the machine's printers, written once against the Windows
// printing interface (platform/windows_printing.hpp):
// - discovery: printer rows with their capabilities and the default printer
//   (printer_discovery.cpp);
// - following a spooler job until it is printed, needs attention, is
//   cancelled or cannot be followed, and cancelling it (spool_monitor.cpp);
// - silent spooling of a prepared PDF: the DEVMODE confirmed by the driver,
//   every page rendered at its fitted size and drawn band by band into one
//   spooler document (pdf_spooling.cpp).
//
// A printer row is an ordered JSON object:
//   name, status, jobs, color, duplex, paper_sizes, capabilities_known
// and, in rows of get_printers only, is_default.
//
// Discovery never fails (failure rows, empty text, empty list). Following
// and spooling let a missing printing interface through as the
// std::runtime_error of windows_modules, and end in the outcomes of
// spool_outcomes.hpp or in any other error with its own text.
//
// Stateless: safe to use from several threads at once.
#pragma once

#include "common/json.hpp"
#include "platform/windows_printing.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

class CancelSignal;

// DEVMODE codes for the settings' values.
std::int16_t paper_code(std::string_view paper_size);  // upper-cased lookup, else A4 (9)
std::int16_t duplex_code(std::string_view sides_mode); // else DMDUP_SIMPLEX
std::int16_t orientation_code(std::string_view orientation);
std::int16_t color_code(std::string_view print_type);

// A paper name reported by a driver as one of "A3", "A4", "A5", "A6",
// "Letter", or nullopt (trimmed, upper-cased, blanks removed, compared).
std::optional<std::string> known_paper_size(std::string_view driver_name);
// The size of a Windows paper code (DMPAPER_*), or nullopt for any other.
std::optional<std::string> paper_size_of_code(std::int16_t code);

// Where a page bitmap of bitmap_width × bitmap_height goes in a printable
// area: scaled up or down to fit with its proportions kept, centred.
struct PlacedBitmap {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
};
PlacedBitmap fit_bitmap(int printable_width, int printable_height, int bitmap_width,
                        int bitmap_height);

// The rendering resolution for a LOGPIXELSX reading: 300 for 0, clamped to
// 150 … 600.
int rendering_dpi(int logpixelsx);

// The title of a spooler document: the file name, cut to 120 characters
// (characters, not bytes).
std::string spool_document_title(const std::filesystem::path& pdf_path);
// A name (UTF-8) cut the same way.
std::string document_title_from_name(std::string_view name);

// Monotonic time and sleeping, replaceable so tests need not wait.
struct SpoolClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::duration<double>)> sleep;

    static SpoolClock system();
};

using ProgressCallback = std::function<void(int completed, int total)>;
using SpoolStartedCallback = std::function<void(int spool_job_id)>;

struct PrintRequest {
    std::filesystem::path pdf_path;
    // When not empty, the PDF is read only as a regular file inside one of
    // these folders, reached without following any link on the way.
    std::vector<std::filesystem::path> stored_roots;
    std::string printer_name;
    // 0 takes the settings' `copies` (1 when missing); clamped to 1 … 999.
    int copies = 1;
    // Fill `print_type` / `sides_mode` when the settings lack them.
    std::string print_type = "color";
    std::string sides = "one_side";
    // A PrintSettings record, or null.
    Json settings;
    // The spooler document's name before the cut to 120 characters; the
    // PDF's file name when empty.
    std::string document_title;
    const CancelSignal* cancel_event = nullptr;
    ProgressCallback progress;
    SpoolStartedCallback spool_started;
};

class PrinterService {
  public:
    explicit PrinterService(platform::WindowsModules modules = &platform::windows_modules,
                            SpoolClock clock = SpoolClock::system());

    // --- Discovery ---------------------------------------------------------

    // The default printer's name, or "" on any failure.
    std::string get_default_printer() const;
    // One printer row without is_default; the failure row when the printer
    // cannot be read.
    Json get_printer_info(const std::string& printer_name) const;
    // Every printer once, in the spooler's order, with is_default; empty on
    // any failure.
    std::vector<Json> get_printers() const;

    // --- Following ---------------------------------------------------------

    // Returns when the job is printed or complete, or has left the queue;
    // otherwise throws SpoolMonitoringUnavailable, SpoolNeedsAttention,
    // PrintCancelled (after asking the spooler to cancel), WorkAbandoned
    // (without asking), or a general error. `job_id` 0 or nullopt: no number.
    void wait_for_spool_job(const std::string& printer_name, std::optional<std::int64_t> job_id,
                            const CancelSignal* cancel_event = nullptr, double timeout = 180.0,
                            double poll_interval = 0.25) const;
    // True when the spooler accepted the cancel request; false without asking
    // for job 0 or nullopt. A printer that cannot be opened throws.
    bool cancel_spool_job(const std::string& printer_name,
                          std::optional<std::int64_t> job_id) const;

    // --- Spooling ----------------------------------------------------------

    // The printer's DEVMODE with paper, orientation, duplex, colour, one
    // copy and 100 % written and confirmed by the driver's merge.
    platform::DEVMODE configure_devmode(const std::string& printer_name,
                                        const Json& settings) const;
    // Spools the PDF; returns the spooler job number (0 when none was given).
    int print_pdf(const PrintRequest& request) const;

  private:
    platform::WindowsModules modules_;
    SpoolClock clock_;
};

} // namespace orvik
