// Text and errors of the printing interface.
#include "platform/win32/printing/text.hpp"

#include "platform/win32/utf16.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace orvik::platform::win32::printing {

namespace {

struct LocalMemory {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalMemory> owner(buffer);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && std::wstring_view(L" \t\r\n").find(text.back()) != text.npos) {
        text.remove_suffix(1);
    }
    return narrow(text);
}

} // namespace

std::string narrow(std::wstring_view text) {
    try {
        return to_utf8(text);
    } catch (const std::runtime_error&) {
        return {};
    }
}

// The text up to its first NUL, or all `limit` characters when there is none.
std::wstring_view bounded(const wchar_t* text, std::size_t limit) {
    return {text, static_cast<std::size_t>(std::find(text, text + limit, L'\0') - text)};
}

std::optional<std::string> optional_text(const wchar_t* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return narrow(text);
}

// "<operation> failed (<code>): <the system's text for the code>".
WindowsError windows_error(const char* operation, DWORD code) {
    std::string text = std::string(operation) + " failed (" + std::to_string(code) + ")";
    if (const std::string message = system_message(code); !message.empty()) {
        text += ": " + message;
    }
    return WindowsError(code, text);
}

// The thread's last error, or the general failure when Windows set none.
DWORD last_error() {
    const DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code;
}

[[noreturn]] void throw_last_error(const char* operation) {
    throw windows_error(operation, last_error());
}

// UTF-16 for a Windows call; text that is not UTF-8, or holds a NUL, fails
// the operation.
std::wstring widen(const std::string& utf8, const char* operation) {
    if (utf8.find('\0') != std::string::npos) {
        throw windows_error(operation, ERROR_INVALID_PARAMETER);
    }
    std::optional<std::wstring> wide = to_utf16_checked(utf8);
    if (!wide) {
        throw windows_error(operation, ERROR_NO_UNICODE_TRANSLATION);
    }
    return std::move(*wide);
}

} // namespace orvik::platform::win32::printing
