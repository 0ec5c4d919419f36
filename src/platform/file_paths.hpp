// Paths as text and files by path. Stored paths and the names MuPDF and
// SQLite open are UTF-8; Windows keeps paths as UTF-16 and reads a narrow
// name in the ANSI code page, which cannot hold every letter (an Arabic user
// name in the profile path), so files open by their wide name there.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::platform {

// The UTF-8 text of `path`.
std::string utf8_of(const std::filesystem::path& path);

// The path that the UTF-8 text `text` names.
std::filesystem::path path_from_utf8(std::string_view text);

// std::fopen by path; nullptr with errno set when it fails.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

} // namespace orvik::platform
