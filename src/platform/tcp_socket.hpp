// TCP sockets of the HTTP server: the listening socket and the accepted
// connections, with every wait bounded by a timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvik::platform {

// The native socket handle (int on POSIX, SOCKET on Windows).
using NativeSocket = std::intptr_t;
// No socket: -1 on POSIX, INVALID_SOCKET on Windows.
inline constexpr NativeSocket NO_SOCKET = -1;

struct SocketAddress {
    std::string ip;
    int port = 0;
};

enum class WaitResult { ready, timed_out, failed };

// One accepted connection, closed on destruction.
class TcpConnection {
  public:
    explicit TcpConnection(NativeSocket socket) noexcept : socket_(socket) {}
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    ~TcpConnection();

    NativeSocket native() const noexcept { return socket_; }

    // `ready` also when the peer closed or the connection was shut down: the
    // next receive then says so.
    WaitResult wait_readable(std::chrono::milliseconds timeout) const;
    WaitResult wait_writable(std::chrono::milliseconds timeout) const;
    // Bytes received, 0 when the peer closed its side, -1 on failure.
    std::ptrdiff_t receive(char* data, std::size_t size) const;
    // As receive(), without waiting: nullopt when no byte is waiting.
    std::optional<std::ptrdiff_t> receive_waiting(char* data, std::size_t size) const;
    // Bytes sent (possibly fewer than `size`), -1 on failure. Never raises
    // a signal when the peer has gone.
    std::ptrdiff_t send(const char* data, std::size_t size) const;
    // True once the peer has closed its side or the connection failed;
    // never waits and reads nothing. Safe beside another thread's transfer.
    bool peer_closed() const noexcept;
    // Ends the sending direction only (the peer reads the end of the
    // stream); receiving goes on.
    void shut_down_sending() const noexcept;
    // Ends both directions: a wait or transfer of another thread on this
    // connection returns. Safe from any thread while the object lives.
    void shut_down() const noexcept;

    SocketAddress remote_address() const;
    SocketAddress local_address() const;

  private:
    void close() noexcept;

    NativeSocket socket_;
};

class ListenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A listening socket. A port that another process already listens on makes
// construction fail; it is never shared.
class TcpListener {
  public:
    // Binds `host`:`port` (port 0: a free port) and listens. Throws
    // ListenError.
    TcpListener(const std::string& host, int port);
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    int port() const noexcept { return port_; }

    // Waits up to `timeout` for a connection. Accepted connections send
    // small writes at once (no Nagle delay), are not inherited by child
    // processes, and give up a send that makes no progress for
    // `send_timeout`. nullopt when none came, after interrupt(), or when
    // accepting failed (for example no file handle left; it then waits a
    // moment so that the caller does not spin).
    std::optional<TcpConnection> accept(std::chrono::milliseconds timeout,
                                        std::chrono::milliseconds send_timeout);
    // Makes a waiting accept() return soon; safe from any thread.
    void interrupt() noexcept;

  private:
    NativeSocket socket_;
    int port_ = 0;
};

// Raises the process's limit of open files towards `wanted` where the
// system has such a limit; best effort.
void allow_open_files(std::size_t wanted) noexcept;

} // namespace orvik::platform
