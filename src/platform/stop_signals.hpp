// Turns the operating system's stop requests (SIGINT and SIGTERM on POSIX,
// console close and Ctrl+C on Windows) into a callback, so the server can
// stop gracefully and its stop hook runs.
#pragma once

#include <functional>
#include <memory>

namespace orvik::platform {

class StopSignalWatcher {
  public:
    // Create before any other thread starts (POSIX threads inherit the
    // blocked signal mask). `on_stop` runs on a thread of the watcher, once
    // per request; it must be safe to call more than once.
    explicit StopSignalWatcher(std::function<void()> on_stop);
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;
    ~StopSignalWatcher();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvik::platform
