// UTF-8 <-> UTF-16 for the wide Windows functions.
#pragma once

#include <string>
#include <string_view>

namespace orvik::platform::win32 {

std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

} // namespace orvik::platform::win32
