// Options of the agent's listening socket: a port that another process
// already listens on must make binding fail, never be shared.
#pragma once

#include <cstdint>

namespace orvik::platform {

// `socket` is the native socket handle (int on POSIX, SOCKET on Windows).
// Returns false when an option could not be set.
bool set_listen_socket_options(std::intptr_t socket);

} // namespace orvik::platform
