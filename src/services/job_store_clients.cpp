// JobStore: paired browser clients. Only the token's digest is stored.
#include "services/job_store.hpp"

#include "services/sqlite/connection.hpp"

namespace orvik {

// OR REPLACE makes a row that clashes on a unique key give way to the new one, so its created_at
// starts again from now.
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

// Digest and origin must match in the same row: a token paired for one origin is refused when it
// comes from another. Success also moves last_used_at forward.
bool JobStore::authorize(const std::string& origin, const std::string& token) {
    if (origin.empty() || token.empty()) {
        return false;
    }
    const std::string digest = token_digest(token);

    // Held to the end, so the lookup and the update run as one step among holders of lock_.
    std::lock_guard hold(lock_);
    auto connection = connect();
    // `=` on TEXT is exact, case-sensitive comparison (BINARY collation).
    const bool paired =
        connection.prepare("SELECT 1 FROM clients WHERE token_hash = ? AND origin = ?")
            .bind(1, digest)
            .bind(2, origin)
            .step();
    // Refused callers leave before the transaction and write nothing.
    if (!paired) {
        return false;
    }
    sqlite::Transaction transaction(connection);
    connection.prepare("UPDATE clients SET last_used_at = ? WHERE token_hash = ?")
        .bind(1, utc_now())
        .bind(2, digest)
        .run();
    transaction.commit();
    return true;
}

// Tells only that some client of this origin exists; it proves nothing about a token, which is
// authorize's task.
bool JobStore::is_origin_paired(const std::string& origin) const {
    if (origin.empty()) {
        return false;
    }
    auto connection = connect();
    return connection.prepare("SELECT 1 FROM clients WHERE origin = ? LIMIT 1")
        .bind(1, origin)
        .step();
}

} // namespace orvik
