#include "platform/stop_signals.hpp"

#include <windows.h>

#include <mutex>

namespace orvik::platform {

namespace {

// SetConsoleCtrlHandler takes a plain function, so the active callback has
// to live at file scope; only one watcher exists at a time.
std::mutex callback_mutex;
std::function<void()>* active_callback = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    std::lock_guard lock(callback_mutex);
    if (active_callback) {
        (*active_callback)();
    }
    return TRUE;
}

} // namespace

struct StopSignalWatcher::State {
    std::function<void()> on_stop;
};

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop)
    : state_(std::make_unique<State>()) {
    state_->on_stop = std::move(on_stop);
    {
        std::lock_guard lock(callback_mutex);
        active_callback = &state_->on_stop;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignalWatcher::~StopSignalWatcher() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(callback_mutex);
    active_callback = nullptr;
}

} // namespace orvik::platform
