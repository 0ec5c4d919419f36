/*
 * Turns a whole text into an int64 with std::from_chars, which takes a minus sign but no plus, so
 * a leading plus is removed first.
 */
#include "agent/http/integer_text.hpp"

#include <charconv>

namespace orvik::http {

std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this test "+-5" would be read as -5.
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // Overflow sets error; "12x" stops before the x.
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace orvik::http
