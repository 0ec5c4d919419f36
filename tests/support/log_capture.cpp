#include "support/log_capture.hpp"

namespace orvik::testing {

LogCapture::LogCapture(std::optional<std::string> logger) : logger_(std::move(logger)) {
    previous_ = set_log_sink([this](const LogRecord& record) {
        if (logger_ && record.logger != *logger_) {
            return;
        }
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    });
}

LogCapture::~LogCapture() {
    // Returns once no thread is still inside this capture's sink.
    set_log_sink(std::move(previous_));
}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

} // namespace orvik::testing
