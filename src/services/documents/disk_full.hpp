// Telling a full disk apart from other failures, wherever it shows: our own
// DiskFullError, a system error saying so, or SQLite's "database or disk is
// full".
#pragma once

#include <exception>
#include <filesystem>

namespace orvik {

// True when `failure` says the disk had no room left.
bool is_disk_full_failure(const std::exception& failure) noexcept;

// std::filesystem::copy_file, overwriting `to`. A copy that fails because
// `to`'s disk has no room for `from` throws DiskFullError (the library may
// report a short copy as a plain I/O error); any other failure as the library
// reports it.
void copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace orvik
