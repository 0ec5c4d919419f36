/*
 * Stops engine work by two routes: the working thread asks its installed bound between steps, and
 * a monitor thread aborts the cookie for work that is deep inside MuPDF. Both rely on one atomic
 * cause, where -1 means none. A thread without an installed bound runs without limits.
 */
#include "core/work_bound.hpp"

#include <algorithm>

namespace orvik {
namespace {

// Does not own the bound, which must outlive the BoundedWork that installed it. Threads started by
// the work do not inherit it.
thread_local WorkBound* installed_bound = nullptr;

const char* describe(StopCause cause) {
    switch (cause) {
    case StopCause::out_of_time:
        return "engine work stopped: its time budget has passed";
    case StopCause::cancelled:
        return "engine work stopped: its requester no longer wants it";
    case StopCause::out_of_memory:
        return "engine work stopped: it needs more memory than the engine's budget";
    }
    return "engine work stopped";
}

} // namespace

WorkStopped::WorkStopped(StopCause cause) : MupdfError(describe(cause)), cause_(cause) {}

WorkBound::WorkBound(Clock::duration budget, StopProbe probe,
                     std::chrono::milliseconds probe_interval)
    : deadline_(Clock::now() + budget), probe_(std::move(probe)), interval_(probe_interval) {
    // Work whose requester is already gone does not start.
    if (asks_stop()) {
        // The constructor does not throw for this; the first check() does, and the monitor ends at
        // once because a cause is set.
        stop(StopCause::cancelled);
    }
    monitor_ = std::thread([this] { monitor(); });
}

// The flag is set under the mutex so that the monitor cannot miss it between its test and its
// wait. The join also waits for a probe call in progress.
WorkBound::~WorkBound() {
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    monitor_.join();
}

std::optional<StopCause> WorkBound::stop_cause() const noexcept {
    const int cause = cause_.load(std::memory_order_acquire);
    if (cause >= 0) {
        return static_cast<StopCause>(cause);
    }
    // Tested here as well, so a passed deadline is noticed even before the monitor wakes.
    if (Clock::now() >= deadline_) {
        return StopCause::out_of_time;
    }
    return std::nullopt;
}

void WorkBound::check() const {
    if (const auto cause = stop_cause()) {
        throw WorkStopped(*cause);
    }
}

void WorkBound::stop(StopCause cause) noexcept {
    int none = -1;
    // Succeeds only while the cause is still -1, so the first reason is the one reported.
    cause_.compare_exchange_strong(none, static_cast<int>(cause), std::memory_order_acq_rel);
    // MuPDF's interpreter polls this field from the working thread.
    std::atomic_ref<int>(cookie_.abort).store(1, std::memory_order_release);
}

bool WorkBound::asks_stop() const noexcept {
    if (!probe_) {
        return false;
    }
    try {
        return probe_();
    } catch (...) { // a probe that fails cannot tell; it is asked again later
        return false;
    }
}

void WorkBound::monitor() {
    std::unique_lock lock(mutex_);
    while (!ending_ && cause_.load(std::memory_order_acquire) < 0) {
        if (Clock::now() >= deadline_) {
            stop(StopCause::out_of_time);
            return;
        }
        // The probe may be slow, and holding the mutex meanwhile would block the destructor from
        // setting ending_.
        lock.unlock();
        const bool gone = asks_stop();
        lock.lock();
        if (gone) {
            stop(StopCause::cancelled);
            return;
        }
        // With 50 ms left and an interval of 200 ms, the wait lasts 50 ms, so the deadline is not
        // overshot by a whole interval.
        const Clock::time_point next = std::min(deadline_, Clock::now() + interval_);
        wake_.wait_until(lock, next, [this] { return ending_; });
    }
}

BoundedWork::BoundedWork(WorkBound& bound) noexcept : previous_(installed_bound) {
    installed_bound = &bound;
}

BoundedWork::~BoundedWork() {
    // Scopes must end in reverse order on the thread that opened them, or a wrong bound would be
    // restored.
    installed_bound = previous_;
}

WorkBound* current_work_bound() noexcept {
    return installed_bound;
}

void check_work_bound() {
    if (installed_bound != nullptr) {
        installed_bound->check();
    }
}

fz_cookie* current_work_cookie() noexcept {
    return installed_bound != nullptr ? installed_bound->cookie() : nullptr;
}

} // namespace orvik
