// The reply to work that found the disk holding the data directory full.
#pragma once

#include <exception>

namespace orvik {

inline constexpr int INSUFFICIENT_STORAGE = 507;

// Throws the 507 refusal with DISK_FULL_MESSAGE.
[[noreturn]] void refuse_full_disk();

// Throws that refusal when `failure` came from a full disk; otherwise
// returns, and the caller answers as it would.
void refuse_if_disk_full(const std::exception& failure);

} // namespace orvik
