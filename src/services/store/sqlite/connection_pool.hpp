// Idle connections of one database kept for the next operation. Opening a
// connection costs dozens of system calls and a fresh schema parse, which a
// short read (a status check) would otherwise pay on every call; each
// operation still has a connection of its own while it runs.
#pragma once

#include "services/store/sqlite/connection.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace orvik::sqlite {

class ConnectionPool {
  public:
    using Open = std::function<Connection()>;

    // `open` makes a new connection when none is idle; at most `max_idle`
    // are kept.
    ConnectionPool(Open open, std::size_t max_idle);
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // One operation's use of a connection: handed back when it ends, unless
    // it was left inside a transaction or with a statement still running.
    class Lease {
      public:
        Lease(ConnectionPool& pool, Connection connection)
            : pool_(pool), connection_(std::move(connection)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        Connection& operator*() noexcept { return *connection_; }
        Connection* operator->() noexcept { return &*connection_; }

      private:
        ConnectionPool& pool_;
        std::optional<Connection> connection_;
    };

    Lease acquire();

  private:
    void give_back(Connection connection);

    Open open_;
    const std::size_t max_idle_;
    std::mutex mutex_;
    std::vector<Connection> idle_;
};

} // namespace orvik::sqlite
