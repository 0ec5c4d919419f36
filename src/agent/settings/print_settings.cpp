/*
 * Turns the print settings a client sends into one complete, consistent record, and checks such a
 * record against what a printer reports. `prepare_body_settings` finds the settings in a request
 * body, `normalize_settings` fills defaults, limits numbers and settles the layout, and
 * `validate_printer_settings` compares the result with the printer's row. A value that is not
 * permitted raises `SettingsError` with a message for the user, while a value of an unusable type
 * mostly raises `SettingsConversionError`. The functions keep no state between calls.
 */
#include "agent/settings/print_settings.hpp"

#include "agent/settings/settings_readings.hpp"
#include "common/json_members.hpp"
#include "common/utf8_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace orvik {

namespace {

using settings_readings::read_number;
using settings_readings::read_whole_number;
using settings_readings::reads_true;

// One setting with a fixed list of choices. `fallback` stands in only for a missing key, not for a
// bad value.
struct EnumeratedMember {
    std::string_view key;
    std::initializer_list<std::string_view> allowed;
    std::string_view fallback;
};

// Checked in this order; the first refusal names its member.
const EnumeratedMember ENUMERATED_MEMBERS[] = {
    {"paper_size", {"A3", "A4", "A5", "A6", "Letter"}, "A4"},
    {"print_type", {"bw", "color"}, "color"},
    {"numbering_mode", {"off", "per_file", "continuous"}, "off"},
    {"orientation", {"portrait", "landscape"}, "portrait"},
    {"sides_mode", {"one_side", "two_sides_long", "two_sides_short"}, "one_side"},
    {"slide_order", {"horizontal", "vertical"}, "horizontal"},
    {"slide_direction", {"rtl", "ltr"}, "rtl"},
    {"booklet_direction", {"right", "left"}, "right"},
    {"booklet_paper_size", {"A3", "A4", "A5", "A6", "Letter"}, "A4"},
};

// Counted in characters, not bytes, after the white space around the text is trimmed.
constexpr std::size_t MAX_PAGE_RANGE_CHARACTERS = 1024;
constexpr std::int64_t MAX_NUMBERING_START = 999999;

// Returns a null pointer for a missing key, so that callers can tell it from a key whose value is
// null. The pointer refers into `object` and must not outlive it.
const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Lists and objects throw, while other values that are not strings merely fail to match and leave
// the refusal to the caller. Matching is exact, so "a4" is not "A4".
bool is_one_of(const Json& value, std::initializer_list<std::string_view> allowed) {
    if (value.is_array() || value.is_object()) {
        throw SettingsConversionError("a list or object cannot be a settings choice");
    }
    if (!value.is_string()) {
        return false;
    }
    const auto& text = value.get_ref<const std::string&>();
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

std::string enumerated(const Json& raw, const EnumeratedMember& rule) {
    const Json* value = member(raw, rule.key);
    if (value == nullptr) {
        return std::string(rule.fallback);
    }
    // A key that is present with null is refused here; it does not get the fallback.
    if (!is_one_of(*value, rule.allowed)) {
        throw SettingsError("قيمة إعداد الطباعة غير صالحة: " + std::string(rule.key));
    }
    return value->get<std::string>();
}

std::string page_range_text(const Json& value) {
    // A value that does not read as true gives empty text, whatever its type.
    if (!reads_true(value)) {
        return {};
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Integers give their decimal text. The JSON text of reals, booleans,
    // lists and objects always holds a character that page selection
    // refuses (".", "e", a letter, a bracket).
    return value.dump();
}

std::string normalized_page_range(const Json& raw) {
    const std::string text = page_range_text(member_or_null(raw, "page_range"));
    const std::string trimmed(trim_white_space(text));
    if (count_characters(trimmed) > MAX_PAGE_RANGE_CHARACTERS) {
        throw SettingsError("اختيار الصفحات أطول من المسموح");
    }
    return trimmed;
}

std::int64_t numbering_start(const Json& raw) {
    const Json* value = member(raw, "numbering_start");
    if (value == nullptr) {
        return 1;
    }
    const auto number = read_whole_number(*value);
    // An out-of-range start is refused rather than clamped: 0 and 1000000 both fail, 999999
    // passes.
    if (!number || *number < 1 || *number > MAX_NUMBERING_START) {
        throw SettingsError("رقم بداية الترقيم غير صالح");
    }
    return *number;
}

// A whole-number member: false-reading values give `fallback`, others must
// be readable.
std::int64_t whole_member(const Json& raw, std::string_view key, std::int64_t fallback) {
    const Json& value = member_or_null(raw, key);
    if (!reads_true(value)) {
        return fallback;
    }
    const auto number = read_whole_number(value);
    if (!number) {
        throw SettingsConversionError("settings member " + std::string(key) +
                                      " is not a whole number");
    }
    return *number;
}

double slide_margin(const Json& raw) {
    const Json& value = member_or_null(raw, "slide_margin");
    if (!reads_true(value)) {
        return 0.0;
    }
    const auto number = read_number(value);
    if (!number) {
        throw SettingsConversionError("settings member slide_margin is not a number");
    }
    // NaN has to be caught before the clamp, because every comparison with it is false and
    // `std::clamp` would return it unchanged. Infinity needs no such step and becomes 100.
    if (std::isnan(*number)) {
        return 0.0;
    }
    return std::clamp(*number, 0.0, 100.0);
}

// `fallback` covers only a missing key; a value that is present is judged by `reads_true`, even
// when the fallback is true.
bool truth_member(const Json& raw, std::string_view key, bool fallback) {
    const Json* value = member(raw, key);
    return value == nullptr ? fallback : reads_true(*value);
}

// The layout mode the page asked for, or nullopt when it asked for none.
std::optional<std::string> requested_layout_mode(const Json& raw) {
    // The mode is only a claim to be checked: `normalize_settings` derives the real one from the
    // other members and refuses a mismatch.
    const Json& value = member_or_null(raw, "layout_mode");
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!is_one_of(value, {"n_up", "normal", "booklet"})) {
        throw SettingsError("وضع تخطيط الطباعة غير صالح");
    }
    return value.get<std::string>();
}

bool is_allowed_slides_per_page(std::int64_t slides) {
    return slides == 1 || slides == 2 || slides == 4 || slides == 6 || slides == 9;
}

bool json_truth(const Json& row, std::string_view key) {
    return reads_true(member_or_null(row, key));
}

} // namespace

Json normalize_settings(const Json& raw_input) {
    // Input that is not an object is tolerated only when it does not read as true, and then gives
    // a record made of defaults.
    if (reads_true(raw_input) && !raw_input.is_object()) {
        throw SettingsConversionError("print settings must be an object");
    }
    const Json raw = raw_input.is_object() ? raw_input : Json::object();

    std::string enumerated_values[std::size(ENUMERATED_MEMBERS)];
    // The checks from here on run in a fixed order, and the first one to fail decides which error
    // the client sees.
    for (std::size_t i = 0; i < std::size(ENUMERATED_MEMBERS); ++i) {
        enumerated_values[i] = enumerated(raw, ENUMERATED_MEMBERS[i]);
    }
    // Names are bound by position, so they must follow the row order of `ENUMERATED_MEMBERS`. A
    // row too many or too few fails to compile, but two swapped rows would compile and mix up
    // their values. The names are references, so the booklet block below changes the array itself.
    auto& [paper_size, print_type, numbering_mode, orientation, sides_mode, slide_order,
           slide_direction, booklet_direction, booklet_paper_size] = enumerated_values;

    const std::string page_range = normalized_page_range(raw);
    const std::int64_t start = numbering_start(raw);
    // Copies and scale are pulled into range instead of refused: 5000 copies become 999, and a
    // scale of 5 becomes 10.
    const std::int64_t copies = std::clamp<std::int64_t>(whole_member(raw, "copies", 1), 1, 999);
    const std::int64_t scale = std::clamp<std::int64_t>(whole_member(raw, "scale", 100), 10, 500);
    std::int64_t slides_per_page = whole_member(raw, "slides_per_page", 1);
    // The number of slides is refused, not rounded, when it is not one of the permitted counts: 3
    // fails although 2 and 4 pass.
    if (!is_allowed_slides_per_page(slides_per_page)) {
        throw SettingsError("عدد الشرائح في الورقة غير صالح");
    }
    const double margin = slide_margin(raw);
    const bool slide_border = truth_member(raw, "slide_border", false);
    const bool booklet = truth_member(raw, "booklet", false);
    const bool booklet_pad_pages = truth_member(raw, "booklet_pad_pages", true);

    const auto requested_mode = requested_layout_mode(raw);
    if (booklet && slides_per_page > 1) {
        throw SettingsError("لا يمكن تفعيل الكتيب وN-up في المهمة نفسها");
    }
    // Four slides without a booklet give "n_up", so a request that also says "normal" is refused
    // as contradictory. The check above has already ruled out a booklet with several slides, so
    // testing `booklet` first hides no conflict.
    const std::string layout_mode = booklet ? "booklet" : slides_per_page > 1 ? "n_up" : "normal";
    if (requested_mode && *requested_mode != layout_mode) {
        throw SettingsError("إعدادات التخطيط متعارضة");
    }

    // A booklet dictates its own sheet, so the general paper size, orientation and sides are
    // replaced, though they had to be valid first. This must come before the record is built:
    // `validate_printer_settings` reads these final values, and a booklet therefore needs a duplex
    // printer and its own paper size.
    if (booklet) {
        slides_per_page = 1;
        sides_mode = "two_sides_short";
        paper_size = booklet_paper_size;
        orientation = "landscape";
    }

    // Built from checked values only, so unknown members of the input are dropped and each key
    // below is present in the result.
    Json settings = Json::object();
    settings["paper_size"] = paper_size;
    settings["print_type"] = print_type;
    settings["numbering_mode"] = numbering_mode;
    settings["orientation"] = orientation;
    settings["sides_mode"] = sides_mode;
    settings["slide_order"] = slide_order;
    settings["slide_direction"] = slide_direction;
    settings["booklet_direction"] = booklet_direction;
    settings["booklet_paper_size"] = booklet_paper_size;
    settings["page_range"] = page_range;
    settings["numbering_start"] = start;
    settings["copies"] = copies;
    settings["scale"] = scale;
    settings["slides_per_page"] = slides_per_page;
    settings["slide_margin"] = margin;
    settings["slide_border"] = slide_border;
    settings["booklet"] = booklet;
    settings["booklet_pad_pages"] = booklet_pad_pages;
    settings["layout_mode"] = layout_mode;
    return settings;
}

// No defaults are filled in here, so both sides should already be normalized; otherwise a missing
// member differs from one that spells out its default.
bool same_layout_settings(const Json& first, const Json& second) {
    return std::all_of(LAYOUT_SETTING_KEYS.begin(), LAYOUT_SETTING_KEYS.end(), [&](auto key) {
        return member_or_null(first, key) == member_or_null(second, key);
    });
}

void validate_printer_settings(const Json& printers, const std::string& printer_name,
                               const Json& settings) {
    // The check refuses only on known facts: without a printer list, without a row of this exact
    // name, or with capabilities not marked as known, the settings pass.
    if (!printers.is_array()) {
        return;
    }
    const auto row = std::find_if(printers.begin(), printers.end(), [&](const Json& printer) {
        const Json& name = member_or_null(printer, "name");
        return name.is_string() && name.get_ref<const std::string&>() == printer_name;
    });
    if (row == printers.end() || !json_truth(*row, "capabilities_known")) {
        return;
    }
    if (member_or_null(settings, "print_type") == "color" && !json_truth(*row, "color")) {
        throw SettingsError("الطابعة لا تدعم الألوان: " + printer_name);
    }
    const Json& sides_mode = member_or_null(settings, "sides_mode");
    // Any value but "one_side" needs duplex, including a missing one.
    if (sides_mode != "one_side" && !json_truth(*row, "duplex")) {
        throw SettingsError("الطابعة لا تدعم الطباعة على الوجهين: " + printer_name);
    }
    const Json& paper_sizes = member_or_null(*row, "paper_sizes");
    // An empty or absent list of sizes says nothing about the printer, so the paper check is
    // skipped. Otherwise the size must appear exactly as spelled.
    if (paper_sizes.is_array() && !paper_sizes.empty()) {
        const Json& paper_size = member_or_null(settings, "paper_size");
        if (std::find(paper_sizes.begin(), paper_sizes.end(), paper_size) == paper_sizes.end()) {
            const std::string paper_text =
                paper_size.is_string() ? paper_size.get<std::string>() : paper_size.dump();
            throw SettingsError("مقاس " + paper_text + " غير معلن ضمن مقاسات الطابعة " +
                                printer_name);
        }
    }
}

// Tells apart settings that are absent and settings of the wrong type: an empty object leads to
// defaults once normalized, while nullopt leaves the refusal to the caller.
std::optional<Json> prepare_body_settings(const Json& body) {
    if (!body.is_object()) {
        return Json::object();
    }
    const auto settings = body.find("settings");
    if (settings == body.end()) {
        // Without a "settings" member the body itself is taken as the settings, so {"copies": 2}
        // works as well as {"settings": {"copies": 2}}.
        return body;
    }
    if (settings->is_null()) {
        return Json::object();
    }
    if (!settings->is_object()) {
        return std::nullopt;
    }
    return *settings;
}

} // namespace orvik
