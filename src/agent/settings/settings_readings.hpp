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

} // namespace orvik::settings_readings
