// The bounded executor of heavy work: preparations, previews, merges,
// analysis (conversion, image placement) and a print job's preparation each
// hold one of a fixed number of slots while they run, about one per core, so
// heavy requests queue here instead of taking every server thread and all
// the memory. Each piece of work also runs under a WorkBound
// (core/work_bound.hpp): a time budget by kind and an optional stop probe
// (the client has gone, the document was deleted); the engine then stops it
// with WorkStopped.
//
// Thread-safe. Owned by the DocumentManager, which the application state
// owns; the job manager reaches it through the document manager.
#pragma once

#include "core/work_bound.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace orvik {

// How long one piece of work of each kind may run once it holds its slot.
struct WorkBudgets {
    std::chrono::milliseconds preview = std::chrono::seconds(30);
    std::chrono::milliseconds preparation = std::chrono::minutes(10);
};

// std::thread::hardware_concurrency(), at least 2.
std::size_t default_heavy_work_slots() noexcept;

// The user's words for work the engine stopped, without the operation's
// own prefix ("تعذر تجهيز المستند: " and the like).
std::string stopped_work_message(StopCause cause);

class HeavyWork {
  public:
    // How often a waiting acquirer asks its stop probe.
    static constexpr std::chrono::milliseconds WAIT_PROBE_INTERVAL{100};

    explicit HeavyWork(std::size_t slots = default_heavy_work_slots(), WorkBudgets budgets = {});
    HeavyWork(const HeavyWork&) = delete;
    HeavyWork& operator=(const HeavyWork&) = delete;

    // One held slot; given back when destroyed.
    class Slot {
      public:
        Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

      private:
        friend class HeavyWork;
        explicit Slot(HeavyWork* owner) noexcept : owner_(owner) {}
        HeavyWork* owner_;
    };

    // Waits for a free slot. While it waits, `stop` is asked every
    // WAIT_PROBE_INTERVAL; a true answer ends the wait with
    // WorkStopped(StopCause::cancelled). Never nest: work that holds a slot
    // must not acquire another.
    Slot acquire(const StopProbe& stop = {});

    // Runs `work` on this thread holding a slot, under a bound of `budget`
    // and `stop`, and returns its result.
    template <typename F>
    std::invoke_result_t<F&> run(std::chrono::milliseconds budget, const StopProbe& stop,
                                 F&& work) {
        const Slot slot = acquire(stop);
        WorkBound bound(budget, stop);
        const BoundedWork scope(bound);
        return work();
    }

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t busy() const;

    WorkBudgets budgets() const;
    // Tests shorten the budgets; work already running keeps its own.
    void set_budgets(WorkBudgets budgets);

  private:
    void release() noexcept;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t busy_ = 0;
    WorkBudgets budgets_;
};

} // namespace orvik
