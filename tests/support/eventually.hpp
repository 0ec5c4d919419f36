// Waiting in tests for what another thread or process does a moment later:
// a worker removing a job's files just after it writes the job's last
// status, a stopped render giving its slot back.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvik::testing {

// Polls `condition` until it holds, for at most `limit`; whether it came to
// hold.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace orvik::testing
