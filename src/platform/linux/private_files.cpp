/*
 * Limits files and folders to their owner through the umask and explicit modes, and opens regular
 * files for reading as C streams.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::platform {

namespace fs = std::filesystem;

// Applies to the whole process: a file created with mode 0666 ends up as 0600.
void keep_new_files_private() {
    ::umask(077);
}

void make_private_directory(const fs::path& folder) {
    fs::create_directories(folder);
    // create_directories leaves the mode of an existing folder alone, so it is set here.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

void make_private_file(const fs::path& file) noexcept {
    std::error_code ignored;
    if (fs::is_regular_file(fs::symlink_status(file, ignored))) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, ignored);
    }
}

void FileCloser::operator()(std::FILE* file) const noexcept {
    std::fclose(file);
}

ReadFile open_regular_file_no_follow(const fs::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, which could name another file by now.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(descriptor, "rb");
    if (!stream) {
        ::close(descriptor);
        return nullptr;
    }
    return ReadFile(stream);
}

} // namespace orvik::platform
