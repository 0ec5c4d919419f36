#include "platform/tcp_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <thread>

namespace orvik::platform {

namespace {

static_assert(NO_SOCKET == static_cast<NativeSocket>(INVALID_SOCKET));

SOCKET handle_of(NativeSocket socket) {
    return static_cast<SOCKET>(socket);
}

WaitResult wait_for(NativeSocket socket, SHORT events, std::chrono::milliseconds timeout) {
    WSAPOLLFD entry{};
    entry.fd = handle_of(socket);
    entry.events = events;
    const auto wait = std::max<std::chrono::milliseconds::rep>(0, timeout.count());
    const int ready = WSAPoll(&entry, 1, static_cast<INT>(std::min<long long>(wait, 0x7fffffff)));
    if (ready > 0) {
        return (entry.revents & POLLNVAL) ? WaitResult::failed : WaitResult::ready;
    }
    return ready == 0 ? WaitResult::timed_out : WaitResult::failed;
}

// Ports are stored in network byte order; ntohs turns the bytes 1F 90 into 8080. An address of
// another family gives an empty ip.
SocketAddress address_of(const sockaddr_storage& storage) {
    char text[INET6_ADDRSTRLEN] = {};
    SocketAddress address;
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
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
SocketAddress named_address(NativeSocket socket, int(WSAAPI* name_of)(SOCKET, sockaddr*, int*)) {
    sockaddr_storage storage{};
    int length = sizeof(storage);
    if (name_of(handle_of(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return {};
    }
    return address_of(storage);
}

// Winsock must be started once per user; WSAStartup counts its callers.
class WinsockUse {
  public:
    WinsockUse() {
        WSADATA data{};
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        // WSACleanup must pair with a successful WSAStartup, so a failed start is not undone.
        if (started_) {
            WSACleanup();
        }
    }

  private:
    bool started_ = false;
};

// A socket bound to `address` and listening, or INVALID_SOCKET.
SOCKET listen_on(const addrinfo& address) {
    // Not inheritable from the start: a child process holding a copy would keep the port in use
    // after this process closed it.
    const SOCKET socket = WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol,
                                     nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    // Without SO_EXCLUSIVEADDRUSE another process could bind the same port
    // with SO_REUSEADDR and take over the agent's requests.
    BOOL yes = TRUE;
    if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof(yes)) != 0 ||
        ::bind(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 ||
        ::listen(socket, SOMAXCONN) != 0) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

} // namespace

// May be called repeatedly: the reset to NO_SOCKET keeps the destructor from closing a handle
// value that Winsock may have reused since.
void TcpConnection::close() noexcept {
    if (socket_ != NO_SOCKET) {
        closesocket(handle_of(socket_));
        socket_ = NO_SOCKET;
    }
}

WaitResult TcpConnection::wait_readable(std::chrono::milliseconds timeout) const {
    return wait_for(socket_, POLLRDNORM, timeout);
}

WaitResult TcpConnection::wait_writable(std::chrono::milliseconds timeout) const {
    return wait_for(socket_, POLLWRNORM, timeout);
}

// Gives the bytes read, 0 once the peer has finished sending, or -1 on error. recv takes an int
// length, so larger sizes are cut to 0x7fffffff.
std::ptrdiff_t TcpConnection::receive(char* data, std::size_t size) const {
    const int length = static_cast<int>(std::min<std::size_t>(size, 0x7fffffff));
    const int got = ::recv(handle_of(socket_), data, length, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

// Reads without waiting. nullopt covers both no data yet and a failed poll, which keeps it apart
// from 0, the peer's close.
std::optional<std::ptrdiff_t> TcpConnection::receive_waiting(char* data, std::size_t size) const {
    if (wait_for(socket_, POLLRDNORM, std::chrono::milliseconds(0)) != WaitResult::ready) {
        return std::nullopt;
    }
    return receive(data, size);
}

// May take fewer bytes than given, so the caller must send the rest itself. On an accepted
// connection, the limit set in accept() ends a blocked call with -1.
std::ptrdiff_t TcpConnection::send(const char* data, std::size_t size) const {
    const int length = static_cast<int>(std::min<std::size_t>(size, 0x7fffffff));
    const int sent = ::send(handle_of(socket_), data, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

bool TcpConnection::peer_closed() const noexcept {
    WSAPOLLFD entry{};
    entry.fd = handle_of(socket_);
    entry.events = POLLRDNORM;
    // A poll that fails is treated like one that finds nothing: the peer counts as still open.
    if (WSAPoll(&entry, 1, 0) <= 0) {
        return false;
    }
    if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return true;
    }
    // Readable: a peek returns at once, 0 when the peer closed.
    char byte = 0;
    return ::recv(handle_of(socket_), &byte, 1, MSG_PEEK) == 0;
}

void TcpConnection::shut_down_sending() const noexcept {
    if (socket_ != NO_SOCKET) {
        ::shutdown(handle_of(socket_), SD_SEND);
    }
}

// Ends both directions but keeps the handle, so its value cannot be reused while another thread is
// still working with it; close() releases it.
void TcpConnection::shut_down() const noexcept {
    if (socket_ != NO_SOCKET) {
        ::shutdown(handle_of(socket_), SD_BOTH);
    }
}

SocketAddress TcpConnection::remote_address() const {
    return named_address(socket_, ::getpeername);
}

SocketAddress TcpConnection::local_address() const {
    return named_address(socket_, ::getsockname);
}

// Tries the addresses the host resolves to in order and keeps the first that can listen, so a name
// with both IPv4 and IPv6 addresses still gets one socket.
TcpListener::TcpListener(const std::string& host, int port) : socket_(NO_SOCKET) {
    static const WinsockUse winsock; // started before the first socket, ended at exit
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        throw ListenError("cannot resolve " + host);
    }
    for (const addrinfo* entry = found; entry && socket_ == NO_SOCKET; entry = entry->ai_next) {
        const SOCKET socket = listen_on(*entry);
        if (socket != INVALID_SOCKET) {
            socket_ = static_cast<NativeSocket>(socket);
        }
    }
    // Freed ahead of the throw below, which would otherwise leak the list.
    freeaddrinfo(found);
    if (socket_ == NO_SOCKET) {
        throw ListenError("cannot listen on " + host + ":" + service);
    }
    // Read back from the socket because with port 0 the system chooses the number during bind.
    port_ = named_address(socket_, ::getsockname).port;
}

TcpListener::~TcpListener() {
    closesocket(handle_of(socket_));
}

std::optional<TcpConnection> TcpListener::accept(std::chrono::milliseconds timeout,
                                                 std::chrono::milliseconds send_timeout) {
    if (wait_for(socket_, POLLRDNORM, timeout) != WaitResult::ready) {
        return std::nullopt;
    }
    const SOCKET socket = ::accept(handle_of(socket_), nullptr, nullptr);
    if (socket == INVALID_SOCKET) {
        // Without handles or buffers the connection can stay queued and the next poll is ready at
        // once; the short sleep keeps a retrying caller from spinning.
        if (WSAGetLastError() == WSAEMFILE || WSAGetLastError() == WSAENOBUFS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    BOOL yes = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof(yes));
    // Winsock expects SO_SNDTIMEO as a DWORD of milliseconds, not a timeval; 0 means no limit.
    const DWORD limit = static_cast<DWORD>(send_timeout.count());
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof(limit));
    return TcpConnection(static_cast<NativeSocket>(socket));
}

void TcpListener::interrupt() noexcept {
    // Winsock does not wake a WSAPoll of another thread on shutdown; the
    // waiting accept() returns at the end of its timeout.
}

void allow_open_files(std::size_t) noexcept {
    // Windows has no per-process limit of sockets to raise.
}

} // namespace orvik::platform
