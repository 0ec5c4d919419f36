// Windows text is UTF-16; failures of the printing interface's calls are its
// WindowsError, "<operation> failed (<code>): <the system's text>".
#pragma once

#include "platform/win32/printing/windows_headers.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::platform::win32::printing {

// UTF-8 of Windows text; empty when it cannot be converted.
std::string narrow(std::wstring_view text);
// The text up to its first NUL, or all `limit` characters when there is none.
std::wstring_view bounded(const wchar_t* text, std::size_t limit);
std::optional<std::string> optional_text(const wchar_t* text);

WindowsError windows_error(const char* operation, DWORD code);
// The thread's last error, or the general failure when Windows set none.
DWORD last_error();
[[noreturn]] void throw_last_error(const char* operation);

// UTF-16 for a Windows call; text that is not UTF-8, or holds a NUL, fails
// the operation.
std::wstring widen(const std::string& utf8, const char* operation);

// Copies `text` into a fixed Windows character field, NUL-terminated and
// zero-filled, without splitting a surrogate pair.
template <std::size_t N> void copy_to_field(std::wstring_view text, WCHAR (&field)[N]) {
    std::size_t length = std::min(text.size(), N - 1);
    if (length < text.size() && length > 0 && IS_HIGH_SURROGATE(text[length - 1])) {
        --length;
    }
    std::fill(std::begin(field), std::end(field), L'\0');
    std::copy_n(text.begin(), length, std::begin(field));
}

} // namespace orvik::platform::win32::printing
