// libFuzzer target for the settings of a prepare body: the bytes are the
// body, parsed with the depth bound of client JSON, then the settings are
// picked from it as the prepare endpoint picks them and normalized. A
// refusal must be one of the two settings errors; accepted settings are an
// object of the 19 members that normalizes to itself, can be stored as text,
// and whose page range the page selection either accepts or refuses cleanly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "agent/settings/print_settings.hpp"
#include "common/errors.hpp"
#include "common/json_text.hpp"
#include "core/pdf_engine.hpp"

namespace {

constexpr std::size_t SETTINGS_MEMBERS = 19;
constexpr int SAMPLE_PAGE_COUNT = 12;

// Nesting of arrays and objects in a parsed value (a scalar is 0).
std::size_t value_depth(const orvik::Json& value) {
    std::size_t deepest = 0;
    if (value.is_array() || value.is_object()) {
        for (const orvik::Json& element : value) {
            deepest = std::max(deepest, value_depth(element));
        }
        return deepest + 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<orvik::Json> body = orvik::parse_client_json(text);
    if (!body) {
        return 0;
    }
    if (value_depth(*body) > orvik::MAX_JSON_DEPTH) {
        std::abort(); // accepted a body nesting deeper than the bound
    }
    const std::optional<orvik::Json> raw = orvik::prepare_body_settings(*body);
    if (!raw) {
        return 0;
    }
    orvik::Json settings;
    try {
        settings = orvik::normalize_settings(*raw);
    } catch (const orvik::SettingsError&) {
        return 0;
    } catch (const orvik::SettingsConversionError&) {
        return 0;
    }
    if (!settings.is_object() || settings.size() != SETTINGS_MEMBERS) {
        std::abort();
    }
    for (const std::string_view key : orvik::LAYOUT_SETTING_KEYS) {
        if (!settings.contains(key)) {
            std::abort();
        }
    }
    // Stored as text and read back for every later job of the preparation.
    const orvik::Json stored = orvik::Json::parse(settings.dump());
    if (orvik::normalize_settings(stored) != settings ||
        !orvik::same_layout_settings(stored, settings)) {
        std::abort(); // normalized settings must normalize to themselves
    }
    try {
        orvik::selected_pages(SAMPLE_PAGE_COUNT, settings.at("page_range").get<std::string>());
    } catch (const orvik::InvalidValueError&) {
    }
    return 0;
}
