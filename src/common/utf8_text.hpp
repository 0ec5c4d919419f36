// UTF-8 text: decoding, white space, lengths in characters, file-name
// extensions, and text from clients that is stored or shown again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvik {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One character of UTF-8 text as decoded at a position.
struct Utf8Character {
    char32_t code;      // REPLACEMENT_CHARACTER when not well formed
    std::size_t length; // bytes taken: 1 for a byte that is not well formed
    bool well_formed;
};

// The character starting at `at` (< text.size()). Overlong forms, surrogates,
// values beyond U+10FFFF, stray continuation bytes and cut sequences are not
// well formed; each of their bytes decodes on its own.
Utf8Character decode_utf8(std::string_view text, std::size_t at);

// Unicode white space (the characters Python's str.isspace accepts).
bool is_white_space(char32_t code);

// `text` without white space at both ends.
std::string_view trim_white_space(std::string_view text);

// The number of characters: each well-formed sequence and each byte that is
// not well formed counts one.
std::size_t count_characters(std::string_view text);

// The longest start of `text` holding at most `characters` characters (as
// count_characters counts them), never cut inside a sequence.
std::string_view first_characters(std::string_view text, std::size_t characters);

// A file name's extension: from its last dot to the end, dot included. ""
// when there is no dot, when the name starts with its only dot (".bashrc")
// or when the dot is last ("name.").
std::string_view last_extension(std::string_view name);

// `text` with every byte that is not well formed and every control
// character (U+0000 to U+001F, U+007F) replaced by U+FFFD, one per byte.
// Nothing is dropped, so a name with a NUL keeps what follows it.
std::string valid_utf8_text(std::string_view text);

} // namespace orvik
