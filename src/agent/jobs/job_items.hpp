// What both forms of POST /api/jobs read from one item: its printer, its
// settings and, for an uploaded file, its file name.
#pragma once

#include "agent/app.hpp"
#include "common/json.hpp"
#include "common/json_members.hpp"

#include <string>
#include <string_view>

namespace orvik::jobs_api {

// The printers as one submission sees them: listed once per request.
struct PrinterChoice {
    Json rows = Json::array();
    // The name of the first row whose `is_default` reads as true; "" when none.
    std::string default_name;

    bool empty() const { return rows.empty(); }
    // True when `name` is exactly (case included) the name of some row.
    bool is_available(const std::string& name) const;
};

// Calls the application's printer provider.
PrinterChoice list_printers(const AppState& state);

// The text of a value a page sent: a text unchanged, a number in decimal,
// anything else as its JSON text.
std::string value_text(const Json& value);

// The item's `printer_name` when it reads as true, else the default printer,
// with white space removed at both ends. Refused with 422 "الطابعة غير
// متاحة: {name}" unless it is an available name.
std::string chosen_printer(const Json& item, const PrinterChoice& printers);

// validate_printer_settings, with a SettingsError refused as 422.
void check_printer_settings(const PrinterChoice& printers, const std::string& printer_name,
                            const Json& settings);

// The name of an uploaded job's file: the last path component ("/" and "\"
// both separate, a leading drive such as "C:" is dropped) of the part's file
// name, or when the part has none, of the item's `filename` when that reads
// as true, or else "document".
std::string job_file_name(std::string_view part_filename, const Json& item);

} // namespace orvik::jobs_api
