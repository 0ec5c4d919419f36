// JobStore: paired browser clients. Only the token's digest is stored.
#include "services/store/job_store.hpp"

#include "services/store/sqlite/connection.hpp"
#include "services/store/sqlite/error.hpp"

#include <sqlite3.h>

#include <optional>
#include <string_view>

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

namespace {

// "YYYY-MM-DDTHH:MM": the time of last use is kept to the minute.
std::string_view minute_of(std::string_view timestamp) {
    return timestamp.substr(0, 16);
}

} // namespace

bool JobStore::authorize(const std::string& origin, const std::string& token) {
    if (origin.empty() || token.empty()) {
        return false;
    }
    const std::string digest = token_digest(token);
    std::optional<std::string> last_used;
    {
        auto lease = reuse_connection();
        // `=` on TEXT is exact, case-sensitive comparison (BINARY collation).
        auto query = lease->prepare_cached(
            "SELECT last_used_at FROM clients WHERE token_hash = ? AND origin = ?");
        query.bind(1, digest).bind(2, origin);
        if (!query.step()) {
            return false;
        }
        const Json row = query.row();
        const auto stored = row.find("last_used_at");
        if (stored != row.end() && stored->is_string()) {
            last_used = stored->get<std::string>();
        }
    }
    // The time of last use is written once a minute at most, so that requests
    // do not queue behind the store's writes; within its minute it stays
    // right. It is a note: a disk without room for it must not turn away a
    // paired client.
    const std::string now = utc_now();
    if (last_used && minute_of(*last_used) == minute_of(now)) {
        return true;
    }
    try {
        std::lock_guard hold(lock_);
        auto lease = reuse_connection();
        sqlite::Connection& connection = *lease;
        sqlite::Transaction transaction(connection);
        connection.prepare_cached("UPDATE clients SET last_used_at = ? WHERE token_hash = ?")
            .bind(1, now)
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
