// UTF-8 <-> UTF-16 for the wide Windows functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik::platform::win32 {

// Bytes that are not UTF-8 become U+FFFD; throws std::runtime_error only
// when nothing can be converted.
std::wstring to_utf16(std::string_view text);
// The same, but nullopt for text that is not well-formed UTF-8.
std::optional<std::wstring> to_utf16_checked(std::string_view text);
std::string to_utf8(std::wstring_view text);

} // namespace orvik::platform::win32
