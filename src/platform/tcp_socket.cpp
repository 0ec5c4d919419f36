// The parts of a connection's ownership that do not depend on the platform;
// closing the handle is each platform's own.
#include "platform/tcp_socket.hpp"

namespace orvik::platform {

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : socket_(other.socket_) {
    other.socket_ = NO_SOCKET;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        close();
        socket_ = other.socket_;
        other.socket_ = NO_SOCKET;
    }
    return *this;
}

TcpConnection::~TcpConnection() {
    close();
}

} // namespace orvik::platform
