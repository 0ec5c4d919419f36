/*
 * Names the calling thread for debuggers and similar tools through SetThreadDescription, after
 * converting the UTF-8 name to UTF-16. Where Windows lacks that function, the call does nothing.
 */
#include "platform/thread_name.hpp"

#include <windows.h>

#include <vector>

namespace orvik::platform {

namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later; looked up at run time because older systems
// (and some SDK headers) lack it.
SetThreadDescriptionFunction set_thread_description() {
    // Looked up once for the process; a null result is kept as well.
    static const auto function =
        reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    return function;
}

} // namespace

void set_current_thread_name(const std::string& name) noexcept {
    const auto describe = set_thread_description();
    if (describe == nullptr) {
        return;
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    // The converted length counts no NUL, so one extra zero element ends the string: tray needs 5
    // elements, an empty name 1.
    std::vector<wchar_t> wide(static_cast<std::size_t>(length) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                        length);
    describe(GetCurrentThread(), wide.data());
}

} // namespace orvik::platform
