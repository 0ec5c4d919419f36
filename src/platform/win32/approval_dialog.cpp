/*
 * Shows the approval text for an origin in a Yes/No box and blocks the calling thread until it is
 * answered.
 */
#include "platform/approval_dialog.hpp"
#include "platform/win32/utf16.hpp"

#include <windows.h>

#include <string>

namespace orvik::platform {

namespace {

// MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST
constexpr UINT DIALOG_FLAGS = 0x40124;

} // namespace

bool approve_origin(const std::string& origin) {
    const std::wstring wide_text = win32::to_utf16(approval_text(origin));
    const std::wstring caption = win32::to_utf16(std::string(APPROVAL_CAPTION));
    int answer = MessageBoxW(nullptr, wide_text.c_str(), caption.c_str(), DIALOG_FLAGS);
    // MessageBoxW returns 0 when it cannot show the box, which counts as a refusal.
    return answer == IDYES;
}

} // namespace orvik::platform
