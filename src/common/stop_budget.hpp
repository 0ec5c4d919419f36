// How long a stop request may take, as one budget shared out among the steps
// that run one after the other: running requests finish, connections still
// open after that are shut down, the job manager's dispatcher ends, and the
// job threads give up their work while the application is torn down. The
// process ends at TOTAL whatever is still running.
#pragma once

#include <chrono>

namespace orvik::stop_budget {

using std::chrono::milliseconds;

inline constexpr milliseconds TOTAL{4500};
inline constexpr milliseconds REQUEST_GRACE{1500};
inline constexpr milliseconds CONNECTION_SHUT_DOWN{500};
inline constexpr milliseconds DISPATCHER_STOP{1500};
inline constexpr milliseconds TEARDOWN{1000};

static_assert(REQUEST_GRACE + CONNECTION_SHUT_DOWN + DISPATCHER_STOP + TEARDOWN <= TOTAL,
              "the steps of a stop must fit in its budget");

} // namespace orvik::stop_budget
