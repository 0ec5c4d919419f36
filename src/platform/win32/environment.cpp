/*
 * Reads a variable of this process as UTF-8 and keeps an unset one (nullopt) apart from an empty
 * one.
 */
#include "platform/environment.hpp"

#include "platform/win32/utf16.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace orvik::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = win32::to_utf16(name);
    // Without a buffer the size includes the terminator, with one it does not: "abc" gives 4, then
    // 3, and the resize drops the extra character.
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::string();
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(size);
    return win32::to_utf8(value);
}

} // namespace orvik::platform
