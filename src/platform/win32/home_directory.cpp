/*
 * Takes the home folder from USERPROFILE, else from HOMEDRIVE and HOMEPATH joined, else returns an
 * empty path.
 */
#include "platform/home_directory.hpp"

#include <windows.h>

#include <string>

namespace orvik::platform {

namespace {

// An unset and an empty variable both give an empty string, so callers test only for that.
std::wstring environment_value(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return value;
}

} // namespace

std::filesystem::path home_directory() {
    std::wstring profile = environment_value(L"USERPROFILE");
    if (!profile.empty()) {
        return profile;
    }
    std::wstring drive = environment_value(L"HOMEDRIVE");
    std::wstring path = environment_value(L"HOMEPATH");
    if (!path.empty()) {
        // HOMEPATH normally starts with a backslash, so plain joining is enough: "C:" and
        // "\Users\me" give "C:\Users\me".
        return drive + path;
    }
    return {};
}

} // namespace orvik::platform
