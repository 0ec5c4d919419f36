// The Windows printing interface over the spooler (winspool.drv) and GDI
// (gdi32.dll). Both libraries are loaded from the system folder on first use
// (printing/libraries.hpp). Handles are the Windows handle values
// themselves; everything the spooler returns is copied into our own types
// before its buffer goes away (printing/spooler_buffers.hpp,
// printing/devmode.hpp); pages reach GDI as DIB bands (printing/dib_band.hpp).
// Nothing changes after construction, so one instance serves every thread.
#include "platform/windows_printing.hpp"

#include "platform/win32/printing/devmode.hpp"
#include "platform/win32/printing/dib_band.hpp"
#include "platform/win32/printing/libraries.hpp"
#include "platform/win32/printing/spooler_buffers.hpp"
#include "platform/win32/printing/text.hpp"
#include "platform/win32/printing/windows_headers.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::platform {

namespace {

using namespace win32::printing;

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
        if (!names_wanted) {
            std::vector<BYTE> none;
            return capability_entries(device, port, capability, 0, none);
        }
        paper_names->clear();
        // Each name fills its 64 characters; a name of exactly 64 has no NUL.
        std::vector<BYTE> names;
        const int kept = capability_entries(device, port, capability,
                                            PAPER_NAME_CHARACTERS * sizeof(wchar_t), names);
        for (int i = 0; i < kept; ++i) {
            wchar_t name[PAPER_NAME_CHARACTERS];
            std::memcpy(name, names.data() + static_cast<std::size_t>(i) * sizeof(name),
                        sizeof(name));
            paper_names->push_back(narrow(bounded(name, PAPER_NAME_CHARACTERS)));
        }
        return kept;
    }

    int DevicePaperCodes(const std::string& device, const std::string& port,
                         std::vector<std::int16_t>& paper_codes) override {
        paper_codes.clear();
        std::vector<BYTE> codes;
        const int kept = capability_entries(device, port, DC_PAPERS, sizeof(WORD), codes);
        for (int i = 0; i < kept; ++i) {
            WORD code = 0;
            std::memcpy(&code, codes.data() + static_cast<std::size_t>(i) * sizeof(code),
                        sizeof(code));
            paper_codes.push_back(static_cast<std::int16_t>(code));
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

    // DeviceCapabilitiesW with the driver's defaults: the number of entries
    // (-1 on failure); with `entry_bytes`, the entries themselves, stored
    // into `entries`.
    int capability_entries(const std::string& device, const std::string& port,
                           std::uint16_t capability, std::size_t entry_bytes,
                           std::vector<BYTE>& entries) const {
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
        if (entry_bytes == 0 || count <= 0) {
            return count;
        }
        entries.assign(static_cast<std::size_t>(count) * entry_bytes, 0);
        const int stored =
            spooler_.DeviceCapabilitiesW(device_name.c_str(), port_text, capability,
                                         reinterpret_cast<LPWSTR>(entries.data()), nullptr);
        return stored < 0 ? stored : std::min(stored, count);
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
