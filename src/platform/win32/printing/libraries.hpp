// The spooler (winspool.drv) and GDI (gdi32.dll), loaded from the system
// folder: a machine without them gets the "unavailable" message instead of a
// program that does not start.
#pragma once

#include "platform/win32/printing/windows_headers.hpp"

#include <stdexcept>

namespace orvik::platform::win32::printing {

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

} // namespace orvik::platform::win32::printing
