// How print settings read the loosely typed values a browser page sends.
#pragma once

#include "common/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvik::settings_readings {

// false, null, 0, 0.0, "", [] and {} read as false; everything else
// (the texts "false" and "0" included) reads as true.
bool reads_true(const Json& value);

// An integer unchanged; a real cut toward zero; true/false as 1/0; a text
// holding an optionally signed whole decimal number, white space around it
// ignored. Values beyond the 64-bit range saturate. nullopt when the value
// cannot be read; an infinite real throws SettingsConversionError.
std::optional<std::int64_t> read_whole_number(const Json& value);

// A number unchanged (as a real); true/false as 1/0; a text holding a
// decimal number (optional sign, fraction and exponent), white space around
// it ignored. nullopt when the value cannot be read.
std::optional<double> read_number(const Json& value);

// `text` without the Unicode white space at both ends (UTF-8).
std::string_view trim_white_space(std::string_view text);

// Number of characters (code points) of UTF-8 text.
std::size_t count_characters(std::string_view text);

} // namespace orvik::settings_readings
