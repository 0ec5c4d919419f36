/*
 * Turns SIGINT and SIGTERM into a callback on a thread of its own, where on_stop may do things a
 * signal handler must not.
 */
#include "platform/stop_signals.hpp"

#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>

namespace orvik::platform {

struct StopSignalWatcher::State {
    std::function<void()> on_stop;
    sigset_t stop_signals{};
    sigset_t previous_mask{};
    std::atomic<bool> done{false};
    std::thread thread;
};

StopSignalWatcher::StopSignalWatcher(std::function<void()> on_stop)
    : state_(std::make_unique<State>()) {
    state_->on_stop = std::move(on_stop);
    sigemptyset(&state_->stop_signals);
    sigaddset(&state_->stop_signals, SIGINT);
    sigaddset(&state_->stop_signals, SIGTERM);
    // Blocked before the thread starts, so that it inherits the mask; sigtimedwait needs the
    // signals blocked, or their default action could end the process.
    pthread_sigmask(SIG_BLOCK, &state_->stop_signals, &state_->previous_mask);
    state_->thread = std::thread([state = state_.get()] {
        // Bounds the destructor's wait to about 200 ms, plus the time of an on_stop still running.
        const timespec poll{0, 200 * 1000 * 1000};
        while (!state->done.load()) {
            if (sigtimedwait(&state->stop_signals, nullptr, &poll) > 0) {
                state->on_stop();
            }
        }
    });
}

StopSignalWatcher::~StopSignalWatcher() {
    state_->done.store(true);
    state_->thread.join();
    pthread_sigmask(SIG_SETMASK, &state_->previous_mask, nullptr);
}

} // namespace orvik::platform
