/*
 * Appends log records to a file as single lines and starts a new file when the size limit would be
 * passed. write formats the record, then under the mutex rotates if needed, reopens if no file is
 * open, writes and flushes. size_ follows the length of the open file and decides the rotation. A
 * failed open throws in the constructor, while later failures are swallowed.
 */
#include "common/log_file.hpp"

#include "common/logging.hpp"
#include "platform/file_paths.hpp"
#include "platform/private_files.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

std::string two_digits(unsigned value) {
    return std::string{static_cast<char>('0' + value / 10 % 10),
                       static_cast<char>('0' + value % 10)};
}

std::string utc_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds toward the past even before 1970, which keeps the time of day below from being
    // negative.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, "%06lld",
                  static_cast<long long>(clock.subseconds().count()));
    return std::to_string(static_cast<int>(date.year())) + "-" +
           two_digits(static_cast<unsigned>(date.month())) + "-" +
           two_digits(static_cast<unsigned>(date.day())) + "T" +
           two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.minutes().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.seconds().count())) + "." + fraction + "Z";
}

fs::path numbered(const fs::path& path, int number) {
    fs::path result = path;
    // Appends to the name itself, where /= would add a directory level: "a.log" becomes "a.log.1".
    result += "." + std::to_string(number);
    return result;
}

} // namespace

std::string log_line(const LogRecord& record, std::chrono::system_clock::time_point time) {
    std::string line = utc_text(time) + " " + record.level + " " + record.logger + ": ";
    for (const char c : record.message) {
        line += c == '\n' || c == '\r' ? ' ' : c;
    }
    line += '\n';
    return line;
}

LogFile::LogFile(fs::path path, std::uintmax_t max_bytes, int kept_files)
    : path_(std::move(path)), max_bytes_(max_bytes), kept_files_(kept_files < 1 ? 1 : kept_files) {
    open();
    if (!file_) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot open the log file " + platform::utf8_of(path_));
    }
}

LogFile::~LogFile() {
    if (file_) {
        std::fclose(file_);
    }
}

void LogFile::open() {
    // Append mode keeps the lines of an earlier run, so size_ has to start from the file's real
    // length.
    file_ = platform::open_file(path_, "ab");
    if (!file_) {
        return;
    }
    platform::make_private_file(path_);
    std::error_code error;
    const auto size = fs::file_size(path_, error);
    size_ = error ? 0 : size;
}

void LogFile::rotate() {
    // Closed first: Windows renames no file that is open.
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ignored;
    // kept_files_ counts the current file too. With 3, ".2" is removed, ".1" becomes ".2" and the
    // current file becomes ".1".
    fs::remove(numbered(path_, kept_files_ - 1), ignored);
    // Goes from the highest number down, so that each target name has already been vacated.
    for (int number = kept_files_ - 2; number >= 1; --number) {
        fs::rename(numbered(path_, number), numbered(path_, number + 1), ignored);
    }
    if (kept_files_ > 1) {
        fs::rename(path_, numbered(path_, 1), ignored);
    } else {
        fs::remove(path_, ignored);
    }
    open();
}

void LogFile::write(const LogRecord& record) noexcept {
    try {
        const std::string line = log_line(record, std::chrono::system_clock::now());
        std::lock_guard hold(mutex_);
        // With a limit of 100 and 90 bytes written, a 20-byte line rotates first; at 80 it still
        // fits. An empty file is never rotated, so a line longer than the limit is written whole.
        if (file_ && size_ > 0 && size_ + line.size() > max_bytes_) {
            rotate();
        }
        if (!file_) {
            open(); // it may have been moved away, or the disk was full
        }
        if (!file_) {
            return;
        }
        if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) {
            size_ += line.size();
        }
        std::fflush(file_);
    } catch (...) {
        // Logging never fails the caller.
    }
}

} // namespace orvik
