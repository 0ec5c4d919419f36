// Collects the warnings logged while it lives, from any thread. Given a
// logger's name, only that logger's records: a test then sees no record of
// work it does not check (a start-up repair, a clean-up).
#pragma once

#include "common/logging.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

class LogCapture {
  public:
    explicit LogCapture(std::optional<std::string> logger = std::nullopt);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;

  private:
    std::optional<std::string> logger_;
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
    LogSink previous_;
};

} // namespace orvik::testing
