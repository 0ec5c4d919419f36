// The open connections of the HTTP server, each served on a thread of its
// own, at most `capacity` at once. A connection is idle while it waits for
// a request (also while the request's head arrives) and busy from its head
// to the end of its reply. Closing the set shuts idle connections down at
// once; a busy one ends after its reply.
#pragma once

#include "platform/sized_thread.hpp"
#include "platform/tcp_socket.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::http {

class ConnectionSet;

// A connection's own view of its entry, used by its thread.
class ConnectionUse {
  public:
    ConnectionUse(ConnectionSet& set, std::uint64_t id) : set_(set), id_(id) {}

    void begin_request();
    void end_request();
    // True once the set is closing: no further request may start.
    bool closing() const;

  private:
    ConnectionSet& set_;
    std::uint64_t id_;
};

class ConnectionSet {
  public:
    using Clock = std::chrono::steady_clock;
    // Serves one connection until it should close; runs on the connection's
    // thread and must not throw.
    using Serve = std::function<void(const platform::TcpConnection&, ConnectionUse&)>;

    ConnectionSet(std::size_t capacity, std::size_t stack_bytes, Serve serve);
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;
    // Closes the set and waits for every connection.
    ~ConnectionSet();

    // Serves `connection` on a thread of its own. A connection beyond the
    // capacity, or one that comes while closing, is closed at once (false).
    bool admit(platform::TcpConnection connection);
    // From now on no request starts: idle connections are shut down at once.
    void close();
    // Shuts every connection down, busy ones too: a handler waiting for its
    // peer fails at once.
    void shut_down_all();
    // Waits for every connection to end, at most until `until`; true when
    // none is left.
    bool wait_until_empty(std::optional<Clock::time_point> until);
    std::size_t size() const;
    // True when the connection from `peer` has gone (closed by the client,
    // or no longer open) or the set is closing: work done for its request
    // may stop. Never waits; safe from any thread.
    bool request_abandoned(const platform::SocketAddress& peer) const;

  private:
    friend class ConnectionUse;

    struct Entry {
        platform::TcpConnection connection;
        platform::SocketAddress peer;
        bool busy = false;
        std::optional<platform::SizedThread> thread;
    };

    void run(std::uint64_t id, const platform::TcpConnection& connection);
    void set_busy(std::uint64_t id, bool busy);
    // Drops the peer index entry of connection `id`; the mutex is held.
    void unindex(std::uint64_t id, const platform::SocketAddress& peer);
    void join_finished();

    const std::size_t capacity_;
    const std::size_t stack_bytes_;
    Serve serve_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Entry> entries_;
    // Open connections by the client's address and port (loopback clients
    // differ by port while their connections are open).
    std::map<std::pair<std::string, int>, std::uint64_t> by_peer_;
    std::vector<platform::SizedThread> finished_;
    std::uint64_t next_id_ = 0;
    std::atomic<bool> closing_{false}; // set under mutex_, read without it
};

} // namespace orvik::http
