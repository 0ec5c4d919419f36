// Strict parsing of integers written in request paths and queries.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvik::http {

// An optional sign followed by one or more ASCII digits, within int64;
// nothing else (no spaces, no fraction).
std::optional<std::int64_t> parse_integer(std::string_view text);

} // namespace orvik::http
