/*
 * Settles what one submitted item asks for: which printer, whether the settings suit it, and what
 * an uploaded file is called. list_printers() takes a snapshot that chosen_printer() and
 * check_printer_settings() both work from, so the name and the settings are judged against the
 * same list. Whatever a client got wrong leaves here as an HttpError.
 */
#include "agent/jobs/job_items.hpp"

#include "agent/documents/handlers.hpp"
#include "agent/http/http_error.hpp"
#include "agent/settings/print_settings.hpp"
#include "agent/settings/settings_readings.hpp"
#include "common/utf8_text.hpp"

#include <algorithm>

namespace orvik::jobs_api {

namespace {

// "C:report.pdf" names report.pdf on drive C; only a leading drive counts.
std::string_view without_drive(std::string_view name) {
    // The size is tested first, as name[1] does not exist in a shorter name. Only ASCII letters
    // count, so "1:a.pdf" stays whole.
    const bool has_drive =
        name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return has_drive ? name.substr(2) : name;
}

std::string last_component(std::string_view name) {
    // The drive goes first because "C:report.pdf" has no separator at which a split could remove
    // it.
    return documents_api::upload_filename(without_drive(name));
}

} // namespace

bool PrinterChoice::is_available(const std::string& name) const {
    return std::any_of(rows.begin(), rows.end(), [&](const Json& row) {
        const Json& row_name = member_or_null(row, "name");
        // A row whose name is not text never matches; without the type test get_ref would throw on
        // it.
        return row_name.is_string() && row_name.get_ref<const std::string&>() == name;
    });
}

PrinterChoice list_printers(const AppState& state) {
    PrinterChoice choice;
    for (Json& row : state.printer_provider()) {
        if (choice.default_name.empty() &&
            settings_readings::reads_true(member_or_null(row, "is_default"))) {
            // Read before the row is moved into `rows` below, which leaves `row` without its
            // members.
            choice.default_name = value_text(member_or_null(row, "name"));
        }
        choice.rows.push_back(std::move(row));
    }
    return choice;
}

std::string value_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Compact output with non-ASCII characters kept: 12 gives "12" and [1, 2] gives "[1,2]".
    // Invalid UTF-8 is replaced, where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string chosen_printer(const Json& item, const PrinterChoice& printers) {
    const Json& requested = member_or_null(item, "printer_name");
    const std::string name =
        settings_readings::reads_true(requested) ? value_text(requested) : printers.default_name;
    // Trimming comes after the choice, so it applies to the default name too.
    std::string printer(trim_white_space(name));
    if (!printers.is_available(printer)) {
        throw http::HttpError(422, "الطابعة غير متاحة: " + printer);
    }
    return printer;
}

void check_printer_settings(const PrinterChoice& printers, const std::string& printer_name,
                            const Json& settings) {
    try {
        validate_printer_settings(printers.rows, printer_name, settings);
    } catch (const SettingsError& error) {
        throw http::HttpError(SettingsError::status, error.what());
    }
}

std::string job_file_name(std::string_view part_filename, const Json& item) {
    // The name sent with the part wins over the item's; an item `filename` of 2024 would give
    // "2024".
    if (!part_filename.empty()) {
        return last_component(part_filename);
    }
    const Json& filename = member_or_null(item, "filename");
    if (settings_readings::reads_true(filename)) {
        // JSON text may hold a NUL or other control characters ("\u0000").
        return valid_utf8_text(last_component(value_text(filename)));
    }
    return "document";
}

} // namespace orvik::jobs_api
