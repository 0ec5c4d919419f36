/*
 * Hands each warning to one process-wide sink, or to standard error while that sink is empty. A
 * mutex guards both reading and replacing the sink.
 */
#include "common/logging.hpp"

#include <cstdio>
#include <mutex>

namespace orvik {
namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& current_sink() {
    static LogSink sink;
    return sink;
}

void write_to_stderr(const LogRecord& record) {
    std::string line = record.level + ":" + record.logger + ":" + record.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void Logger::warning(std::string_view message) const {
    LogRecord record{name_, "WARNING", std::string(message)};
    LogSink sink;
    {
        // Only the copy is made under the lock. The sink runs outside it, so it may itself log or
        // replace the sink without deadlock.
        std::lock_guard lock(sink_mutex());
        sink = current_sink();
    }
    if (sink) {
        sink(record);
    } else {
        write_to_stderr(record);
    }
}

LogSink set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex());
    LogSink previous = std::move(current_sink());
    current_sink() = std::move(sink);
    return previous;
}

} // namespace orvik
