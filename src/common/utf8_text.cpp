/*
 * Walks UTF-8 text one character at a time; trimming, counting, cutting and cleaning all step by
 * the length that decode_utf8 returns. Because that length is at least 1 even for a malformed
 * byte, each walk ends, and all of them agree on where characters start.
 */
#include "common/utf8_text.hpp"

#include <algorithm>

namespace orvik {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

constexpr Utf8Character NOT_WELL_FORMED{REPLACEMENT_CHARACTER, 1, false};

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

Utf8Character decode_utf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    // The least value that needs this many bytes; anything lower is an overlong form.
    char32_t smallest = 0;
    if (lead < 0x80) {
        return {lead, 1, true};
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return NOT_WELL_FORMED;
    }
    // The caller keeps `at` below the size, so this subtraction cannot wrap, while at + length
    // could in principle.
    if (text.size() - at < length) {
        return NOT_WELL_FORMED;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const auto byte = static_cast<unsigned char>(text[at + index]);
        if (!is_continuation(byte)) {
            // Only the lead byte is given up, so decoding resumes at the byte that broke the
            // sequence, which may start a valid character.
            return NOT_WELL_FORMED;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    // C0 AF, for example, decodes to 0x2F, which is below 0x80 and therefore refused.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return NOT_WELL_FORMED;
    }
    return {value, length, true};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // Starting values that leave begin >= end when the text is empty or all white space, which
    // gives the empty view below.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character character = decode_utf8(text, at);
        // A malformed byte counts as content, so trimming stops at it. For " a b " begin stays at
        // 1 and end moves to 2, then 4.
        if (!character.well_formed || !is_white_space(character.code)) {
            begin = std::min(begin, at);
            end = at + character.length;
        }
        at += character.length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::size_t count_characters(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); at += decode_utf8(text, at).length) {
        ++characters;
    }
    return characters;
}

std::string_view first_characters(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    for (std::size_t counted = 0; at < text.size() && counted < characters; ++counted) {
        at += decode_utf8(text, at).length;
    }
    return text.substr(0, at);
}

std::string_view last_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A dot at index 0 is refused only if it is the last one: ".a.txt" still gives ".txt".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return name.substr(dot);
}

std::string valid_utf8_text(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character character = decode_utf8(text, at);
        // The control characters tested here take one byte each, so every replacement stands for
        // exactly one byte. It takes three bytes itself, so the result can outgrow the reserved
        // size.
        if (!character.well_formed || character.code < 0x20 || character.code == 0x7F) {
            valid.append(REPLACEMENT);
        } else {
            valid.append(text.substr(at, character.length));
        }
        at += character.length;
    }
    return valid;
}

} // namespace orvik
