/*
 * Compares header names with ASCII letters lowered, so "Content-Type" matches "content-type".
 */
#include "agent/http/header_name.hpp"

#include "common/ascii_text.hpp"

#include <algorithm>

namespace orvik::http {

bool same_header_name(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many bytes of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii(x) == lower_ascii(y);
           });
}

} // namespace orvik::http
