// Named loggers. The agent only emits warnings; by default they go to standard
// error and, once the program opens one, to the log file as well. The sink can
// be replaced (tests capture records through it); it then receives every
// record instead of both.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvik {

class LogFile;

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
// restores the default. Waits for calls of the previous sink that are in
// flight, so that once it returns the previous sink is never called again. A
// sink must not log, nor replace the sink.
LogSink set_log_sink(LogSink sink);

// From now on the default destination also writes to `file`; null stops it.
// Waits like set_log_sink; returns the previous file.
std::shared_ptr<LogFile> set_log_file(std::shared_ptr<LogFile> file);

} // namespace orvik
