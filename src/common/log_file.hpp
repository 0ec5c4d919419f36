// The agent's log file: one line per record ("time logger: message", time in
// UTC), readable by its owner only, rotated by size: when a line would take
// the file past `max_bytes`, "name.1" … "name.<kept-1>" move up by one (the
// oldest goes) and the file starts again empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace orvik {

struct LogRecord;

class LogFile {
  public:
    static constexpr std::uintmax_t DEFAULT_MAX_BYTES = 1024 * 1024;
    static constexpr int DEFAULT_KEPT_FILES = 3;

    // Opens (or creates) `path` for appending. Throws std::system_error when
    // it cannot be opened.
    explicit LogFile(std::filesystem::path path, std::uintmax_t max_bytes = DEFAULT_MAX_BYTES,
                     int kept_files = DEFAULT_KEPT_FILES);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one line; failures are ignored (the record still reached
    // standard error). Safe from several threads.
    void write(const LogRecord& record) noexcept;

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    void open();
    void rotate();

    std::filesystem::path path_;
    std::uintmax_t max_bytes_;
    int kept_files_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;
};

// The line written for `record` at `time`, with its final line feed. Line
// breaks inside the message are written as spaces.
std::string log_line(const LogRecord& record, std::chrono::system_clock::time_point time);

} // namespace orvik
