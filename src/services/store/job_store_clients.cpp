// JobStore: paired browser clients. Only the token's digest is stored.
#include "services/store/job_store.hpp"

#include "services/store/sqlite/connection.hpp"
#include "services/store/sqlite/error.hpp"

#include <sqlite3.h>

namespace orvik {

void JobStore::add_client(const std::string& origin, const std::string& token) {
    const std::string now = utc_now();
    const std::string digest = token_digest(token);

    write([&](sqlite::Connection& connection) {
        connection
            .prepare(
                "INSERT OR REPLACE INTO clients (token_hash, origin, created_at, last_used_at) "
                "VALUES (?, ?, ?, ?)")
            .bind(1, digest)
            .bind(2, origin)
            .bind(3, now)
            .bind(4, now)
            .run();
    });
}

bool JobStore::authorize(const std::string& origin, const std::string& token) {
    if (origin.empty() || token.empty()) {
        return false;
    }
    const std::string digest = token_digest(token);

    std::lock_guard hold(lock_);
    auto lease = reuse_connection();
    sqlite::Connection& connection = *lease;
    // `=` on TEXT is exact, case-sensitive comparison (BINARY collation).
    const bool paired =
        connection.prepare_cached("SELECT 1 FROM clients WHERE token_hash = ? AND origin = ?")
            .bind(1, digest)
            .bind(2, origin)
            .step();
    if (!paired) {
        return false;
    }
    // The time of last use is a note: a disk without room for it must not
    // turn away a paired client.
    try {
        sqlite::Transaction transaction(connection);
        connection.prepare_cached("UPDATE clients SET last_used_at = ? WHERE token_hash = ?")
            .bind(1, utc_now())
            .bind(2, digest)
            .run();
        transaction.commit();
        connection.checkpoint();
    } catch (const sqlite::SqliteError& error) {
        if ((error.code() & 0xff) != SQLITE_FULL) {
            throw;
        }
    }
    return true;
}

bool JobStore::is_origin_paired(const std::string& origin) const {
    if (origin.empty()) {
        return false;
    }
    auto lease = reuse_connection();
    sqlite::Connection& connection = *lease;
    return connection.prepare_cached("SELECT 1 FROM clients WHERE origin = ? LIMIT 1")
        .bind(1, origin)
        .step();
}

Json JobStore::paired_origins() const {
    auto lease = reuse_connection();
    return lease
        ->prepare("SELECT origin, MIN(created_at) AS paired_at, MAX(last_used_at) AS last_used_at "
                  "FROM clients GROUP BY origin ORDER BY paired_at, origin")
        .all_rows();
}

} // namespace orvik
