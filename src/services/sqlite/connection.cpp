#include "services/sqlite/connection.hpp"

#include "services/sqlite/error.hpp"

#include <sqlite3.h>

#include <string>

namespace orvik::sqlite {

void Connection::Closer::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}

Connection::Connection(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout,
                       WalFiles wal_files) {
    sqlite3* raw = nullptr;
    const std::string file = path.string();
    const int code =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw); // sqlite3 hands out a handle even on failure; it must be closed
    check(code, raw, "cannot open database");
    check(sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count())), raw,
          "cannot set busy timeout");
    sqlite3_extended_result_codes(raw, 1);
    int persist = wal_files == WalFiles::keep ? 1 : 0;
    const int persisted = sqlite3_file_control(raw, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (persisted != SQLITE_NOTFOUND) { // a database without files has nothing to keep
        check(persisted, raw, "cannot set the WAL file mode");
    }
    if (wal_files == WalFiles::keep) {
        // A kept WAL is cut to nothing by the last close's checkpoint: frames
        // left in it would be read back and copied again by the next open.
        execute("PRAGMA journal_size_limit=0");
    }
}

void Connection::execute(std::string_view sql) {
    const std::string text(sql);
    char* error = nullptr;
    const int code = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error); // the same text is available from sqlite3_errmsg
    check(code, db_.get(), "statement failed");
}

Statement Connection::prepare(std::string_view sql) {
    return Statement(db_.get(), sql);
}

int Connection::changes() const {
    return sqlite3_changes(db_.get());
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (open_) {
        // A failed statement may already have ended the transaction.
        if (sqlite3_get_autocommit(connection_.handle()) == 0) {
            sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
}

void Transaction::commit() {
    connection_.execute("COMMIT");
    open_ = false;
}

} // namespace orvik::sqlite
