#include "common/logging.hpp"

#include "common/log_file.hpp"

#include <cstdio>
#include <mutex>

namespace orvik {
namespace {

// Calls hold the lock for as long as they use the destinations, so that
// replacing one waits for them. Warnings are rare: one at a time is enough,
// and a writer that replaces a destination is never starved by readers.
struct Destinations {
    std::mutex lock;
    LogSink sink;
    std::shared_ptr<LogFile> file;
};

Destinations& destinations() {
    static Destinations instance;
    return instance;
}

void write_to_stderr(const LogRecord& record) {
    std::string line = record.level + ":" + record.logger + ":" + record.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void Logger::warning(std::string_view message) const {
    const LogRecord record{name_, "WARNING", std::string(message)};
    Destinations& current = destinations();
    std::lock_guard hold(current.lock);
    if (current.sink) {
        current.sink(record);
        return;
    }
    write_to_stderr(record);
    if (current.file) {
        current.file->write(record);
    }
}

LogSink set_log_sink(LogSink sink) {
    Destinations& current = destinations();
    std::lock_guard hold(current.lock);
    std::swap(current.sink, sink);
    return sink;
}

std::shared_ptr<LogFile> set_log_file(std::shared_ptr<LogFile> file) {
    Destinations& current = destinations();
    std::lock_guard hold(current.lock);
    std::swap(current.file, file);
    return file;
}

} // namespace orvik
