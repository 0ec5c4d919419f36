// Named loggers. The agent only emits warnings; by default they go to standard
// error. The sink can be replaced (tests capture records through it).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvik {

struct LogRecord {
    std::string logger;
    std::string level;
    std::string message;
};

using LogSink = std::function<void(const LogRecord&)>;

class Logger {
  public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    void warning(std::string_view message) const;
    const std::string& name() const noexcept { return name_; }

  private:
    std::string name_;
};

// Replaces the process-wide sink; returns the previous one. An empty sink
// restores the default (standard error).
LogSink set_log_sink(LogSink sink);

} // namespace orvik
