#include "platform/tcp_socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvik::platform {

namespace {

int fd_of(NativeSocket socket) {
    return static_cast<int>(socket);
}

// poll takes a negative timeout as wait forever, so a deadline already 5 ms past, given as -5,
// becomes 0 and returns at once.
int poll_timeout(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
}

WaitResult wait_for(NativeSocket socket, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd_of(socket), events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, poll_timeout(timeout));
        if (ready > 0) {
            // A hang-up or socket error also counts as ready; the caller's next read or write then
            // reports it.
            return (entry.revents & POLLNVAL) ? WaitResult::failed : WaitResult::ready;
        }
        if (ready == 0) {
            return WaitResult::timed_out;
        }
        if (errno != EINTR) {
            return WaitResult::failed;
        }
    }
}

SocketAddress address_of(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    SocketAddress address;
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
        // Ports are stored in network byte order: the bytes 0x1F 0x90 mean 8080.
        address.port = ntohs(in.sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
        address.port = ntohs(in6.sin6_port);
    }
    address.ip = text;
    return address;
}

// The address that getpeername or getsockname gives for `socket`; empty when
// it fails.
SocketAddress named_address(NativeSocket socket, int (*name_of)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (name_of(fd_of(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return {};
    }
    return address_of(storage);
}

// A socket bound to `address` and listening, or -1.
int listen_on(const addrinfo& address) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    // SO_REUSEADDR lets a restarted agent bind while old connections linger
    // in TIME_WAIT; it never lets two sockets listen on one port. No
    // SO_REUSEPORT: that would let a second agent share the port.
    int yes = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0 ||
        ::bind(fd, address.ai_addr, address.ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void TcpConnection::close() noexcept {
    if (socket_ != NO_SOCKET) {
        ::close(fd_of(socket_));
        socket_ = NO_SOCKET;
    }
}

WaitResult TcpConnection::wait_readable(std::chrono::milliseconds timeout) const {
    return wait_for(socket_, POLLIN, timeout);
}

WaitResult TcpConnection::wait_writable(std::chrono::milliseconds timeout) const {
    return wait_for(socket_, POLLOUT, timeout);
}

std::ptrdiff_t TcpConnection::receive(char* data, std::size_t size) const {
    for (;;) {
        const ssize_t got = ::recv(fd_of(socket_), data, size, 0);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// Never blocks, and tells three outcomes apart besides data: nullopt when nothing has arrived yet,
// 0 when the peer has finished sending, -1 on an error.
std::optional<std::ptrdiff_t> TcpConnection::receive_waiting(char* data, std::size_t size) const {
    for (;;) {
        const ssize_t got = ::recv(fd_of(socket_), data, size, MSG_DONTWAIT);
        if (got >= 0) {
            return got;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that could
// end the process. The count can be less than size, so callers must send the rest themselves.
std::ptrdiff_t TcpConnection::send(const char* data, std::size_t size) const {
    for (;;) {
        const ssize_t sent = ::send(fd_of(socket_), data, size, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) {
            return sent;
        }
    }
}

// The peer's end of sending counts as closed even while unread data remains. The one-byte peek
// leaves its byte for the next receive. After close() the descriptor is -1, which poll skips,
// giving false.
bool TcpConnection::peer_closed() const noexcept {
    pollfd entry{fd_of(socket_), POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
        return true;
    }
    char byte = 0;
    return ::recv(fd_of(socket_), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void TcpConnection::shut_down_sending() const noexcept {
    if (socket_ != NO_SOCKET) {
        ::shutdown(fd_of(socket_), SHUT_WR);
    }
}

// Wakes a thread blocked in this connection's reads or writes but keeps the descriptor, whose
// number could otherwise be reused while that thread still holds it.
void TcpConnection::shut_down() const noexcept {
    if (socket_ != NO_SOCKET) {
        ::shutdown(fd_of(socket_), SHUT_RDWR);
    }
}

SocketAddress TcpConnection::remote_address() const {
    return named_address(socket_, ::getpeername);
}

SocketAddress TcpConnection::local_address() const {
    return named_address(socket_, ::getsockname);
}

TcpListener::TcpListener(const std::string& host, int port) : socket_(NO_SOCKET) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        throw ListenError("cannot resolve " + host);
    }
    // Stops at the first address that works, so a name with several addresses is served on one of
    // them.
    for (const addrinfo* entry = found; entry && socket_ == NO_SOCKET; entry = entry->ai_next) {
        const int fd = listen_on(*entry);
        if (fd >= 0) {
            socket_ = fd;
        }
    }
    freeaddrinfo(found);
    if (socket_ == NO_SOCKET) {
        throw ListenError("cannot listen on " + host + ":" + service);
    }
    // Port 0 lets the system choose a free port, so the real number is read back from the socket.
    port_ = named_address(socket_, ::getsockname).port;
}

TcpListener::~TcpListener() {
    ::close(fd_of(socket_));
}

std::optional<TcpConnection> TcpListener::accept(std::chrono::milliseconds timeout,
                                                 std::chrono::milliseconds send_timeout) {
    if (wait_for(socket_, POLLIN, timeout) != WaitResult::ready) {
        return std::nullopt;
    }
    const int fd = ::accept4(fd_of(socket_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // In these cases the pending connection can stay queued and poll would report it again at
        // once; the pause keeps an accept loop from spinning.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    timeval limit{};
    // 2500 ms becomes 2 s and 500000 µs; 0 ms means sends may block without limit.
    limit.tv_sec = static_cast<time_t>(send_timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((send_timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    return TcpConnection(fd);
}

// accept() then returns nullopt just as after a timeout, so its caller needs another sign to stop.
void TcpListener::interrupt() noexcept {
    // A shut-down listening socket wakes its poll at once and accepts nothing.
    ::shutdown(fd_of(socket_), SHUT_RDWR);
}

// Raises the soft limit, never lowers it, and stays within the hard limit: wanting 4096 with 1024
// soft and 2048 hard gives 2048. Failures are ignored, so callers cannot count on the full number.
void allow_open_files(std::size_t wanted) noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) {
        return;
    }
    limit.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace orvik::platform
