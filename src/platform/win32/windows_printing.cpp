// The Windows printing interface over the spooler (winspool.drv) and GDI
// (gdi32.dll). Both libraries are loaded from the system folder on first use,
// so a machine without them gets the "unavailable" message instead of a
// program that does not start. Handles are the Windows handle values
// themselves; everything the spooler returns is copied into our own types
// before its buffer goes away. Nothing changes after construction, so one
// instance serves every thread.
//
// The interface comes first: its constants carry names that the Windows
// headers define as macros.
#include "platform/windows_printing.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX // the C++ library may have defined it already
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

// The interface keeps the Windows names for its operations; the headers map
// them to the A or W functions. Only the W functions are called here.
#undef OpenPrinter
#undef GetPrinter
#undef EnumPrinters
#undef GetDefaultPrinter
#undef DeviceCapabilities
#undef DocumentProperties
#undef GetJob
#undef SetJob
#undef EnumJobs
#undef CreateDC
#undef StartDoc

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::platform {

namespace {

// --- Text -------------------------------------------------------------------
// Windows text is UTF-16; failures here are the interface's WindowsError.

struct LocalMemory {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The text up to its first NUL, or all `limit` characters when there is none.
std::wstring_view bounded(const wchar_t* text, std::size_t limit) {
    return {text, static_cast<std::size_t>(std::find(text, text + limit, L'\0') - text)};
}

std::optional<std::string> optional_text(const wchar_t* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return narrow(text);
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalMemory> owner(buffer);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && std::wstring_view(L" \t\r\n").find(text.back()) != text.npos) {
        text.remove_suffix(1);
    }
    return narrow(text);
}

// --- Errors -----------------------------------------------------------------

// "<operation> failed (<code>): <the system's text for the code>".
WindowsError windows_error(const char* operation, DWORD code) {
    std::string text = std::string(operation) + " failed (" + std::to_string(code) + ")";
    if (const std::string message = system_message(code); !message.empty()) {
        text += ": " + message;
    }
    return WindowsError(code, text);
}

// The thread's last error, or the general failure when Windows set none.
DWORD last_error() {
    const DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code;
}

[[noreturn]] void throw_last_error(const char* operation) {
    throw windows_error(operation, last_error());
}

// UTF-16 for a Windows call; text that is not UTF-8, or holds a NUL, fails
// the operation.
std::wstring widen(const std::string& utf8, const char* operation) {
    if (utf8.empty()) {
        return {};
    }
    if (utf8.find('\0') != std::string::npos) {
        throw windows_error(operation, ERROR_INVALID_PARAMETER);
    }
    const int length = static_cast<int>(utf8.size());
    const int size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (size <= 0) {
        throw_last_error(operation);
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
    return wide;
}

// Copies `text` into a fixed Windows character field, NUL-terminated and
// zero-filled, without splitting a surrogate pair.
template <std::size_t N> void copy_to_field(std::wstring_view text, WCHAR (&field)[N]) {
    std::size_t length = std::min(text.size(), N - 1);
    if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) {
        --length;
    }
    std::fill(std::begin(field), std::end(field), L'\0');
    std::copy_n(text.begin(), length, std::begin(field));
}

// --- Libraries --------------------------------------------------------------

class SystemLibrary {
  public:
    explicit SystemLibrary(const wchar_t* file_name)
        : module_(LoadLibraryExW(file_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (module_ == nullptr) {
            throw std::runtime_error(PRINTING_UNAVAILABLE_MESSAGE);
        }
    }
    ~SystemLibrary() { FreeLibrary(module_); }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    template <class Function> void load(Function& target, const char* name) const {
        const FARPROC address = GetProcAddress(module_, name);
        if (address == nullptr) {
            throw std::runtime_error(PRINTING_UNAVAILABLE_MESSAGE);
        }
        // FARPROC stands for every signature; going through void (*)() says so.
        target = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    }

  private:
    HMODULE module_;
};

struct SpoolerFunctions {
    explicit SpoolerFunctions(const SystemLibrary& winspool) {
        winspool.load(OpenPrinterW, "OpenPrinterW");
        winspool.load(ClosePrinter, "ClosePrinter");
        winspool.load(GetPrinterW, "GetPrinterW");
        winspool.load(EnumPrintersW, "EnumPrintersW");
        winspool.load(GetDefaultPrinterW, "GetDefaultPrinterW");
        winspool.load(DeviceCapabilitiesW, "DeviceCapabilitiesW");
        winspool.load(DocumentPropertiesW, "DocumentPropertiesW");
        winspool.load(GetJobW, "GetJobW");
        winspool.load(SetJobW, "SetJobW");
        winspool.load(EnumJobsW, "EnumJobsW");
    }

    decltype(&::OpenPrinterW) OpenPrinterW = nullptr;
    decltype(&::ClosePrinter) ClosePrinter = nullptr;
    decltype(&::GetPrinterW) GetPrinterW = nullptr;
    decltype(&::EnumPrintersW) EnumPrintersW = nullptr;
    decltype(&::GetDefaultPrinterW) GetDefaultPrinterW = nullptr;
    decltype(&::DeviceCapabilitiesW) DeviceCapabilitiesW = nullptr;
    decltype(&::DocumentPropertiesW) DocumentPropertiesW = nullptr;
    decltype(&::GetJobW) GetJobW = nullptr;
    decltype(&::SetJobW) SetJobW = nullptr;
    decltype(&::EnumJobsW) EnumJobsW = nullptr;
};

struct GdiFunctions {
    explicit GdiFunctions(const SystemLibrary& gdi) {
        gdi.load(CreateDCW, "CreateDCW");
        gdi.load(StartDocW, "StartDocW");
        gdi.load(StartPage, "StartPage");
        gdi.load(EndPage, "EndPage");
        gdi.load(EndDoc, "EndDoc");
        gdi.load(AbortDoc, "AbortDoc");
        gdi.load(GetDeviceCaps, "GetDeviceCaps");
        gdi.load(StretchDIBits, "StretchDIBits");
        gdi.load(DeleteDC, "DeleteDC");
    }

    decltype(&::CreateDCW) CreateDCW = nullptr;
    decltype(&::StartDocW) StartDocW = nullptr;
    decltype(&::StartPage) StartPage = nullptr;
    decltype(&::EndPage) EndPage = nullptr;
    decltype(&::EndDoc) EndDoc = nullptr;
    decltype(&::AbortDoc) AbortDoc = nullptr;
    decltype(&::GetDeviceCaps) GetDeviceCaps = nullptr;
    decltype(&::StretchDIBits) StretchDIBits = nullptr;
    decltype(&::DeleteDC) DeleteDC = nullptr;
};

// --- Spooler buffers --------------------------------------------------------

// Runs a spooler query that reports the buffer size it needs: first without a
// buffer, then with the size asked for, again while the answer keeps growing
// (a job or printer added between two calls). The vector's storage comes from
// operator new and so is aligned for the records the spooler writes into it.
template <class Query> std::vector<BYTE> query_spooler(const char* operation, Query query) {
    constexpr int ATTEMPTS = 5;
    std::vector<BYTE> buffer;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        DWORD needed = 0;
        SetLastError(ERROR_SUCCESS);
        if (query(buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                  &needed)) {
            return buffer;
        }
        const DWORD code = last_error();
        if (code != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) {
            throw windows_error(operation, code);
        }
        buffer.assign(needed, 0);
    }
    throw windows_error(operation, ERROR_INSUFFICIENT_BUFFER);
}

template <class Record>
const Record& first_record(const std::vector<BYTE>& buffer, const char* operation) {
    if (buffer.size() < sizeof(Record)) {
        throw windows_error(operation, ERROR_GEN_FAILURE);
    }
    return *reinterpret_cast<const Record*>(buffer.data());
}

template <class Record>
const Record* records(const std::vector<BYTE>& buffer, DWORD count, const char* operation) {
    if (buffer.size() < static_cast<std::size_t>(count) * sizeof(Record)) {
        throw windows_error(operation, ERROR_GEN_FAILURE);
    }
    return reinterpret_cast<const Record*>(buffer.data());
}

JOB_INFO_1 job_of(const JOB_INFO_1W& job) {
    JOB_INFO_1 copy;
    copy.JobId = job.JobId;
    copy.pPrinterName = optional_text(job.pPrinterName);
    copy.pDocument = optional_text(job.pDocument);
    copy.pStatus = optional_text(job.pStatus);
    copy.Status = job.Status;
    return copy;
}

// --- DEVMODE ----------------------------------------------------------------
// A DEVMODE is dmSize bytes of public fields followed by dmDriverExtra bytes
// of the driver's own. Older drivers use a shorter public part; fields past
// dmSize read as zero and are not written.

// Up to and including dmFields: what every DEVMODE must have.
constexpr std::size_t DEVMODE_HEADER_BYTES = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);

WORD word_at(const BYTE* bytes, std::size_t offset) {
    WORD value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

// The DEVMODE's whole length, or 0 when `available` bytes hold no valid one.
std::size_t devmode_length(const BYTE* bytes, std::size_t available) {
    if (available < DEVMODE_HEADER_BYTES) {
        return 0;
    }
    const std::size_t public_bytes = word_at(bytes, offsetof(DEVMODEW, dmSize));
    const std::size_t length = public_bytes + word_at(bytes, offsetof(DEVMODEW, dmDriverExtra));
    if (public_bytes < DEVMODE_HEADER_BYTES || length > available) {
        return 0;
    }
    return length;
}

DEVMODEW public_part(const std::vector<BYTE>& bytes) {
    DEVMODEW fields{};
    const std::size_t public_bytes = word_at(bytes.data(), offsetof(DEVMODEW, dmSize));
    std::memcpy(&fields, bytes.data(), std::min(public_bytes, sizeof(DEVMODEW)));
    return fields;
}

void store_public_part(const DEVMODEW& fields, std::vector<BYTE>& bytes) {
    std::memcpy(bytes.data(), &fields, std::min<std::size_t>(fields.dmSize, sizeof(DEVMODEW)));
}

// Our DEVMODE from `length` valid bytes.
DEVMODE devmode_of(const BYTE* bytes, std::size_t length) {
    DEVMODE devmode;
    devmode.driver.assign(bytes, bytes + length);
    const DEVMODEW fields = public_part(devmode.driver);
    devmode.dmFields = fields.dmFields;
    devmode.dmOrientation = fields.dmOrientation;
    devmode.dmPaperSize = fields.dmPaperSize;
    devmode.dmPaperLength = fields.dmPaperLength;
    devmode.dmPaperWidth = fields.dmPaperWidth;
    devmode.dmScale = fields.dmScale;
    devmode.dmCopies = fields.dmCopies;
    devmode.dmColor = fields.dmColor;
    devmode.dmDuplex = fields.dmDuplex;
    devmode.dmFormName = narrow(bounded(fields.dmFormName, CCHFORMNAME));
    return devmode;
}

std::optional<DEVMODE> devmode_of(const DEVMODEW* windows_devmode) {
    if (windows_devmode == nullptr) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(windows_devmode);
    // The spooler's own DEVMODE: its header says how long it is.
    const std::size_t length = devmode_length(bytes, std::size_t{windows_devmode->dmSize} +
                                                         windows_devmode->dmDriverExtra);
    if (length == 0) {
        return std::nullopt;
    }
    return devmode_of(bytes, length);
}

// A DEVMODE with the public part only, for callers that never had one.
std::vector<BYTE> minimal_devmode(std::wstring_view device) {
    DEVMODEW fields{};
    copy_to_field(device, fields.dmDeviceName);
    fields.dmSpecVersion = DM_SPECVERSION;
    fields.dmSize = sizeof(DEVMODEW);
    std::vector<BYTE> bytes(sizeof(DEVMODEW));
    std::memcpy(bytes.data(), &fields, sizeof(fields));
    return bytes;
}

// The bytes to hand to Windows: the driver's copy (or a minimal DEVMODE) with
// the named fields written in. At least sizeof(DEVMODEW) long, zero-padded,
// so a driver that reads a whole DEVMODEW stays inside the buffer.
std::vector<BYTE> windows_devmode(const DEVMODE& devmode, std::wstring_view device,
                                  const char* operation) {
    std::vector<BYTE> bytes;
    if (devmode.driver.empty()) {
        bytes = minimal_devmode(device);
    } else {
        const std::size_t length = devmode_length(devmode.driver.data(), devmode.driver.size());
        if (length == 0) {
            throw windows_error(operation, ERROR_INVALID_PARAMETER);
        }
        bytes.assign(devmode.driver.data(), devmode.driver.data() + length);
    }
    bytes.resize(std::max(bytes.size(), sizeof(DEVMODEW)), 0);

    DEVMODEW fields = public_part(bytes);
    fields.dmFields = devmode.dmFields;
    fields.dmOrientation = devmode.dmOrientation;
    fields.dmPaperSize = devmode.dmPaperSize;
    fields.dmPaperLength = devmode.dmPaperLength;
    fields.dmPaperWidth = devmode.dmPaperWidth;
    fields.dmScale = devmode.dmScale;
    fields.dmCopies = devmode.dmCopies;
    fields.dmColor = devmode.dmColor;
    fields.dmDuplex = devmode.dmDuplex;
    // Rewritten only when changed, so the driver's exact characters survive.
    if (narrow(bounded(fields.dmFormName, CCHFORMNAME)) != devmode.dmFormName) {
        copy_to_field(widen(devmode.dmFormName, operation), fields.dmFormName);
    }
    store_public_part(fields, bytes);
    return bytes;
}

DEVMODEW* as_devmode(std::vector<BYTE>& bytes) {
    return reinterpret_cast<DEVMODEW*>(bytes.data());
}

const DEVMODEW* as_devmode(const std::vector<BYTE>& bytes) {
    return reinterpret_cast<const DEVMODEW*>(bytes.data());
}

// --- Bitmaps ----------------------------------------------------------------

// Pixels are converted a band of rows at a time: a few megabytes whatever the
// page size, never a second copy of the whole page.
constexpr std::size_t BAND_BYTES = std::size_t{4} << 20;

// BITMAPINFO with room for the 256 greys of an 8-bit DIB; 24-bit DIBs have no
// colour table and ignore it.
struct DibHeader {
    BITMAPINFOHEADER header;
    std::array<RGBQUAD, 256> colors;
};

// One band of rows as a top-down BI_RGB DIB: 24-bit BGR, or 8-bit grey
// indices; every row padded to a multiple of 4 bytes.
class DibBand {
  public:
    explicit DibBand(const BitmapView& bitmap)
        : bitmap_(bitmap), grey_(bitmap.channels == 1),
          row_bytes_((static_cast<std::size_t>(bitmap.width) * (grey_ ? 1 : 3) + 3) &
                     ~std::size_t{3}),
          band_rows_(static_cast<int>(std::clamp<std::size_t>(
              BAND_BYTES / row_bytes_, 1, static_cast<std::size_t>(bitmap.height)))),
          pixels_(row_bytes_ * static_cast<std::size_t>(band_rows_), 0) {
        dib_.header.biSize = sizeof(BITMAPINFOHEADER);
        dib_.header.biWidth = bitmap.width;
        dib_.header.biPlanes = 1;
        dib_.header.biBitCount = grey_ ? 8 : 24;
        dib_.header.biCompression = BI_RGB;
        dib_.header.biClrUsed = grey_ ? 256 : 0;
        for (std::size_t level = 0; level < dib_.colors.size(); ++level) {
            const auto value = static_cast<BYTE>(level);
            dib_.colors[level] = RGBQUAD{value, value, value, 0};
        }
    }

    int rows_per_band() const noexcept { return band_rows_; }

    // Converts `rows` rows from `first` on; the padding bytes stay zero.
    void fill(int first, int rows) {
        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* source =
                bitmap_.samples + static_cast<std::size_t>(first + row) * bitmap_.stride;
            BYTE* target = pixels_.data() + static_cast<std::size_t>(row) * row_bytes_;
            const auto width = static_cast<std::size_t>(bitmap_.width);
            if (grey_) {
                std::memcpy(target, source, width);
                continue;
            }
            for (std::size_t x = 0; x < width; ++x) {
                target[3 * x] = source[3 * x + 2];
                target[3 * x + 1] = source[3 * x + 1];
                target[3 * x + 2] = source[3 * x];
            }
        }
        dib_.header.biHeight = -rows; // negative: top-down
        dib_.header.biSizeImage = static_cast<DWORD>(row_bytes_ * static_cast<std::size_t>(rows));
    }

    const void* pixels() const noexcept { return pixels_.data(); }
    const BITMAPINFO* info() const noexcept { return reinterpret_cast<const BITMAPINFO*>(&dib_); }

  private:
    const BitmapView& bitmap_;
    bool grey_;
    std::size_t row_bytes_;
    int band_rows_;
    std::vector<BYTE> pixels_;
    DibHeader dib_{};
};

bool drawable(const BitmapView& bitmap, int width, int height) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || width <= 0 || height <= 0 ||
        bitmap.samples == nullptr || (bitmap.channels != 1 && bitmap.channels != 3)) {
        return false;
    }
    const auto row =
        static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.channels);
    // A padded 24-bit row must still fit biSizeImage.
    return bitmap.stride >= row && row <= std::numeric_limits<DWORD>::max() / 2;
}

// --- The interface ----------------------------------------------------------

HANDLE handle_of(PrinterHandle printer) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(printer));
}

HDC handle_of(DeviceContext dc) {
    return reinterpret_cast<HDC>(static_cast<std::uintptr_t>(dc));
}

class WinspoolPrinting final : public WindowsPrinting {
  public:
    WinspoolPrinting() : spooler_(winspool_library_), gdi_(gdi_library_) {}

    std::string GetDefaultPrinter() override {
        constexpr int ATTEMPTS = 5;
        std::wstring name;
        for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
            // In: the buffer's size; out: the characters needed or written, NUL included.
            DWORD size = static_cast<DWORD>(name.size());
            SetLastError(ERROR_SUCCESS);
            if (spooler_.GetDefaultPrinterW(name.empty() ? nullptr : name.data(), &size)) {
                return narrow(bounded(name.data(), name.size()));
            }
            const DWORD code = last_error();
            if (code != ERROR_INSUFFICIENT_BUFFER || size <= name.size()) {
                throw windows_error("GetDefaultPrinter", code);
            }
            name.assign(size, L'\0');
        }
        throw windows_error("GetDefaultPrinter", ERROR_INSUFFICIENT_BUFFER);
    }

    std::vector<PRINTER_INFO_1> EnumPrinters(std::uint32_t flags) override {
        DWORD count = 0;
        const auto buffer =
            query_spooler("EnumPrinters", [&](BYTE* data, DWORD size, DWORD* needed) {
                return spooler_.EnumPrintersW(flags, nullptr, 1, data, size, needed, &count);
            });
        const auto* entries = records<PRINTER_INFO_1W>(buffer, count, "EnumPrinters");
        std::vector<PRINTER_INFO_1> printers;
        printers.reserve(count);
        for (DWORD i = 0; i < count; ++i) {
            PRINTER_INFO_1 printer;
            printer.pName = optional_text(entries[i].pName).value_or("");
            printer.pDescription = optional_text(entries[i].pDescription).value_or("");
            printer.pComment = optional_text(entries[i].pComment).value_or("");
            printers.push_back(std::move(printer));
        }
        return printers;
    }

    PrinterHandle OpenPrinter(const std::string& printer_name) override {
        // An empty name would open the print server rather than a printer.
        if (printer_name.empty()) {
            throw windows_error("OpenPrinter", ERROR_INVALID_PRINTER_NAME);
        }
        std::wstring name = widen(printer_name, "OpenPrinter");
        HANDLE printer = nullptr;
        SetLastError(ERROR_SUCCESS);
        if (!spooler_.OpenPrinterW(name.data(), &printer, nullptr) || printer == nullptr) {
            throw_last_error("OpenPrinter");
        }
        return PrinterHandle{reinterpret_cast<std::uintptr_t>(printer)};
    }

    PRINTER_INFO_2 GetPrinter(PrinterHandle printer) override {
        const HANDLE handle = handle_of(printer);
        const auto buffer = query_spooler("GetPrinter", [&](BYTE* data, DWORD size, DWORD* needed) {
            return spooler_.GetPrinterW(handle, 2, data, size, needed);
        });
        const auto& windows_info = first_record<PRINTER_INFO_2W>(buffer, "GetPrinter");
        PRINTER_INFO_2 info;
        info.pPrinterName = optional_text(windows_info.pPrinterName);
        info.pPortName = optional_text(windows_info.pPortName);
        info.pDriverName = optional_text(windows_info.pDriverName);
        info.pDevMode = devmode_of(windows_info.pDevMode);
        info.Status = windows_info.Status;
        info.cJobs = windows_info.cJobs;
        return info;
    }

    void ClosePrinter(PrinterHandle printer) override {
        SetLastError(ERROR_SUCCESS);
        if (!spooler_.ClosePrinter(handle_of(printer))) {
            throw_last_error("ClosePrinter");
        }
    }

    int DeviceCapabilities(const std::string& device, const std::string& port,
                           std::uint16_t capability,
                           std::vector<std::string>* paper_names) override {
        const bool names_wanted = capability == DC_PAPERNAMES && paper_names != nullptr;
        if (names_wanted) {
            paper_names->clear();
        }
        std::wstring device_name;
        std::wstring port_name;
        try {
            device_name = widen(device, "DeviceCapabilities");
            port_name = widen(port, "DeviceCapabilities");
        } catch (const WindowsError&) {
            return -1;
        }
        const wchar_t* port_text = port_name.empty() ? nullptr : port_name.c_str();
        const int count = spooler_.DeviceCapabilitiesW(device_name.c_str(), port_text, capability,
                                                       nullptr, nullptr);
        if (!names_wanted || count <= 0) {
            return count;
        }
        // Each name fills its 64 characters; a name of exactly 64 has no NUL.
        std::vector<wchar_t> names(static_cast<std::size_t>(count) * PAPER_NAME_CHARACTERS, L'\0');
        const int stored = spooler_.DeviceCapabilitiesW(device_name.c_str(), port_text, capability,
                                                        names.data(), nullptr);
        if (stored < 0) {
            return stored;
        }
        const int kept = std::min(stored, count);
        for (int i = 0; i < kept; ++i) {
            const wchar_t* name =
                names.data() + static_cast<std::size_t>(i) * PAPER_NAME_CHARACTERS;
            paper_names->push_back(narrow(bounded(name, PAPER_NAME_CHARACTERS)));
        }
        return kept;
    }

    int DevicePaperCodes(const std::string& device, const std::string& port,
                         std::vector<std::int16_t>& paper_codes) override {
        paper_codes.clear();
        std::wstring device_name;
        std::wstring port_name;
        try {
            device_name = widen(device, "DeviceCapabilities");
            port_name = widen(port, "DeviceCapabilities");
        } catch (const WindowsError&) {
            return -1;
        }
        const wchar_t* port_text = port_name.empty() ? nullptr : port_name.c_str();
        const int count = spooler_.DeviceCapabilitiesW(device_name.c_str(), port_text, DC_PAPERS,
                                                       nullptr, nullptr);
        if (count <= 0) {
            return count;
        }
        std::vector<WORD> codes(static_cast<std::size_t>(count), 0);
        const int stored =
            spooler_.DeviceCapabilitiesW(device_name.c_str(), port_text, DC_PAPERS,
                                         reinterpret_cast<LPWSTR>(codes.data()), nullptr);
        if (stored < 0) {
            return stored;
        }
        const int kept = std::min(stored, count);
        for (int i = 0; i < kept; ++i) {
            paper_codes.push_back(static_cast<std::int16_t>(codes[static_cast<std::size_t>(i)]));
        }
        return kept;
    }

    int DocumentProperties(PrinterHandle printer, const std::string& device_name, DEVMODE& devmode,
                           std::uint32_t mode) override {
        constexpr int FAILED_RESULT = -1;
        try {
            const HANDLE handle = handle_of(printer);
            std::wstring device = widen(device_name, "DocumentProperties");
            // Mode 0 asks for the size of the driver's complete DEVMODE.
            const LONG size =
                spooler_.DocumentPropertiesW(nullptr, handle, device.data(), nullptr, nullptr, 0);
            if (size < static_cast<LONG>(DEVMODE_HEADER_BYTES)) {
                return size < 0 ? static_cast<int>(size) : FAILED_RESULT;
            }
            std::vector<BYTE> input = windows_devmode(devmode, device, "DocumentProperties");
            std::vector<BYTE> output(std::max(static_cast<std::size_t>(size), sizeof(DEVMODEW)), 0);
            const bool writes_back = (mode & DM_OUT_BUFFER) != 0;
            const LONG result = spooler_.DocumentPropertiesW(
                nullptr, handle, device.data(), writes_back ? as_devmode(output) : nullptr,
                (mode & DM_IN_BUFFER) != 0 ? as_devmode(input) : nullptr, mode);
            if (result == IDOK && writes_back) {
                const std::size_t length = devmode_length(output.data(), output.size());
                if (length == 0) {
                    return FAILED_RESULT;
                }
                devmode = devmode_of(output.data(), length);
            }
            return static_cast<int>(result);
        } catch (const WindowsError&) {
            return FAILED_RESULT;
        }
    }

    JOB_INFO_1 GetJob(PrinterHandle printer, std::uint32_t job_id) override {
        const HANDLE handle = handle_of(printer);
        const auto buffer = query_spooler("GetJob", [&](BYTE* data, DWORD size, DWORD* needed) {
            return spooler_.GetJobW(handle, job_id, 1, data, size, needed);
        });
        return job_of(first_record<JOB_INFO_1W>(buffer, "GetJob"));
    }

    bool SetJob(PrinterHandle printer, std::uint32_t job_id, std::uint32_t command) override {
        return spooler_.SetJobW(handle_of(printer), job_id, 0, nullptr, command) != FALSE;
    }

    std::vector<JOB_INFO_1> EnumJobs(PrinterHandle printer) override {
        const HANDLE handle = handle_of(printer);
        constexpr DWORD EVERY_JOB = std::numeric_limits<DWORD>::max();
        DWORD count = 0;
        const auto buffer = query_spooler("EnumJobs", [&](BYTE* data, DWORD size, DWORD* needed) {
            return spooler_.EnumJobsW(handle, 0, EVERY_JOB, 1, data, size, needed, &count);
        });
        const auto* entries = records<JOB_INFO_1W>(buffer, count, "EnumJobs");
        std::vector<JOB_INFO_1> jobs;
        jobs.reserve(count);
        for (DWORD i = 0; i < count; ++i) {
            jobs.push_back(job_of(entries[i]));
        }
        return jobs;
    }

    DeviceContext CreateDC(const std::string& driver, const std::string& device,
                           const DEVMODE& devmode) override {
        const std::wstring driver_name = widen(driver, "CreateDC");
        const std::wstring device_name = widen(device, "CreateDC");
        const std::vector<BYTE> bytes = windows_devmode(devmode, device_name, "CreateDC");
        SetLastError(ERROR_SUCCESS);
        const HDC dc =
            gdi_.CreateDCW(driver_name.c_str(), device_name.c_str(), nullptr, as_devmode(bytes));
        if (dc == nullptr) {
            throw_last_error("CreateDC");
        }
        return DeviceContext{reinterpret_cast<std::uintptr_t>(dc)};
    }

    int StartDoc(DeviceContext dc, const std::string& document_name) override {
        const std::wstring name = widen(document_name, "StartDoc");
        DOCINFOW document{};
        document.cbSize = sizeof(document);
        document.lpszDocName = name.c_str();
        SetLastError(ERROR_SUCCESS);
        const int job_id = gdi_.StartDocW(handle_of(dc), &document);
        if (job_id <= 0) {
            throw_last_error("StartDoc");
        }
        return job_id;
    }

    void StartPage(DeviceContext dc) override { check_positive(gdi_.StartPage, dc, "StartPage"); }
    void EndPage(DeviceContext dc) override { check_positive(gdi_.EndPage, dc, "EndPage"); }
    void EndDoc(DeviceContext dc) override { check_positive(gdi_.EndDoc, dc, "EndDoc"); }
    void AbortDoc(DeviceContext dc) override { check_positive(gdi_.AbortDoc, dc, "AbortDoc"); }

    int GetDeviceCaps(DeviceContext dc, int index) override {
        return gdi_.GetDeviceCaps(handle_of(dc), index);
    }

    void StretchDIBits(DeviceContext dc, int x, int y, int width, int height,
                       const BitmapView& bitmap) override {
        if (!drawable(bitmap, width, height)) {
            throw windows_error("StretchDIBits", ERROR_INVALID_PARAMETER);
        }
        const HDC handle = handle_of(dc);
        // Where bitmap row `row` lands; the same mapping for every band leaves
        // no gap between them, also when the rectangle is not the bitmap's size.
        const auto destination_row = [&](int row) {
            return y + static_cast<int>(static_cast<long long>(row) * height / bitmap.height);
        };
        DibBand band(bitmap);
        for (int first = 0; first < bitmap.height; first += band.rows_per_band()) {
            const int rows = std::min(band.rows_per_band(), bitmap.height - first);
            const int top = destination_row(first);
            const int bottom = destination_row(first + rows);
            if (bottom == top) {
                continue;
            }
            band.fill(first, rows);
            SetLastError(ERROR_SUCCESS);
            const int drawn =
                gdi_.StretchDIBits(handle, x, top, width, bottom - top, 0, 0, bitmap.width, rows,
                                   band.pixels(), band.info(), DIB_RGB_COLORS, SRCCOPY);
            if (drawn == 0 || drawn == static_cast<int>(GDI_ERROR)) {
                throw_last_error("StretchDIBits");
            }
        }
    }

    void DeleteDC(DeviceContext dc) override {
        SetLastError(ERROR_SUCCESS);
        if (!gdi_.DeleteDC(handle_of(dc))) {
            throw_last_error("DeleteDC");
        }
    }

  private:
    template <class Function>
    static void check_positive(Function function, DeviceContext dc, const char* operation) {
        SetLastError(ERROR_SUCCESS);
        if (function(handle_of(dc)) <= 0) {
            throw_last_error(operation);
        }
    }

    // The libraries outlive the function pointers taken from them.
    SystemLibrary winspool_library_{L"winspool.drv"};
    SystemLibrary gdi_library_{L"gdi32.dll"};
    const SpoolerFunctions spooler_;
    const GdiFunctions gdi_;
};

} // namespace

WindowsPrinting& windows_modules() {
    // A failed first attempt (no spooler library) is tried again on the next call.
    static WinspoolPrinting printing;
    return printing;
}

} // namespace orvik::platform
