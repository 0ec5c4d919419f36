// The error kinds that callers tell apart. Anything else is a plain
// std::exception and ends up as a 500 at the HTTP layer.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace orvik {

// A record or file that does not exist; carries the missing identifier or path.
class NotFoundError : public std::runtime_error {
  public:
    explicit NotFoundError(std::string missing)
        : std::runtime_error(missing), missing_(std::move(missing)) {}
    const std::string& missing() const noexcept { return missing_; }

  private:
    std::string missing_;
};

// A value the user supplied that cannot be used; carries an Arabic message.
class InvalidValueError : public std::runtime_error {
  public:
    explicit InvalidValueError(const std::string& message) : std::runtime_error(message) {}
};

// A job's source file that has gone missing; carries an Arabic message.
class FileNotFoundError : public std::runtime_error {
  public:
    explicit FileNotFoundError(const std::string& message) : std::runtime_error(message) {}
};

// What the user is told when the disk holding the data directory is full.
inline constexpr const char* DISK_FULL_MESSAGE = "لا توجد مساحة كافية على القرص لإكمال العملية";

// A write that failed for lack of space; carries DISK_FULL_MESSAGE.
class DiskFullError : public std::runtime_error {
  public:
    DiskFullError() : std::runtime_error(DISK_FULL_MESSAGE) {}
};

// True for the error code of a write that found no space left on the disk.
inline bool is_disk_full(const std::error_code& code) noexcept {
    return code == std::errc::no_space_on_device;
}

} // namespace orvik
