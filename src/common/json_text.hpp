// Parsing JSON text that comes from a client.
#pragma once

#include "common/json.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvik {

// Deepest nesting of arrays and objects accepted from a client. Far beyond
// any real body, and shallow enough that copying, dumping and destroying a
// value (which recurse once per level) stay well within a thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Deepest nesting of arrays and objects in `text`, counted outside strings;
// stops counting once `limit` is passed (returns limit + 1 then).
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// `text` parsed as JSON; nullopt when it is not JSON or nests deeper than
// `max_depth`.
std::optional<Json> parse_client_json(std::string_view text,
                                      std::size_t max_depth = MAX_JSON_DEPTH);

} // namespace orvik
