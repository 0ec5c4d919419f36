// The update mode's result file: {"code": 0, "message": "..."} on one line,
// ASCII only, without a line end.
#include "services/update/update_helper.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace orvik {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The next code point of UTF-8 `text` at `at`; malformed bytes are U+FFFD.
char32_t next_code_point(const std::string& text, std::size_t& at) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and fail
    // the comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Requires at < text.size(). The lead byte is consumed whatever follows, so the loop in
    // json_string advances even on malformed input.
    const unsigned char lead = byte(at++);
    if (lead < 0x80) {
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    // The smallest code point that needs this length; it exposes overlong forms, such as C0 AF,
    // which decodes to 0x2F, below 0x80.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return REPLACEMENT;
    }
    for (int i = 0; i < length; ++i) {
        // The offending byte is not consumed and starts the next code point: C3 41 gives U+FFFD,
        // then "A".
        if (at >= text.size() || (byte(at) & 0xC0) != 0x80) {
            return REPLACEMENT;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(at++) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return REPLACEMENT;
    }
    return value;
}

void append_escape(std::string& out, char32_t unit) {
    // Holds the six characters of an escape and the terminating zero; unit must not exceed 0xFFFF,
    // which is why json_string splits larger code points.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
    out += escaped;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code_point = next_code_point(text, at);
        // Here continue moves on to the next code point, while break only leaves the switch for
        // the general handling below.
        switch (code_point) {
        case U'"':
            out += "\\\"";
            continue;
        case U'\\':
            out += "\\\\";
            continue;
        case U'\n':
            out += "\\n";
            continue;
        case U'\r':
            out += "\\r";
            continue;
        case U'\t':
            out += "\\t";
            continue;
        case U'\b':
            out += "\\b";
            continue;
        case U'\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (code_point >= 0x20 && code_point <= 0x7E) {
            out += static_cast<char>(code_point);
        } else if (code_point > 0xFFFF) {
            const char32_t offset = code_point - 0x10000;
            append_escape(out, 0xD800 + (offset >> 10));
            append_escape(out, 0xDC00 + (offset & 0x3FF));
        } else {
            append_escape(out, code_point);
        }
    }
    return out + "\"";
}

} // namespace

std::string update_result_text(const UpdateResult& result) {
    return "{\"code\": " + std::to_string(result.code) +
           ", \"message\": " + json_string(result.message) + "}";
}

void write_update_result(const std::filesystem::path& file, const UpdateResult& result) {
    const std::string text = update_result_text(result);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a late write error shows only afterwards; the test below also
    // catches a failed open or write.
    out.close();
    if (!out) {
        // Streams need not set errno, so EIO keeps the exception from carrying code zero.
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                "cannot write result file " + file.string());
    }
}

} // namespace orvik
