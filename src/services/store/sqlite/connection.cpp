#include "services/store/sqlite/connection.hpp"

#include "platform/file_paths.hpp"
#include "services/store/sqlite/error.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace orvik::sqlite {

namespace {

// The library's memory statistics take one process-wide mutex on every
// allocation of every connection, which serialises concurrent requests;
// nothing here reads them. Only possible before the library's first use,
// and harmless (refused) after it.
void configure_library_once() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}

// "file://" and the absolute path, every byte outside the unreserved set and
// "/" and ":" percent-encoded: a URI that SQLite reads back as the same path.
std::string file_uri(const std::filesystem::path& path) {
    const std::u8string text = std::filesystem::absolute(path).generic_u8string();
    const std::string generic(text.begin(), text.end());
    std::string uri = "file://";
    if (!generic.starts_with('/')) {
        uri += '/'; // a drive letter
    }
    for (const char character : generic) {
        const auto byte = static_cast<unsigned char>(character);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/' || byte == ':';
        if (plain) {
            uri += character;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri;
}

int open_flags(Access access) {
    switch (access) {
    case Access::create:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case Access::existing:
        return SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI;
    case Access::read_only:
        return SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    }
    return SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
}

std::string file_name(const std::filesystem::path& path, Access access) {
    switch (access) {
    case Access::create:
        return platform::utf8_of(path);
    case Access::existing:
        return file_uri(path);
    case Access::read_only:
        return file_uri(path) + "?mode=ro";
    }
    return file_uri(path) + "?mode=ro";
}

} // namespace

void Connection::Closer::operator()(sqlite3* db) const noexcept {
    sqlite3_close_v2(db);
}

Connection::Connection(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout,
                       WalFiles wal_files, Access access) {
    configure_library_once();
    sqlite3* raw = nullptr;
    const std::string file = file_name(path, access);
    const int code = sqlite3_open_v2(file.c_str(), &raw, open_flags(access), nullptr);
    db_.reset(raw); // sqlite3 hands out a handle even on failure; it must be closed
    check(code, raw, "cannot open database");
    check(sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count())), raw,
          "cannot set busy timeout");
    sqlite3_extended_result_codes(raw, 1);
    if (access == Access::read_only) {
        execute("PRAGMA query_only=ON");
        return; // the side files are whoever writes the database's to keep or remove
    }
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

void Connection::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

Statement Connection::prepare(std::string_view sql) {
    return Statement(db_.get(), sql);
}

Statement Connection::prepare_cached(std::string_view sql) {
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        sqlite3_stmt* raw = nullptr;
        const int code = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                            SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        std::unique_ptr<sqlite3_stmt, Finalizer> prepared(raw);
        check(code, db_.get(), "cannot prepare statement");
        found = prepared_.emplace(std::string(sql), std::move(prepared)).first;
    }
    return Statement::reusing(db_.get(), found->second.get());
}

bool Connection::is_kept_prepared(sqlite3_stmt* statement) const noexcept {
    for (const auto& [sql, prepared] : prepared_) {
        if (prepared.get() == statement) {
            return true;
        }
    }
    return false;
}

int Connection::changes() const {
    return sqlite3_changes(db_.get());
}

bool Connection::is_idle() const noexcept {
    if (!db_ || sqlite3_get_autocommit(db_.get()) == 0) {
        return false;
    }
    // Statements kept prepared are idle once reset; any other is in use.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db_.get(), nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(db_.get(), statement)) {
        if (sqlite3_stmt_busy(statement) != 0 || !is_kept_prepared(statement)) {
            return false;
        }
    }
    return true;
}

void Connection::checkpoint() noexcept {
    sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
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
