#include "platform/approval_dialog.hpp"

#include <windows.h>

#include <string>

namespace orvik::platform {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST
constexpr UINT DIALOG_FLAGS = 0x40124;

} // namespace

bool approve_origin(const std::string& origin) {
    const std::wstring wide_text = widen(approval_text(origin));
    const std::wstring caption = widen(std::string(APPROVAL_CAPTION));
    int answer = MessageBoxW(nullptr, wide_text.c_str(), caption.c_str(), DIALOG_FLAGS);
    return answer == IDYES;
}

} // namespace orvik::platform
