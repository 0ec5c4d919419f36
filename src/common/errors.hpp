// The error kinds that callers tell apart. Anything else is a plain
// std::exception and ends up as a 500 at the HTTP layer.
#pragma once

#include <stdexcept>
#include <string>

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

} // namespace orvik
