#include "platform/listen_socket.hpp"

#include <winsock2.h>

namespace orvik::platform {

bool set_listen_socket_options(std::intptr_t socket) {
    // Without SO_EXCLUSIVEADDRUSE another process could bind the same port
    // with SO_REUSEADDR and take over the agent's requests.
    BOOL yes = TRUE;
    return setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&yes), sizeof(yes)) == 0;
}

} // namespace orvik::platform
