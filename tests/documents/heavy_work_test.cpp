// The heavy-work limiter: never more work than slots, a waiting request that
// leaves stops waiting, and a slot always comes back.
#include "services/documents/heavy_work.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;

// Eight threads compete for two slots. The peak must equal 2: more would break the limit, and less
// would mean the slots never worked side by side.
TEST(HeavyWork, RunsNoMoreWorkAtOnceThanItsSlots) {
    HeavyWork heavy_work(2);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::thread> requests;
    for (int k = 0; k < 8; ++k) {
        requests.emplace_back([&] {
            heavy_work.run(1min, {}, [&] {
                const int now = ++running;
                int seen = most.load();
                // A failed exchange reloads seen, so the loop ends once another thread has
                // recorded a peak at least as high as now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Keeps a slot occupied long enough for the work to overlap; without it the peak
                // might stay at 1.
                std::this_thread::sleep_for(5ms);
                --running;
            });
        });
    }
    for (auto& request : requests) {
        request.join();
    }
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(heavy_work.busy(), 0u);
}

TEST(HeavyWork, WaitingRequestThatLeavesStopsWaiting) {
    HeavyWork heavy_work(1);
    const HeavyWork::Slot held = heavy_work.acquire();
    std::atomic<bool> gone{false};
    std::optional<StopCause> cause;
    std::thread waiting([&] {
        try {
            heavy_work.acquire([&] { return gone.load(); });
        } catch (const WorkStopped& stopped) {
            cause = stopped.cause();
        }
    });
    // The flag may be set before or after the thread begins to wait; both must end in cancelled.
    // The cause is read only after the join, so it needs no lock.
    gone = true;
    waiting.join();
    EXPECT_EQ(cause, StopCause::cancelled);
    EXPECT_EQ(heavy_work.busy(), 1u); // only the held slot
}

TEST(HeavyWork, SlotComesBackWhenTheWorkFails) {
    HeavyWork heavy_work(1);
    EXPECT_THROW(heavy_work.run(1min, {}, [] { throw std::runtime_error("failed"); }),
                 std::runtime_error);
    EXPECT_EQ(heavy_work.busy(), 0u);
    // With a single slot, this second run could not start if the failure had kept it.
    EXPECT_EQ(heavy_work.run(1min, {}, [] { return 7; }), 7);
}

TEST(HeavyWork, WorkRunsUnderItsBudget) {
    HeavyWork heavy_work(1);
    // A budget of zero is already spent at the first check.
    EXPECT_THROW(heavy_work.run(0ms, {}, [] { check_work_bound(); }), WorkStopped);
    EXPECT_EQ(current_work_bound(), nullptr);
}

TEST(HeavyWork, HasAtLeastTwoSlotsByDefault) {
    EXPECT_GE(HeavyWork().capacity(),
              std::max<std::size_t>(2, std::thread::hardware_concurrency()));
}

} // namespace
} // namespace orvik::testing
