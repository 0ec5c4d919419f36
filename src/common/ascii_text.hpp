#pragma once
// Locale-independent ASCII case folding for protocol text: header names, media
// types, origins and file extensions. Bytes outside A-Z pass through, so UTF-8
// text keeps its other letters as they are.

#include <string>
#include <string_view>

namespace orvik {

constexpr char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string lower_ascii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = lower_ascii(c);
    }
    return result;
}

inline std::string upper_ascii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = upper_ascii(c);
    }
    return result;
}

} // namespace orvik
