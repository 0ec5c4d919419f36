#include "platform/approval_dialog.hpp"
#include "platform/win32/utf16.hpp"

#include <windows.h>

#include <string>

namespace orvik::platform {

namespace {

// Yes and No with No the default, above every window, and the Arabic text
// laid out right to left, aligned on the right.
constexpr UINT DIALOG_FLAGS =
    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST | MB_RTLREADING | MB_RIGHT;
static_assert(DIALOG_FLAGS == (0x40124 | 0x80000 | 0x100000));

} // namespace

bool approve_origin(const std::string& origin) {
    const std::wstring wide_text = win32::to_utf16(approval_text(origin));
    const std::wstring caption = win32::to_utf16(std::string(APPROVAL_CAPTION));
    int answer = MessageBoxW(nullptr, wide_text.c_str(), caption.c_str(), DIALOG_FLAGS);
    // MessageBoxW returns 0 when it cannot show the box, which counts as a refusal.
    return answer == IDYES;
}

} // namespace orvik::platform
