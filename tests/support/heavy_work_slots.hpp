// Holding every heavy-work slot, so that work started meanwhile must wait.
#pragma once

#include "services/documents/heavy_work.hpp"

#include <vector>

namespace orvik::testing {

// Every slot of `heavy_work`, held until the vector is cleared or goes.
inline std::vector<HeavyWork::Slot> take_every_slot(HeavyWork& heavy_work) {
    std::vector<HeavyWork::Slot> taken;
    taken.reserve(heavy_work.capacity());
    for (std::size_t k = 0; k < heavy_work.capacity(); ++k) {
        taken.push_back(heavy_work.acquire());
    }
    return taken;
}

} // namespace orvik::testing
