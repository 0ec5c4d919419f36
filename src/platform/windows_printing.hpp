// The Windows printing interface: the spooler and GDI operations that printer
// discovery, spool monitoring and silent spooling are written against. Each
// operation keeps its Windows name, and the structures, constants and error
// codes below carry their Windows names and values; they are our own
// definitions, so no system header is needed to use them.
//
// Implementations: win32/windows_printing.cpp (winspool + GDI) and
// linux/cups_printing.cpp (libcups: IPP requests and PWG raster). Tests use
// doubles under tests/doubles.
//
// Conventions shared by every implementation:
// - Text is UTF-8.
// - Handles are opaque numbers handed out by the implementation; using a
//   handle after it was closed, or one it never handed out, is an error.
// - An operation that fails throws WindowsError with the Windows error code
//   (or the closest one) and a text for the user's job record, unless its
//   description below gives another failure value (DeviceCapabilities: -1,
//   SetJob: false, DocumentProperties: a result other than IDOK).
// - Every object must be safe to use from several threads at once, each
//   thread with its own handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::platform {

// --- Windows error codes --------------------------------------------------
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_NOT_FOUND = 1168;
// Other failures without a closer code.
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_INVALID_PRINTER_NAME = 1801;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;

// --- EnumPrinters ---------------------------------------------------------
inline constexpr std::uint32_t PRINTER_ENUM_LOCAL = 0x2;
inline constexpr std::uint32_t PRINTER_ENUM_CONNECTIONS = 0x4;

// --- PRINTER_INFO_2 Status ------------------------------------------------
inline constexpr std::uint32_t PRINTER_STATUS_PAUSED = 0x1;
inline constexpr std::uint32_t PRINTER_STATUS_ERROR = 0x2;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_JAM = 0x8;
inline constexpr std::uint32_t PRINTER_STATUS_PAPER_OUT = 0x10;
inline constexpr std::uint32_t PRINTER_STATUS_OFFLINE = 0x80;
inline constexpr std::uint32_t PRINTER_STATUS_PRINTING = 0x400;

// --- DeviceCapabilities ---------------------------------------------------
inline constexpr std::uint16_t DC_PAPERS = 2;
inline constexpr std::uint16_t DC_DUPLEX = 7;
inline constexpr std::uint16_t DC_PAPERNAMES = 16;
inline constexpr std::uint16_t DC_COLORDEVICE = 32;
// Each paper name of DC_PAPERNAMES occupies this many characters.
inline constexpr std::size_t PAPER_NAME_CHARACTERS = 64;

// --- DocumentProperties ---------------------------------------------------
inline constexpr std::uint32_t DM_OUT_BUFFER = 2;
inline constexpr std::uint32_t DM_IN_BUFFER = 8;
inline constexpr int IDOK = 1;

// --- DEVMODE dmFields and values ------------------------------------------
inline constexpr std::uint32_t DM_ORIENTATION = 0x1;
inline constexpr std::uint32_t DM_PAPERSIZE = 0x2;
inline constexpr std::uint32_t DM_PAPERLENGTH = 0x4;
inline constexpr std::uint32_t DM_PAPERWIDTH = 0x8;
inline constexpr std::uint32_t DM_SCALE = 0x10;
inline constexpr std::uint32_t DM_COPIES = 0x100;
inline constexpr std::uint32_t DM_COLOR = 0x800;
inline constexpr std::uint32_t DM_DUPLEX = 0x1000;
inline constexpr std::uint32_t DM_FORMNAME = 0x10000;

inline constexpr std::int16_t DMORIENT_PORTRAIT = 1;
inline constexpr std::int16_t DMORIENT_LANDSCAPE = 2;
inline constexpr std::int16_t DMPAPER_LETTER = 1;
inline constexpr std::int16_t DMPAPER_A3 = 8;
inline constexpr std::int16_t DMPAPER_A4 = 9;
inline constexpr std::int16_t DMPAPER_A5 = 11;
inline constexpr std::int16_t DMPAPER_A6 = 70;
inline constexpr std::int16_t DMDUP_SIMPLEX = 1;
inline constexpr std::int16_t DMDUP_VERTICAL = 2;
inline constexpr std::int16_t DMDUP_HORIZONTAL = 3;
inline constexpr std::int16_t DMCOLOR_MONOCHROME = 1;
inline constexpr std::int16_t DMCOLOR_COLOR = 2;

// --- GetDeviceCaps --------------------------------------------------------
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;

// --- SetJob / JOB_INFO_1 Status -------------------------------------------
inline constexpr std::uint32_t JOB_CONTROL_CANCEL = 3;

inline constexpr std::uint32_t JOB_STATUS_PAUSED = 0x1;
inline constexpr std::uint32_t JOB_STATUS_ERROR = 0x2;
inline constexpr std::uint32_t JOB_STATUS_OFFLINE = 0x20;
inline constexpr std::uint32_t JOB_STATUS_PAPEROUT = 0x40;
inline constexpr std::uint32_t JOB_STATUS_PRINTED = 0x80;
inline constexpr std::uint32_t JOB_STATUS_BLOCKED_DEVQ = 0x200;
inline constexpr std::uint32_t JOB_STATUS_USER_INTERVENTION = 0x400;
inline constexpr std::uint32_t JOB_STATUS_COMPLETE = 0x1000;

// --- Structures -------------------------------------------------------------

// The fields of a printer's DEVMODE that printing reads and writes. `driver`
// carries the implementation's own copy of the complete structure (the
// public part and the driver's private part) and is opaque to callers: an
// implementation writes the named fields into it before use and reads them
// back afterwards, so every other field the driver keeps survives.
struct DEVMODE {
    std::uint32_t dmFields = 0;
    std::int16_t dmOrientation = 0;
    std::int16_t dmPaperSize = 0;
    std::int16_t dmPaperLength = 0;
    std::int16_t dmPaperWidth = 0;
    std::int16_t dmScale = 0;
    std::int16_t dmCopies = 0;
    std::int16_t dmColor = 0;
    std::int16_t dmDuplex = 0;
    std::string dmFormName;
    std::vector<std::uint8_t> driver;
};

struct PRINTER_INFO_1 {
    std::string pName;
    std::string pDescription;
    std::string pComment;
};

// Members Windows may leave null are optional.
struct PRINTER_INFO_2 {
    std::optional<std::string> pPrinterName;
    std::optional<std::string> pPortName;
    std::optional<std::string> pDriverName;
    std::optional<DEVMODE> pDevMode;
    std::optional<std::uint32_t> Status;
    std::optional<std::uint32_t> cJobs;
};

struct JOB_INFO_1 {
    std::uint32_t JobId = 0;
    std::optional<std::string> pPrinterName;
    std::optional<std::string> pDocument;
    std::optional<std::string> pStatus;
    std::optional<std::uint32_t> Status;
};

// Pixels handed to StretchDIBits: rows top to bottom, `stride` bytes apart;
// 3 channels are R, G, B; 1 channel is grey (drawn as R = G = B). Borrowed:
// valid for the duration of the call only.
struct BitmapView {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::size_t stride = 0;
    const std::uint8_t* samples = nullptr;
};

enum class PrinterHandle : std::uintptr_t {};
enum class DeviceContext : std::uintptr_t {};

// A failed Windows operation: its error code and a text naming the operation.
class WindowsError : public std::runtime_error {
  public:
    WindowsError(std::uint32_t code, const std::string& text)
        : std::runtime_error(text), code_(code) {}
    std::uint32_t code() const noexcept { return code_; }

  private:
    std::uint32_t code_;
};

class WindowsPrinting {
  public:
    virtual ~WindowsPrinting() = default;

    // The current user's default printer; throws when there is none.
    virtual std::string GetDefaultPrinter() = 0;
    // Level 1, no server name: one entry per printer, in the spooler's order.
    virtual std::vector<PRINTER_INFO_1> EnumPrinters(std::uint32_t flags) = 0;
    // No PRINTER_DEFAULTS: a handle that allows GetJob/SetJob on own jobs.
    virtual PrinterHandle OpenPrinter(const std::string& printer_name) = 0;
    // Level 2.
    virtual PRINTER_INFO_2 GetPrinter(PrinterHandle printer) = 0;
    virtual void ClosePrinter(PrinterHandle printer) = 0;

    // `capability` is DC_COLORDEVICE, DC_DUPLEX or DC_PAPERNAMES, always with
    // the driver's defaults (no DEVMODE). Returns the Windows result (for
    // DC_PAPERNAMES the number of names, which are stored in `paper_names`
    // when it is given); -1 on failure.
    virtual int DeviceCapabilities(const std::string& device, const std::string& port,
                                   std::uint16_t capability,
                                   std::vector<std::string>* paper_names) = 0;
    // DeviceCapabilities with DC_PAPERS, the driver's defaults: the Windows
    // paper code (DMPAPER_*) of each paper, in the order of DC_PAPERNAMES,
    // stored in `paper_codes`. Returns their number; -1 on failure, or when
    // the driver gives no codes (the default here).
    virtual int DevicePaperCodes(const std::string& /*device*/, const std::string& /*port*/,
                                 std::vector<std::int16_t>& paper_codes) {
        paper_codes.clear();
        return -1;
    }
    // No window; output and input are `devmode`, whose named fields the
    // driver's merge writes back. Returns IDOK on success.
    virtual int DocumentProperties(PrinterHandle printer, const std::string& device_name,
                                   DEVMODE& devmode, std::uint32_t mode) = 0;

    // Level 1. A failure throws WindowsError carrying the Windows error code
    // (87 or 1168 when the job is not in the queue).
    virtual JOB_INFO_1 GetJob(PrinterHandle printer, std::uint32_t job_id) = 0;
    // Level 0, no job information. False when the spooler refused.
    virtual bool SetJob(PrinterHandle printer, std::uint32_t job_id, std::uint32_t command) = 0;
    // Level 1: every unfinished job of the printer's queue.
    virtual std::vector<JOB_INFO_1> EnumJobs(PrinterHandle printer) = 0;

    // A printer device context with `devmode`; `driver` is "WINSPOOL".
    virtual DeviceContext CreateDC(const std::string& driver, const std::string& device,
                                   const DEVMODE& devmode) = 0;
    // The spooler job number (positive), or 0 when the spooler gave none;
    // a refusal throws.
    virtual int StartDoc(DeviceContext dc, const std::string& document_name) = 0;
    virtual void StartPage(DeviceContext dc) = 0;
    virtual void EndPage(DeviceContext dc) = 0;
    virtual void EndDoc(DeviceContext dc) = 0;
    virtual void AbortDoc(DeviceContext dc) = 0;
    // HORZRES, VERTRES or LOGPIXELSX.
    virtual int GetDeviceCaps(DeviceContext dc, int index) = 0;
    // Draws the whole bitmap into the rectangle of the same size at (x, y)
    // (DIB_RGB_COLORS, SRCCOPY) on the current page.
    virtual void StretchDIBits(DeviceContext dc, int x, int y, int width, int height,
                               const BitmapView& bitmap) = 0;
    virtual void DeleteDC(DeviceContext dc) = 0;
};

// Obtains the printing interface; throws std::runtime_error with the user's
// message when this machine does not offer it.
using WindowsModules = std::function<WindowsPrinting&()>;

// The platform's own implementation (one per process, made on first use).
WindowsPrinting& windows_modules();

// The message of a missing printing interface.
inline constexpr const char* PRINTING_UNAVAILABLE_MESSAGE =
    "مكوّن الطباعة الخاص بويندوز غير متاح على هذا الجهاز";

} // namespace orvik::platform
