/*
 * Turns loosely typed JSON values into a truth value, a whole number or a real for the print
 * settings. Each reader switches on the stored JSON type, and the number readers pass texts to a
 * helper that trims white space and checks the whole text before a result is returned. Values that
 * cannot be read come back as nullopt, leaving the decision to the caller; the one refusal thrown
 * here is for an infinite real read as a whole number. Nothing is kept between calls.
 */
#include "agent/settings/settings_readings.hpp"

#include "agent/settings/print_settings.hpp"
#include "common/utf8_text.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace orvik::settings_readings {

namespace {

constexpr auto WHOLE_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto WHOLE_MIN = std::numeric_limits<std::int64_t>::min();

std::int64_t whole_from_real(double value) {
    if (std::isinf(value)) {
        throw SettingsConversionError("an infinite number cannot be read as a whole number");
    }
    // As a double this limit rounds up to 2^63, one more than WHOLE_MAX, so everything from 2^63
    // up is caught before the cast, which is undefined for values out of range.
    if (value >= 9223372036854775807.0) {
        return WHOLE_MAX;
    }
    if (value <= -9223372036854775808.0) {
        return WHOLE_MIN;
    }
    return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<std::int64_t> whole_from_text(std::string_view text) {
    text = trim_white_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Blank text and a lone sign are both empty by now and are refused instead of reading as 0.
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // the digit 7 still fits and gives exactly WHOLE_MAX, while 8 lowers the bound to
        // 922337203685477579 and saturates. A saturated value stays so, but later characters are
        // still checked.
        magnitude = magnitude > (WHOLE_MAX - digit) / 10 ? WHOLE_MAX : magnitude * 10 + digit;
    }
    // Cannot overflow, as magnitude lies between 0 and WHOLE_MAX.
    return negative ? -magnitude : magnitude;
}

std::size_t skip_digits(std::string_view text, std::size_t position) {
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        ++position;
    }
    return position;
}

// [sign] (digits [. digits] | . digits) [(e|E) [sign] digits], nothing else.
bool is_decimal_number(std::string_view text) {
    std::size_t position = 0;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        ++position;
    }
    const std::size_t integer_end = skip_digits(text, position);
    bool has_digits = integer_end > position;
    position = integer_end;
    if (position < text.size() && text[position] == '.') {
        const std::size_t fraction_end = skip_digits(text, position + 1);
        // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
        has_digits = has_digits || fraction_end > position + 1;
        position = fraction_end;
    }
    if (!has_digits) {
        return false;
    }
    if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        ++position;
        if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
            ++position;
        }
        const std::size_t exponent_end = skip_digits(text, position);
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponent_end == position) {
            return false;
        }
        position = exponent_end;
    }
    // Leftover characters refuse the text: "0x10" stops at the x, "12 3" at the space.
    return position == text.size();
}

std::optional<double> number_from_text(std::string_view text) {
    text = trim_white_space(text);
    if (!is_decimal_number(text)) {
        return std::nullopt;
    }
    // Validated above, so strtod reads the whole text; overflow gives ±HUGE_VAL.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

} // namespace

bool reads_true(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0; // NaN reads as true
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    default:
        return false;
    }
}

std::optional<std::int64_t> read_whole_number(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // Compared as unsigned, because 2^63 and above would not fit the signed type.
        return number > static_cast<std::uint64_t>(WHOLE_MAX) ? WHOLE_MAX
                                                              : static_cast<std::int64_t>(number);
    }
    case Json::value_t::number_float:
        // Must come before whole_from_real: NaN fails each range test there and would reach the
        // cast.
        if (std::isnan(value.get<double>())) {
            return std::nullopt;
        }
        return whole_from_real(value.get<double>());
    case Json::value_t::string:
        return whole_from_text(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

std::optional<double> read_number(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Whole numbers beyond 2^53 may be rounded to the nearest double.
        return value.get<double>();
    case Json::value_t::string:
        return number_from_text(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

} // namespace orvik::settings_readings
