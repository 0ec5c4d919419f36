// Bounds on one piece of engine work: a time budget and a stop probe (the
// requester is gone, the document was deleted, the job was cancelled).
//
// A WorkBound is installed on the thread that does the work with
// `BoundedWork`; the engine's page loops call `check_work_bound()` between
// pages and its renders hand the bound's cookie to MuPDF, whose interpreter
// gives up when the cookie is aborted. A monitor thread owned by the bound
// asks the probe at a fixed interval and aborts the cookie as soon as the
// budget has passed or the probe says stop, so a render that never reaches a
// page boundary still ends.
#pragma once

#include "core/mupdf_error.hpp"

#include <mupdf/fitz.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvik {

// Why engine work ended before its result.
enum class StopCause {
    out_of_time,   // the work's time budget passed
    cancelled,     // the stop probe answered true
    out_of_memory, // the engine's memory budget refused an allocation
};

// Engine work that was stopped; what() is an English detail for the log. A
// MupdfError, so that code which gives up on a file the library cannot
// handle gives up on this one too.
class WorkStopped : public MupdfError {
  public:
    explicit WorkStopped(StopCause cause);
    StopCause cause() const noexcept { return cause_; }

  private:
    StopCause cause_;
};

// True when the work's requester no longer wants the result. Asked once when
// the bound is made, then on the bound's monitor thread; it must be
// thread-safe.
using StopProbe = std::function<bool()>;

class WorkBound {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds DEFAULT_PROBE_INTERVAL{200};

    explicit WorkBound(Clock::duration budget, StopProbe probe = {},
                       std::chrono::milliseconds probe_interval = DEFAULT_PROBE_INTERVAL);
    ~WorkBound();
    WorkBound(const WorkBound&) = delete;
    WorkBound& operator=(const WorkBound&) = delete;

    // Why the work must stop, or nullopt while it may go on.
    std::optional<StopCause> stop_cause() const noexcept;
    // Throws WorkStopped when the work must stop.
    void check() const;
    // The cookie for MuPDF's interpreter; aborted when the work must stop.
    fz_cookie* cookie() noexcept { return &cookie_; }

  private:
    bool asks_stop() const noexcept;
    void monitor();
    void stop(StopCause cause) noexcept;

    Clock::time_point deadline_;
    StopProbe probe_;
    std::chrono::milliseconds interval_;
    std::atomic<int> cause_{-1};
    fz_cookie cookie_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::thread monitor_;
};

// Installs a bound on this thread for the life of the scope (nested scopes
// restore the outer bound).
class BoundedWork {
  public:
    explicit BoundedWork(WorkBound& bound) noexcept;
    ~BoundedWork();
    BoundedWork(const BoundedWork&) = delete;
    BoundedWork& operator=(const BoundedWork&) = delete;

  private:
    WorkBound* previous_;
};

// The bound installed on this thread, or null.
WorkBound* current_work_bound() noexcept;
// Throws WorkStopped when this thread's bound says stop; nothing without one.
void check_work_bound();
// This thread's bound's cookie, or null.
fz_cookie* current_work_cookie() noexcept;

} // namespace orvik
