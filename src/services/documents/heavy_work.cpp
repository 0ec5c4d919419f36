/*
 * Keeps a count of held slots and makes callers wait while it is at capacity. acquire raises busy_
 * and returns a Slot, whose destructor calls release to lower it and wake one waiter. The count
 * and the budgets share one mutex, and no thread is started here.
 */
#include "services/documents/heavy_work.hpp"

#include <algorithm>
#include <thread>

namespace orvik {

std::size_t default_heavy_work_slots() noexcept {
    // hardware_concurrency may return 0 when the count is unknown; 0 and 1 both become 2.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

std::string stopped_work_message(StopCause cause) {
    switch (cause) {
    case StopCause::out_of_time:
        return "توقفت المعالجة لأنها استغرقت وقتاً أطول من المسموح";
    case StopCause::cancelled:
        return "توقفت المعالجة لأن الطلب أُلغي أو حُذف المستند";
    case StopCause::out_of_memory:
        return "تعذرت المعالجة لأن الملف يحتاج ذاكرة أكبر من المسموح";
    }
    return "توقفت المعالجة";
}

// Zero slots would leave acquire waiting forever, so at least one is kept.
HeavyWork::HeavyWork(std::size_t slots, WorkBudgets budgets)
    : capacity_(std::max<std::size_t>(1, slots)), budgets_(budgets) {}

HeavyWork::Slot::~Slot() {
    // A moved-from Slot has a null owner, so each slot is given back once.
    if (owner_ != nullptr) {
        owner_->release();
    }
}

HeavyWork::Slot HeavyWork::acquire(const StopProbe& stop) {
    std::unique_lock lock(mutex_);
    while (busy_ >= capacity_) {
        if (stop) {
            // The probe runs unlocked, so a slow one cannot hold up release or other callers.
            lock.unlock();
            bool gone = false;
            try {
                gone = stop();
            } catch (...) { // a probe that fails cannot tell; it is asked again
            }
            lock.lock();
            if (gone) {
                throw WorkStopped(StopCause::cancelled);
            }
        }
        // The predicate also sees a slot freed during the probe; a timeout just loops back to ask
        // again.
        freed_.wait_for(lock, WAIT_PROBE_INTERVAL, [this] { return busy_ < capacity_; });
    }
    ++busy_;
    return Slot(this);
}

void HeavyWork::release() noexcept {
    {
        const std::lock_guard lock(mutex_);
        --busy_;
    }
    freed_.notify_one();
}

std::size_t HeavyWork::busy() const {
    const std::lock_guard lock(mutex_);
    return busy_;
}

WorkBudgets HeavyWork::budgets() const {
    const std::lock_guard lock(mutex_);
    return budgets_;
}

void HeavyWork::set_budgets(WorkBudgets budgets) {
    const std::lock_guard lock(mutex_);
    budgets_ = budgets;
}

} // namespace orvik
