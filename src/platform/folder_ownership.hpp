// Telling a folder of a running process from one that an ended process
// (killed, crashed) left behind: the owner holds a lock inside the folder for
// as long as it lives, and the system releases it when the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvik::platform {

// Holds the owner lock of one folder (the folder must exist) until destroyed.
// Throws std::system_error when the lock cannot be taken.
class FolderOwnership {
  public:
    explicit FolderOwnership(const std::filesystem::path& folder);
    ~FolderOwnership();
    FolderOwnership(const FolderOwnership&) = delete;
    FolderOwnership& operator=(const FolderOwnership&) = delete;

    // False in a child process that a fork copied the owner into: such a
    // child must leave the folder alone.
    bool held_by_this_process() const noexcept;

  private:
    std::intptr_t handle_;
    std::intptr_t owner_process_;
};

// True while a live process holds the owner lock of `folder`, or when that
// cannot be told (a lock file that cannot be opened). A folder without a lock
// file (never owned, or owned by a process that ended before its lock was
// written) counts as not owned.
bool folder_is_owned(const std::filesystem::path& folder);

// A process that end_processes_left_in ended.
struct EndedProcess {
    std::int64_t id = 0;
    std::filesystem::path executable;
};

// Ends the converter processes (LibreOffice's own executables: soffice.bin,
// oosplash, soffice) of this user that an ended owner of `folder` left
// running with a path inside it on their command line (started with their
// profile there), and waits briefly for them to go, so that the folder can
// be removed. Any other process is left alone, whatever its command line
// names. Where a process's children end with it (Windows job objects), there
// are none and nothing happens. Returns the processes it ended.
std::vector<EndedProcess> end_processes_left_in(const std::filesystem::path& folder) noexcept;

// Creates `file` exclusively: false when it already exists, true when this
// call made it (empty, closed, readable by its owner only). Throws
// std::system_error on any other failure.
bool create_new_file(const std::filesystem::path& file);

} // namespace orvik::platform
