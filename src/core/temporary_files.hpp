// Temporary files and folders of the engine and the converter. They live in
// a folder of this process's own inside the system's temporary folder
// (TMPDIR is honoured), so that what a killed process left behind can be told
// from a running agent's files and removed at the next start.
#pragma once

#include "platform/folder_ownership.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace orvik {

// This process's own temporary folder: made on first use, owned (locked) for
// the life of the process and removed with everything in it when the process
// ends normally. Throws std::runtime_error when it cannot be made.
const std::filesystem::path& process_temp_folder();

// Called for each converter process that was left running in an abandoned
// folder and ended (see platform::end_processes_left_in).
using EndedProcessReport =
    std::function<void(const platform::EndedProcess& process, const std::filesystem::path& folder)>;

// Removes the process folders in the system's temporary folder (or in
// `folder`, when one is given) that no live process owns, with everything in
// them. Folders of running processes, whatever their user, are never
// touched, nor this process's own. Returns how many were removed.
std::size_t remove_abandoned_temp_folders(const EndedProcessReport& report = {},
                                          const std::filesystem::path& folder = {}) noexcept;

// Creates a new, empty, uniquely named ".pdf" file in `folder` (by default
// the process's own temporary folder), exclusively (never an existing file),
// and closes it. Throws std::runtime_error when no file can be created.
std::filesystem::path create_temp_pdf(const std::filesystem::path& folder = {});

// Removes a file, ignoring every error.
void remove_quietly(const std::filesystem::path& path) noexcept;

// Owns a file path and removes the file when destroyed, unless released.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            remove_quietly(path_);
        }
    }
    TemporaryFile(TemporaryFile&& other) noexcept : path_(other.release()) {}
    TemporaryFile& operator=(TemporaryFile&& other) noexcept {
        if (this != &other) {
            TemporaryFile old(std::exchange(path_, other.release()));
        }
        return *this;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Hands the file over: it is no longer removed.
    std::filesystem::path release() noexcept { return std::exchange(path_, {}); }

  private:
    std::filesystem::path path_;
};

// A new folder named `prefix` + a random part inside `base` (by default the
// process's own temporary folder), removed with everything in it when the
// owner goes. Throws std::filesystem::filesystem_error.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix, const std::filesystem::path& base = {});
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path path_;
};

} // namespace orvik
