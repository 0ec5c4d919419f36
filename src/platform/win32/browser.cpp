/*
 * Passes the address to the shell's "open" verb and ignores the outcome.
 */
#include "platform/browser.hpp"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace orvik::platform {

void open_in_browser(const std::string& url) noexcept {
    // Building the string can throw, which would end the process in a noexcept function.
    try {
        const std::wstring wide(url.begin(), url.end()); // the address is ASCII
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    } catch (...) {
    }
}

} // namespace orvik::platform
