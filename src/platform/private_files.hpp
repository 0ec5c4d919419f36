// Keeping the agent's files to the user who runs it, and opening files for
// download without following symbolic links.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

namespace orvik::platform {

// From now on every file and folder this process creates is accessible to
// its owner only (POSIX: umask 077). Where the system protects the user's
// profile folder by its own rules (Windows), nothing changes.
void keep_new_files_private();

// Creates `folder` (and its parents) when missing and restricts it to its
// owner (0700), whatever it allowed before. Throws std::filesystem_error.
void make_private_directory(const std::filesystem::path& folder);

// Restricts an existing file to its owner (0600); a missing file or a
// failure is ignored.
void make_private_file(const std::filesystem::path& file) noexcept;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept;
};
using ReadFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for binary reading. Null when it does not exist, is
// a symbolic link (the link itself is never followed) or is not a regular
// file.
ReadFile open_regular_file_no_follow(const std::filesystem::path& file);

} // namespace orvik::platform
