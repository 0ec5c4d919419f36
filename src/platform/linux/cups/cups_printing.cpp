// The Windows printing interface over CUPS (libcups: IPP requests and PWG
// raster), reaching the server the client library is pointed at
// (CUPS_SERVER, client.conf, or the default). The mapping:
//
// | Operation           | Over CUPS                                                  |
// |---------------------|------------------------------------------------------------|
// | EnumPrinters        | CUPS-Get-Printers: the server's queues in its order;       |
// |                     | lpoptions instances are not printers. pDescription =       |
// |                     | printer-info, pComment = printer-location                  |
// | GetDefaultPrinter   | CUPS-Get-Default; none → failure (ERROR_NOT_FOUND)         |
// | OpenPrinter         | the queue must answer Get-Printer-Attributes (else         |
// |                     | ERROR_INVALID_PRINTER_NAME); the handle is the queue name  |
// | GetPrinter level 2  | pPrinterName = queue name, pPortName = device-uri,         |
// |                     | pDriverName = printer-make-and-model, cJobs =              |
// |                     | queued-job-count; Status: idle 0, processing               |
// |                     | PRINTER_STATUS_PRINTING, stopped PRINTER_STATUS_PAUSED     |
// |                     | plus PAPER_OUT for media-empty*, PAPER_JAM for media-jam*, |
// |                     | OFFLINE for offline*, ERROR for any other *-error reason;  |
// |                     | pDevMode from media-default, sides-default,                |
// |                     | print-color-mode-default, orientation-requested-default,   |
// |                     | copies 1, scale 100                                        |
// | DeviceCapabilities  | DC_COLORDEVICE = color-supported; DC_DUPLEX = a two-sided  |
// |                     | value in sides-supported; DC_PAPERNAMES = media-supported  |
// |                     | in order, iso_a3_297x420mm → "A3", iso_a4_210x297mm → "A4",|
// |                     | iso_a5_148x210mm → "A5", iso_a6_105x148mm → "A6",          |
// |                     | na_letter_8.5x11in → "Letter", others as themselves;       |
// |                     | a failed query → -1; DC_PAPERS = the Windows code of each  |
// |                     | media-supported keyword in the same order, 0 for a medium  |
// |                     | without one                                                |
// | DocumentProperties  | the driver's merge: a medium not in media-supported, a     |
// |                     | two-sided mode not in sides-supported, or colour on a      |
// |                     | queue without colour becomes the queue's default; IDOK     |
// |                     | when the attributes could be read, else -1                 |
// | CreateDC,           | bound to the queue and the DEVMODE; LOGPIXELSX =           |
// | GetDeviceCaps       | printer-resolution-default (300 when absent); HORZRES ×    |
// |                     | VERTRES = the medium less the margins media-col-database   |
// |                     | gives for it, at that resolution, in the DEVMODE's         |
// |                     | orientation                                                |
// | StartDoc            | Create-Job (job-name = title, media, sides,                |
// |                     | print-color-mode, copies 1) and one image/pwg-raster       |
// |                     | document streamed with Send-Document; the CUPS job id      |
// | StartPage … EndPage | one PWG raster side: the whole medium at the resolution,   |
// |                     | white where nothing is drawn, the bitmap inside the        |
// |                     | margins; srgb_8 for colour, sgray_8 for monochrome;        |
// |                     | Duplex/Tumble from the sides; a landscape side rotated     |
// |                     | into the portrait feed direction (cups_page_writer.hpp)    |
// | EndDoc / AbortDoc   | finish the document (a failure is a failure) / Cancel-Job  |
// | GetJob level 1      | completed → JOB_STATUS_PRINTED and JOB_STATUS_COMPLETE;    |
// |                     | canceled, or a job the server no longer knows → 1168;      |
// |                     | aborted → JOB_STATUS_ERROR with the job's state message;   |
// |                     | held → JOB_STATUS_PAUSED; pending or processing: 0 unless  |
// |                     | the queue is stopped, then PAPEROUT for media-empty*,      |
// |                     | OFFLINE for offline*, ERROR for another *-error, PAUSED    |
// |                     | when only paused; pStatus = printer-state-message; a       |
// |                     | refused request → 5                                        |
// | SetJob cancel       | Cancel-Job                                                 |
// | EnumJobs            | Get-Jobs which-jobs=not-completed                          |
//
// Handles are numbers from one counter; the tables that map them to queues
// and device contexts are guarded by one mutex, which is never held while
// the server is asked. libcups keeps its state per thread.
#include "platform/linux/cups/cups_device_context.hpp"
#include "platform/linux/cups/cups_queries.hpp"
#include "platform/windows_printing.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orvik::platform {

namespace {

using cups::CupsDeviceContext;

class CupsPrinting final : public WindowsPrinting {
  public:
    std::string GetDefaultPrinter() override { return cups::default_printer(); }

    std::vector<PRINTER_INFO_1> EnumPrinters(std::uint32_t) override {
        return cups::enum_printers();
    }

    PrinterHandle OpenPrinter(const std::string& printer_name) override {
        cups::check_queue(printer_name);
        const std::lock_guard lock(mutex_);
        const std::uintptr_t handle = next_handle_++;
        printers_.emplace(handle, printer_name);
        return PrinterHandle{handle};
    }

    PRINTER_INFO_2 GetPrinter(PrinterHandle printer) override {
        return cups::printer_info(queue_of(printer, "GetPrinter"));
    }

    void ClosePrinter(PrinterHandle printer) override {
        const std::lock_guard lock(mutex_);
        if (printers_.erase(static_cast<std::uintptr_t>(printer)) == 0) {
            throw invalid_handle("ClosePrinter");
        }
    }

    int DeviceCapabilities(const std::string& device, const std::string&, std::uint16_t capability,
                           std::vector<std::string>* paper_names) override {
        return cups::device_capabilities(device, capability, paper_names);
    }

    int DevicePaperCodes(const std::string& device, const std::string&,
                         std::vector<std::int16_t>& paper_codes) override {
        return cups::device_paper_codes(device, paper_codes);
    }

    int DocumentProperties(PrinterHandle printer, const std::string&, DEVMODE& devmode,
                           std::uint32_t mode) override {
        return cups::document_properties(queue_of(printer, "DocumentProperties"), devmode, mode);
    }

    JOB_INFO_1 GetJob(PrinterHandle printer, std::uint32_t job_id) override {
        return cups::get_job(queue_of(printer, "GetJob"), job_id);
    }

    bool SetJob(PrinterHandle printer, std::uint32_t job_id, std::uint32_t command) override {
        const std::string queue = queue_of(printer, "SetJob");
        return command == JOB_CONTROL_CANCEL && cups::cancel_job(queue, job_id);
    }

    std::vector<JOB_INFO_1> EnumJobs(PrinterHandle printer) override {
        return cups::enum_jobs(queue_of(printer, "EnumJobs"));
    }

    DeviceContext CreateDC(const std::string&, const std::string& device,
                           const DEVMODE& devmode) override {
        auto context = std::make_unique<CupsDeviceContext>(device, devmode);
        const std::lock_guard lock(mutex_);
        const std::uintptr_t handle = next_handle_++;
        devices_.emplace(handle, std::move(context));
        return DeviceContext{handle};
    }

    int StartDoc(DeviceContext dc, const std::string& document_name) override {
        return device(dc, "StartDoc").start_doc(document_name);
    }

    void StartPage(DeviceContext dc) override { device(dc, "StartPage").start_page(); }

    void EndPage(DeviceContext dc) override { device(dc, "EndPage").end_page(); }

    void EndDoc(DeviceContext dc) override { device(dc, "EndDoc").end_doc(); }

    void AbortDoc(DeviceContext dc) override { device(dc, "AbortDoc").abort_doc(); }

    int GetDeviceCaps(DeviceContext dc, int index) override {
        return device(dc, "GetDeviceCaps").device_caps(index);
    }

    void StretchDIBits(DeviceContext dc, int x, int y, int width, int height,
                       const BitmapView& bitmap) override {
        device(dc, "StretchDIBits").draw(x, y, width, height, bitmap);
    }

    void DeleteDC(DeviceContext dc) override {
        std::unique_ptr<CupsDeviceContext> context;
        {
            const std::lock_guard lock(mutex_);
            const auto found = devices_.find(static_cast<std::uintptr_t>(dc));
            if (found == devices_.end()) {
                throw invalid_handle("DeleteDC");
            }
            context = std::move(found->second);
            devices_.erase(found);
        }
        // An open document is withdrawn here, outside the lock.
        context.reset();
    }

  private:
    static WindowsError invalid_handle(const char* operation) {
        return WindowsError(ERROR_INVALID_HANDLE,
                            std::string(operation) + " failed: the handle is not open");
    }

    std::string queue_of(PrinterHandle printer, const char* operation) {
        const std::lock_guard lock(mutex_);
        const auto found = printers_.find(static_cast<std::uintptr_t>(printer));
        if (found == printers_.end()) {
            throw invalid_handle(operation);
        }
        return found->second;
    }

    // Each device context is used by the one thread that owns it, so it is
    // used outside the lock.
    CupsDeviceContext& device(DeviceContext dc, const char* operation) {
        const std::lock_guard lock(mutex_);
        const auto found = devices_.find(static_cast<std::uintptr_t>(dc));
        if (found == devices_.end()) {
            throw invalid_handle(operation);
        }
        return *found->second;
    }

    std::mutex mutex_;
    std::uintptr_t next_handle_ = 1;
    std::map<std::uintptr_t, std::string> printers_;
    std::map<std::uintptr_t, std::unique_ptr<CupsDeviceContext>> devices_;
};

} // namespace

WindowsPrinting& windows_modules() {
    static CupsPrinting printing;
    return printing;
}

} // namespace orvik::platform
