// Printer discovery: one row per printer with its queue state and its colour,
// two-sided and paper capabilities, and the user's default printer. Nothing
// here fails or changes anything on the machine.
#include "services/printing/printer_handles.hpp"
#include "services/printing/printer_service.hpp"

#include <algorithm>
#include <set>

namespace orvik {

namespace {

using namespace platform;

Json failure_row(const std::string& printer_name) {
    return Json{{"name", printer_name},
                {"status", 0},
                {"jobs", 0},
                {"color", false},
                {"duplex", false},
                {"paper_sizes", Json::array()},
                {"capabilities_known", false}};
}

// A capability answer, or nullopt when the query failed (-1).
std::optional<int> capability(WindowsPrinting& api, const std::string& device,
                              const std::string& port, std::uint16_t which) {
    const int answer = api.DeviceCapabilities(device, port, which, nullptr);
    return answer == -1 ? std::nullopt : std::optional<int>(answer);
}

// A paper is known by its Windows code first, the code the DEVMODE carries;
// by its name only where the driver gives no code for it, since drivers
// name the same paper differently ("US Letter", "Letter 8.5x11").
Json paper_sizes(WindowsPrinting& api, const std::string& device, const std::string& port) {
    std::vector<std::string> names;
    if (api.DeviceCapabilities(device, port, DC_PAPERNAMES, &names) == -1) {
        names.clear();
    }
    std::vector<std::int16_t> codes;
    if (api.DevicePaperCodes(device, port, codes) == -1) {
        codes.clear();
    }
    std::set<std::string> sizes; // ordered by plain text: A3, A4, A5, A6, Letter
    for (std::size_t i = 0; i < std::max(names.size(), codes.size()); ++i) {
        std::optional<std::string> size;
        if (i < codes.size()) {
            size = paper_size_of_code(codes[i]);
        }
        if (!size && i < names.size()) {
            size = known_paper_size(names[i]);
        }
        if (size) {
            sizes.insert(std::move(*size));
        }
    }
    return Json(std::vector<std::string>(sizes.begin(), sizes.end()));
}

} // namespace

std::string PrinterService::get_default_printer() const {
    try {
        return modules_().GetDefaultPrinter();
    } catch (...) {
        return {};
    }
}

Json PrinterService::get_printer_info(const std::string& printer_name) const {
    try {
        WindowsPrinting& api = modules_();
        OpenedPrinter printer(api, printer_name);
        const PRINTER_INFO_2 info = api.GetPrinter(printer.get());
        const std::optional<DEVMODE>& devmode = info.pDevMode;
        const std::string port = info.pPortName.value_or("");

        bool color = false;
        if (const auto answer = capability(api, printer_name, port, DC_COLORDEVICE)) {
            color = *answer != 0;
        } else {
            color = devmode && devmode->dmColor == DMCOLOR_COLOR;
        }
        bool duplex = false;
        if (const auto answer = capability(api, printer_name, port, DC_DUPLEX)) {
            duplex = *answer != 0;
        } else {
            duplex = devmode &&
                     (devmode->dmDuplex == DMDUP_VERTICAL || devmode->dmDuplex == DMDUP_HORIZONTAL);
        }

        Json row{{"name", info.pPrinterName.value_or(printer_name)},
                 {"status", info.Status.value_or(0)},
                 {"jobs", info.cJobs.value_or(0)},
                 {"color", color},
                 {"duplex", duplex},
                 {"paper_sizes", paper_sizes(api, printer_name, port)},
                 {"capabilities_known", devmode.has_value()}};
        printer.close();
        return row;
    } catch (...) {
        return failure_row(printer_name);
    }
}

std::vector<Json> PrinterService::get_printers() const {
    try {
        WindowsPrinting& api = modules_();
        const std::string default_name = get_default_printer();
        const auto entries = api.EnumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS);
        std::vector<Json> rows;
        std::set<std::string> seen;
        for (const auto& entry : entries) {
            if (entry.pName.empty() || !seen.insert(entry.pName).second) {
                continue;
            }
            Json row = get_printer_info(entry.pName);
            row["is_default"] = entry.pName == default_name;
            rows.push_back(std::move(row));
        }
        return rows;
    } catch (...) {
        return {};
    }
}

} // namespace orvik
