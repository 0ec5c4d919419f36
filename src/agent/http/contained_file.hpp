// Files that may be sent to a client: only regular files inside the folder
// that owns them, reached without any symbolic link.
#pragma once

#include <filesystem>
#include <optional>

namespace orvik::http {

// `file` when it lies strictly inside `root` and neither it nor any folder
// between `root` and it is a symbolic link, and it is a regular file;
// nullopt otherwise. `root` itself may be reached through links.
std::optional<std::filesystem::path> contained_regular_file(const std::filesystem::path& root,
                                                            const std::filesystem::path& file);

} // namespace orvik::http
