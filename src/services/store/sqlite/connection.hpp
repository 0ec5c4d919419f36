// One open SQLite connection, used by one operation at a time.
#pragma once

#include "services/store/sqlite/statement.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace orvik::sqlite {

// What happens to the -wal and -shm files of a WAL database when the last
// connection closes. `keep` spares the delete and re-create on every open and
// close when each operation has its own connection; `remove` is SQLite's
// default, for a connection that must leave no files behind.
enum class WalFiles { keep, remove };

// How the file is opened. `create` opens for writing and makes the file when
// it is missing; `existing` opens an existing file for writing; `read_only`
// opens an existing file that this connection never writes (mode=ro, and
// every statement refused that would change it).
enum class Access { create, existing, read_only };

class Connection {
  public:
    // Opens (creating if needed) the database file; a statement that finds
    // the database locked waits up to `busy_timeout` before failing.
    Connection(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout,
               WalFiles wal_files = WalFiles::keep, Access access = Access::create);

    // Runs one or more statements that take no parameters; result rows are
    // discarded.
    void execute(std::string_view sql);
    Statement prepare(std::string_view sql);
    // The same, kept prepared on this connection for its next use: for the
    // statements of every request, whose parsing would cost more than
    // running them. One use of a given text at a time.
    Statement prepare_cached(std::string_view sql);
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    int changes() const;
    // True outside a transaction with no statement running: fit for the
    // next operation.
    bool is_idle() const noexcept;
    // Copies committed WAL frames into the database file as far as readers
    // allow, without waiting for them.
    void checkpoint() noexcept;

    sqlite3* handle() const noexcept { return db_.get(); }

  private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept;
    };
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    bool is_kept_prepared(sqlite3_stmt* statement) const noexcept;

    std::unique_ptr<sqlite3, Closer> db_;
    // Finalized before the connection closes (members end in reverse order).
    std::map<std::string, std::unique_ptr<sqlite3_stmt, Finalizer>, std::less<>> prepared_;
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
