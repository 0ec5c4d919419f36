// Temporary PDF files of the engine.
#pragma once

#include <filesystem>
#include <utility>

namespace orvik {

// Creates a new, empty, uniquely named ".pdf" file in `folder` (by default
// the system's temporary folder), exclusively (never an existing file), and
// closes it. Throws std::runtime_error when no file can be created.
std::filesystem::path create_temp_pdf(const std::filesystem::path& folder = {});

// Removes a file, ignoring every error.
void remove_quietly(const std::filesystem::path& path) noexcept;

// Owns a file path and removes the file when destroyed, unless released.
class TempFileGuard {
  public:
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) {
            remove_quietly(path_);
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // Hands the file over: it is no longer removed.
    std::filesystem::path release() noexcept { return std::exchange(path_, {}); }

  private:
    std::filesystem::path path_;
};

} // namespace orvik
