// The cancel signal of one job, shared by the job manager, which creates it,
// a cancel request on an HTTP thread, which sets it, and the spooling and
// following code, which reads it. Both flags are set at most once and never
// cleared.
//
// Besides the user's cancel, the signal can say that the agent is shutting
// down (`abandon`): the work then stops at the same points as for a cancel,
// but nothing is recorded and nothing is cancelled at the spooler, exactly
// as if the process had ended there; the next start recovers the job.
#pragma once

#include <atomic>

namespace orvik {

class CancelSignal {
  public:
    void set() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    void abandon() noexcept { abandoned_.store(true, std::memory_order_release); }
    bool is_abandoned() const noexcept { return abandoned_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> abandoned_{false};
};

} // namespace orvik
