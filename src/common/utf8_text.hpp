// Text from clients that is stored or shown again: valid UTF-8 only.
#pragma once

#include <string>
#include <string_view>

namespace orvik {

// `text` with every byte that does not belong to a well-formed UTF-8
// sequence (overlong forms, surrogates and values beyond U+10FFFF are not
// well-formed) and every control character (U+0000 to U+001F, U+007F)
// replaced by U+FFFD, one per byte. Nothing is dropped, so a name with a NUL
// keeps what follows it.
std::string valid_utf8_text(std::string_view text);

} // namespace orvik
