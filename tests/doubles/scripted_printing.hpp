// A scripted Windows printing interface for tests: printers, the spooler's
// jobs and the device contexts are played from scripts that a test sets up,
// and every call is checked against the interface's handle rules, counted
// and recorded.
//
// - Printers are configured by name (PrinterScript): what OpenPrinter,
//   GetPrinter, DeviceCapabilities, DocumentProperties, GetDeviceCaps,
//   StartDoc, StartPage, EndPage, EndDoc, AbortDoc, ClosePrinter and
//   DeleteDC answer for them.
// - EnumPrinters lists the configured printers in the order they were added,
//   or the list given to set_enumeration (duplicates allowed).
// - StartDoc creates a spooler job with the number it returns; GetJob
//   answers from the job's script, one step per query, the last step
//   repeating. Jobs can also be added and changed by the test at any time.
// - What is drawn is recorded per spooler document: title, DEVMODE, every
//   side in order with its draws and a fingerprint of each bitmap (the pixels
//   are kept only while a side is open), and how the document ended. Bands
//   that continue the draw before them (rows below it, or columns to its
//   left, of the same span) join it: the side records one draw of the whole
//   rectangle, fingerprinted once the side ends, with the number of bands.
// - Hooks run after a successful StartPage or EndPage and before GetJob
//   answers, outside the double's lock, so a test can set a cancel signal or
//   hold the calling thread at a Gate.
//
// Every member function is safe to call from several threads at once.
#pragma once

#include "platform/windows_printing.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::testing {

// A one-way barrier: threads wait() until the test calls open().
class Gate {
  public:
    void open();
    bool is_open() const;
    // Blocks until the gate is open.
    void wait();
    // Blocks until some thread waits at the gate (or has passed it); false
    // when that did not happen within `limit`.
    bool wait_for_arrival(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
    int arrivals_ = 0;
};

// One answer of GetJob: a status (bits and driver text) or a Windows error.
struct JobStep {
    std::optional<std::uint32_t> status = 0; // none: JOB_INFO_1 without Status
    std::optional<std::string> text;
    std::optional<std::uint32_t> error;

    static JobStep with_status(std::optional<std::uint32_t> status,
                               std::optional<std::string> text = {});
    static JobStep failing(std::uint32_t windows_error);
};

// How one printer behaves. Every member has a working default; a failure is
// switched on by giving its Windows error code.
struct PrinterScript {
    // GetPrinter's answer.
    platform::PRINTER_INFO_2 info;
    std::optional<std::uint32_t> open_error;        // OpenPrinter fails
    std::optional<std::uint32_t> get_printer_error; // GetPrinter fails
    // ClosePrinter fails; the handle counts as released all the same.
    std::optional<std::uint32_t> close_error;

    // DeviceCapabilities answers for DC_COLORDEVICE and DC_DUPLEX; a
    // capability without an answer fails (-1).
    std::map<std::uint16_t, int> capabilities;
    // DC_PAPERNAMES: the names (the answer is their number); none: fails.
    std::optional<std::vector<std::string>> paper_names;
    // DC_PAPERS: the codes, in the order of the names; none: the driver
    // gives no codes.
    std::optional<std::vector<std::int16_t>> paper_codes;

    // DocumentProperties: its result, and on IDOK the driver's own changes
    // made to the merged DEVMODE (none: the merge keeps every value).
    int document_properties_result = platform::IDOK;
    std::function<void(platform::DEVMODE&)> driver_merge;

    std::optional<std::uint32_t> create_dc_error;
    int horzres = 1240;
    int vertres = 1754;
    // One value per LOGPIXELSX read of a device context, the last repeating.
    std::vector<int> logpixelsx{150};

    // StartDoc: fails, or returns this number (0: no number and no job);
    // without one it returns the double's next job number.
    std::optional<std::uint32_t> start_doc_error;
    std::optional<int> start_doc_job;
    // StartPage / EndPage fail on this side of a document (1 = the first).
    std::optional<int> fail_start_page_at;
    std::optional<int> fail_end_page_at;
    std::optional<std::uint32_t> end_doc_error;
    std::optional<std::uint32_t> abort_doc_error;
    // DeleteDC fails; the DC counts as released all the same.
    std::optional<std::uint32_t> delete_dc_error;

    // The script of every job StartDoc creates on this printer.
    std::vector<JobStep> new_job_script{JobStep::with_status(platform::JOB_STATUS_PRINTED)};
    // SetJob's result for a cancel, and what a cancelled job answers then.
    bool accepts_cancel = true;
    std::uint32_t cancelled_job_error = platform::ERROR_NOT_FOUND;
};

// A DEVMODE as a colour, duplex-capable A4 driver reports it, with paper
// length, width and form name set and a private driver part.
platform::DEVMODE driver_devmode();

// A printer that answers everything: PRINTER_INFO_2 with `name`, port
// "USB001", driver_devmode(), colour and duplex, papers A4, Letter and A3.
PrinterScript capable_printer(const std::string& name);

// Summary of one drawn bitmap, cheap to keep.
struct BitmapFingerprint {
    std::array<double, 3> mean{};         // per channel R, G, B
    std::array<std::uint8_t, 3> centre{}; // the centre pixel
    bool grey = false;                    // one channel, or R = G = B everywhere
    // Along the centre row (first channel): the mean absolute difference of
    // neighbouring pixels, and the share of pixels that are black or white
    // (within 16). Fine black-and-white detail drawn pixel for pixel scores
    // high in both; any blur or resampling lowers them.
    double centre_row_detail = 0;
    double centre_row_extremes = 0;
};

struct Draw {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int bitmap_width = 0;
    int bitmap_height = 0;
    int channels = 0;
    BitmapFingerprint fingerprint;
    int bands = 1;
    // How its bands followed each other: each below the one before, or each
    // left of it.
    enum class BandsGo { single, down, left } bands_go = BandsGo::single;
};

struct Side {
    std::vector<Draw> draws; // empty: a blank side
    bool ended = false;      // EndPage succeeded
    bool blank() const { return draws.empty(); }
};

enum class DocumentEnd { open, ended, aborted };

struct SpoolDocument {
    std::string printer;
    std::string title;
    int job_id = 0;            // StartDoc's answer
    std::string driver;        // CreateDC's driver argument
    platform::DEVMODE devmode; // as passed to CreateDC
    std::vector<Side> sides;
    DocumentEnd end = DocumentEnd::open;
};

struct CapabilityQuery {
    std::string device;
    std::string port;
    std::uint16_t capability = 0;
    bool names_requested = false;
};

// The moment a hook runs at.
struct PageEvent {
    std::string printer;
    int job_id = 0;
    int side = 0; // 1 = the document's first side
};
struct JobQuery {
    std::string printer;
    std::uint32_t job_id = 0;
};

class ScriptedPrinting : public platform::WindowsPrinting {
  public:
    ScriptedPrinting() = default;
    ScriptedPrinting(const ScriptedPrinting&) = delete;
    ScriptedPrinting& operator=(const ScriptedPrinting&) = delete;

    // --- Set-up (any time) --------------------------------------------------
    // Changing a printer or job that was never added throws std::out_of_range.
    void add_printer(const std::string& name, PrinterScript script);
    void update_printer(const std::string& name, const std::function<void(PrinterScript&)>& change);
    void set_enumeration(std::vector<std::string> names);
    void fail_enumeration(std::uint32_t windows_error);
    void set_default_printer(std::optional<std::string> name);

    // A job in the queue of `printer`, answering `script`.
    void add_job(const std::string& printer, std::uint32_t job_id, std::vector<JobStep> script);
    void set_job_script(std::uint32_t job_id, std::vector<JobStep> script);
    // From now on the job answers this one status.
    void set_job_status(std::uint32_t job_id, std::uint32_t status,
                        std::optional<std::string> text = {});
    void mark_printed(std::uint32_t job_id);
    // The job leaves the queue: GetJob fails with ERROR_NOT_FOUND.
    void remove_job(std::uint32_t job_id);

    void on_start_page(std::function<void(const PageEvent&)> hook);
    void on_end_page(std::function<void(const PageEvent&)> hook);
    void on_get_job(std::function<void(const JobQuery&)> hook);

    // --- Observations ---------------------------------------------------------
    // Calls of a Windows operation by its name ("OpenPrinter", "GetJob", ...).
    int calls(std::string_view operation) const;
    // GetJob queries of one job.
    int job_queries(std::uint32_t job_id) const;
    // Successful or refused SetJob cancel requests of one job.
    int cancel_requests(std::uint32_t job_id) const;
    bool job_cancelled(std::uint32_t job_id) const;
    std::vector<std::uint32_t> last_enumeration_flags() const;
    std::vector<CapabilityQuery> capability_queries() const;
    // DEVMODEs as DocumentProperties received them, and their modes.
    std::vector<platform::DEVMODE> document_properties_inputs() const;
    std::vector<std::uint32_t> document_properties_modes() const;
    std::vector<SpoolDocument> documents() const;
    int open_printer_handles() const;
    int open_device_contexts() const;
    // Calls that broke the interface's rules (closed or unknown handles,
    // pages outside a document, draws outside a page, a rectangle of
    // another size than its bitmap); each is described in one line.
    std::vector<std::string> misuses() const;

    // --- platform::WindowsPrinting --------------------------------------------
    std::string GetDefaultPrinter() override;
    std::vector<platform::PRINTER_INFO_1> EnumPrinters(std::uint32_t flags) override;
    platform::PrinterHandle OpenPrinter(const std::string& printer_name) override;
    platform::PRINTER_INFO_2 GetPrinter(platform::PrinterHandle printer) override;
    void ClosePrinter(platform::PrinterHandle printer) override;
    int DeviceCapabilities(const std::string& device, const std::string& port,
                           std::uint16_t capability,
                           std::vector<std::string>* paper_names) override;
    int DevicePaperCodes(const std::string& device, const std::string& port,
                         std::vector<std::int16_t>& paper_codes) override;
    int DocumentProperties(platform::PrinterHandle printer, const std::string& device_name,
                           platform::DEVMODE& devmode, std::uint32_t mode) override;
    platform::JOB_INFO_1 GetJob(platform::PrinterHandle printer, std::uint32_t job_id) override;
    bool SetJob(platform::PrinterHandle printer, std::uint32_t job_id,
                std::uint32_t command) override;
    std::vector<platform::JOB_INFO_1> EnumJobs(platform::PrinterHandle printer) override;
    platform::DeviceContext CreateDC(const std::string& driver, const std::string& device,
                                     const platform::DEVMODE& devmode) override;
    int StartDoc(platform::DeviceContext dc, const std::string& document_name) override;
    void StartPage(platform::DeviceContext dc) override;
    void EndPage(platform::DeviceContext dc) override;
    void EndDoc(platform::DeviceContext dc) override;
    void AbortDoc(platform::DeviceContext dc) override;
    int GetDeviceCaps(platform::DeviceContext dc, int index) override;
    void StretchDIBits(platform::DeviceContext dc, int x, int y, int width, int height,
                       const platform::BitmapView& bitmap) override;
    void DeleteDC(platform::DeviceContext dc) override;

  private:
    struct Job {
        std::string printer;
        std::optional<std::string> document;
        std::vector<JobStep> script;
        std::size_t next_step = 0;
        int queries = 0;
        bool cancelled = false;
    };
    struct DcState {
        std::string printer;
        platform::DEVMODE devmode;
        std::string driver;
        std::optional<std::size_t> document; // index into documents_ while open
        bool in_page = false;
        int sides = 0;
        std::size_t logpixelsx_reads = 0;
        // The bands of the side's last draw, while it may still grow.
        struct Band {
            int x, y, width, height, channels;
            std::vector<std::uint8_t> samples; // rows without padding
        };
        std::vector<Band> bands;
    };
    // The side's last draw fingerprinted over all of its bands.
    static void settle_bands(DcState& state, Side& side);

    void count(std::string_view operation);
    // Records a broken rule and fails the call with ERROR_INVALID_HANDLE.
    [[noreturn]] void misuse(const std::string& description);
    const std::string& printer_of(platform::PrinterHandle printer);
    DcState& dc_state(platform::DeviceContext dc);
    PrinterScript& script_of(const std::string& printer);
    SpoolDocument& open_document(DcState& state, std::string_view operation);
    void end_document(DcState& state, DocumentEnd end);
    static JobStep current_step(const Job& job);

    mutable std::mutex mutex_;
    std::map<std::string, PrinterScript> printers_;
    std::vector<std::string> added_order_;
    std::optional<std::vector<std::string>> enumeration_;
    std::optional<std::uint32_t> enumeration_error_;
    std::optional<std::string> default_printer_;
    std::map<std::uint32_t, Job> jobs_;
    std::map<std::uint32_t, int> cancel_requests_;
    std::uint32_t next_job_id_ = 1;

    std::map<std::uintptr_t, std::string> printer_handles_;
    std::map<std::uintptr_t, DcState> device_contexts_;
    std::uintptr_t next_handle_ = 0x100;

    std::function<void(const PageEvent&)> start_page_hook_;
    std::function<void(const PageEvent&)> end_page_hook_;
    std::function<void(const JobQuery&)> get_job_hook_;

    std::map<std::string, int, std::less<>> calls_;
    std::vector<std::uint32_t> enumeration_flags_;
    std::vector<CapabilityQuery> capability_queries_;
    std::vector<platform::DEVMODE> document_properties_inputs_;
    std::vector<std::uint32_t> document_properties_modes_;
    std::vector<SpoolDocument> documents_;
    std::vector<std::string> misuses_;
};

} // namespace orvik::testing
