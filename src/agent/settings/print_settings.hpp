// Normalization of the print settings a browser page sends.
//
// `normalize_settings` turns any JSON value into a PrintSettings record: an
// orvik::Json object with always the same 19 members in this order:
//   paper_size, print_type, numbering_mode, orientation, sides_mode,
//   slide_order, slide_direction, booklet_direction, booklet_paper_size,
//   page_range, numbering_start, copies, scale, slides_per_page,
//   slide_margin, slide_border, booklet, booklet_pad_pages, layout_mode
//
// Two failure kinds, deliberately unrelated so that handlers can tell them
// apart (and so that a handler mapping InvalidValueError to 409 never
// catches a settings refusal by accident):
// - SettingsError: the value cannot be used; carries the Arabic message the
//   client sees as 422 {"detail": message}.
// - SettingsConversionError: a value that cannot be converted at all (a
//   non-numeric text for a number, an array or object for a text member, an
//   input that is not an object, an infinite whole number). Carries no
//   user-facing message; an endpoint that does not catch it answers 500.
//
// Everything here is stateless and safe to call from any thread.
#pragma once

#include "common/json.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvik {

class SettingsError : public std::runtime_error {
  public:
    explicit SettingsError(const std::string& message) : std::runtime_error(message) {}
    // The HTTP status of every settings refusal.
    static constexpr int status = 422;
};

class SettingsConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The 16 members that decide the content of a prepared PDF; `print_type`,
// `sides_mode` and `copies` only affect how it is printed.
inline constexpr std::array<std::string_view, 16> LAYOUT_SETTING_KEYS{
    "scale",           "booklet",           "page_range",        "paper_size",
    "layout_mode",     "orientation",       "slide_order",       "slide_border",
    "slide_margin",    "numbering_mode",    "numbering_start",   "slide_direction",
    "slides_per_page", "booklet_direction", "booklet_pad_pages", "booklet_paper_size",
};

// A null or false-reading input stands for the empty object. Throws
// SettingsError or SettingsConversionError.
Json normalize_settings(const Json& raw);

// True when both objects hold equal values (numbers by value) for every
// member of LAYOUT_SETTING_KEYS; a missing member counts as null.
bool same_layout_settings(const Json& first, const Json& second);

// Tests `settings` against the first printer row named `printer_name`; rows
// missing or with `capabilities_known` false pass. Throws SettingsError.
void validate_printer_settings(const Json& printers, const std::string& printer_name,
                               const Json& settings);

// The settings of a prepare body: the body itself, or its "settings" member
// when present (null = {}); any other JSON value stands for {}. Nullopt for
// a "settings" member that is neither an object nor null.
std::optional<Json> prepare_body_settings(const Json& body);

} // namespace orvik
