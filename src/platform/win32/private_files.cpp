/*
 * Leaves access control to inherited permissions, so the steps that would set it are empty or
 * plain directory creation. Reading opens the file once, checks the open handle and then wraps it
 * in a stream that FileCloser can close.
 */
#include "platform/private_files.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace orvik::platform {

namespace fs = std::filesystem;

// The data directory lies in the user's profile, whose access list already
// keeps other users out; new files inherit it.
void keep_new_files_private() {}

void make_private_directory(const fs::path& folder) {
    fs::create_directories(folder);
}

void make_private_file(const fs::path&) noexcept {}

void FileCloser::operator()(std::FILE* file) const noexcept {
    std::fclose(file);
}

ReadFile open_regular_file_no_follow(const fs::path& file) {
    HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    // The handle is asked, not the path, so the file that was checked is the file that is read.
    // Links, directories, pipes and devices give null, just as a failed open does.
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & refused) != 0 ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int descriptor =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    // Ownership moves from handle to descriptor to stream; each failure closes only the current
    // owner.
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "rb");
    if (!stream) {
        _close(descriptor); // closes the handle as well
        return nullptr;
    }
    return ReadFile(stream);
}

} // namespace orvik::platform
