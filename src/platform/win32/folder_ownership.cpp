#include "platform/folder_ownership.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>

namespace orvik::platform {

namespace {

constexpr const wchar_t* LOCK_FILE = L".owner";

std::system_error last_error(const std::string& what) {
    return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

} // namespace

// The lock is the open lock file itself: opened without sharing, no other
// process can open it until the owner's handle closes (at the latest when the
// owner ends).
FolderOwnership::FolderOwnership(const std::filesystem::path& folder) {
    const auto lock_file = folder / LOCK_FILE;
    HANDLE handle = ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw last_error("cannot lock a temporary folder");
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    owner_process_ = static_cast<std::intptr_t>(::GetCurrentProcessId());
}

bool FolderOwnership::held_by_this_process() const noexcept {
    return owner_process_ == static_cast<std::intptr_t>(::GetCurrentProcessId());
}

FolderOwnership::~FolderOwnership() {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool folder_is_owned(const std::filesystem::path& folder) {
    const auto lock_file = folder / LOCK_FILE;
    HANDLE handle = ::CreateFileW(lock_file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return false;
    }
    // Only a missing lock file says nothing holds it.
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The agent's children live in job objects that end with it.
std::vector<EndedProcess> end_processes_left_in(const std::filesystem::path&) noexcept {
    return {};
}

bool create_new_file(const std::filesystem::path& file) {
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_EXISTS) {
            return false;
        }
        throw last_error("cannot create a temporary file");
    }
    ::CloseHandle(handle);
    return true;
}

} // namespace orvik::platform
