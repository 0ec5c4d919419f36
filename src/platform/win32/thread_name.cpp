#include "platform/thread_name.hpp"

#include <windows.h>

#include <vector>

namespace orvik::platform {

void set_current_thread_name(const std::string& name) noexcept {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::vector<wchar_t> wide(static_cast<std::size_t>(length) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                        length);
    SetThreadDescription(GetCurrentThread(), wide.data());
}

} // namespace orvik::platform
