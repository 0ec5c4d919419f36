#include "platform/listen_socket.hpp"

#include <sys/socket.h>

namespace orvik::platform {

bool set_listen_socket_options(std::intptr_t socket) {
    // SO_REUSEADDR lets a restarted agent bind while old connections linger
    // in TIME_WAIT; it never lets two sockets listen on one port. No
    // SO_REUSEPORT: that would let a second agent share the port.
    int yes = 1;
    return setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0;
}

} // namespace orvik::platform
