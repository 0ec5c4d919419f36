// One open SQLite connection, owned by one operation and closed with it.
#pragma once

#include "services/sqlite/statement.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

struct sqlite3;

namespace orvik::sqlite {

// What happens to the -wal and -shm files of a WAL database when the last
// connection closes. `keep` spares the delete and re-create on every open and
// close when each operation has its own connection; `remove` is SQLite's
// default, for a connection that must leave no files behind.
enum class WalFiles { keep, remove };

class Connection {
  public:
    // Opens (creating if needed) the database file; a statement that finds
    // the database locked waits up to `busy_timeout` before failing.
    Connection(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout,
               WalFiles wal_files = WalFiles::keep);

    // Runs one or more statements that take no parameters; result rows are
    // discarded.
    void execute(std::string_view sql);
    Statement prepare(std::string_view sql);
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    int changes() const;

    sqlite3* handle() const noexcept { return db_.get(); }

  private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// A write transaction: BEGIN IMMEDIATE on construction, so the write lock
// is taken (waiting the busy timeout) before any statement runs; rolled back
// on destruction unless commit() succeeded.
class Transaction {
  public:
    explicit Transaction(Connection& connection);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    void commit();

  private:
    Connection& connection_;
    bool open_ = true;
};

} // namespace orvik::sqlite
