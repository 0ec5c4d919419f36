// JobStore construction, connections and schema; timestamps and digests.
#include "services/store/job_store.hpp"

#include "common/sha256.hpp"

#include "services/store/job_store_records.hpp"
#include "services/store/sqlite/connection.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace orvik {

namespace {

constexpr std::chrono::milliseconds BUSY_TIMEOUT{30'000};
// Idle connections kept for the checks of paired clients: about as many as
// requests are authorized at once.
constexpr std::size_t IDLE_CONNECTIONS = 32;

// Both connect() and the pool's factory open connections here, so pooled and one-off connections
// start with the same settings.
sqlite::Connection open_connection(const std::filesystem::path& db_path) {
    sqlite::Connection connection(db_path, BUSY_TIMEOUT);
    connection.execute("PRAGMA journal_mode=WAL");
    // SQLite holds this setting per connection and ignores a change to it inside a transaction, so
    // it is made at every open, before a Transaction can begin. Without it, ON DELETE CASCADE
    // would not remove a document's preparations.
    connection.execute("PRAGMA foreign_keys=ON");
    return connection;
}

// Order matters: a database written by an older agent is upgraded by the
// ALTERs in init_db, which append the columns it lacks to `jobs`:
// `preparation_id`, then `spool_completed_at`.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    batch_id TEXT NOT NULL,
    filename TEXT NOT NULL,
    printer_name TEXT NOT NULL,
    status TEXT NOT NULL,
    settings_json TEXT NOT NULL,
    source_path TEXT,
    prepared_path TEXT,
    error TEXT,
    progress_current INTEGER NOT NULL DEFAULT 0,
    progress_total INTEGER NOT NULL DEFAULT 0,
    spool_job_id INTEGER,
    preparation_id TEXT,
    attempts INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    spool_completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_jobs_status_created ON jobs(status, created_at);
CREATE INDEX IF NOT EXISTS idx_jobs_printer_status ON jobs(printer_name, status, created_at);
-- Listing the newest jobs stays flat however many rows the table holds.
CREATE INDEX IF NOT EXISTS idx_jobs_created ON jobs(created_at);
CREATE TABLE IF NOT EXISTS clients (
    token_hash TEXT PRIMARY KEY,
    origin TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_used_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_clients_origin ON clients(origin);
CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY,
    filename TEXT NOT NULL,
    extension TEXT NOT NULL,
    status TEXT NOT NULL,
    source_path TEXT NOT NULL,
    pdf_path TEXT,
    page_count INTEGER NOT NULL DEFAULT 0,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS preparations (
    id TEXT PRIMARY KEY,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    settings_json TEXT NOT NULL,
    prepared_path TEXT,
    source_pages INTEGER NOT NULL DEFAULT 0,
    output_sides INTEGER NOT NULL DEFAULT 0,
    physical_sheets INTEGER NOT NULL DEFAULT 0,
    copies INTEGER NOT NULL DEFAULT 1,
    error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_preparations_document ON preparations(document_id);
)sql";

} // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day non-negative for times before 1970
    // too: one microsecond before the epoch falls on day -1 and gives 1969-12-31T23:59:59.999999.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};

    std::array<char, 48> text{};
    // Zero-padded fields of fixed width make text order equal time order for years 0000 to 9999,
    // which the queries comparing timestamps as text depend on.
    int length = std::snprintf(
        text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()));
    const auto fraction = clock.subseconds().count();
    // Leaving out a zero fraction keeps the order within a second: "+" sorts before ".", so
    // "12:30:00+00:00" comes before "12:30:00.000042+00:00". The six-digit padding is needed for
    // the same reason, as 42 microseconds must become ".000042".
    if (fraction != 0) {
        length += std::snprintf(text.data() + length, text.size() - static_cast<size_t>(length),
                                ".%06d", static_cast<int>(fraction));
    }
    return std::string(text.data(), static_cast<size_t>(length)) + "+00:00";
}

std::string utc_now() {
    return utc_timestamp(std::chrono::system_clock::now());
}

// The same token must give the same digest every time: authorize() finds a client by comparing
// digests, so a different hash here would leave every stored pairing unmatched.
std::string token_digest(std::string_view token) {
    return sha256_hex(token);
}

// db_path_ is declared before connections_, so it is already set when the lambda takes its own
// copy of the path.
JobStore::JobStore(std::filesystem::path db_path)
    : db_path_(std::move(db_path)),
      connections_([path = db_path_] { return open_connection(path); }, IDLE_CONNECTIONS) {
    // A bare file name has an empty parent path; making it absolute first yields the current
    // folder instead.
    std::filesystem::create_directories(std::filesystem::absolute(db_path_).parent_path());
    init_db(); // nothing else can reach the store yet, so no lock
}

JobStore::~JobStore() = default;

sqlite::Connection JobStore::connect() const {
    return open_connection(db_path_);
}

// The connection is held for as long as the lease lives, so callers keep the lease in scope while
// they use its statements.
sqlite::ConnectionPool::Lease JobStore::reuse_connection() const {
    return connections_.acquire();
}

// `statements` must work through the connection it is given and not call write() again. The
// re-entrant lock would let the inner call in, but its separate connection would wait for this
// transaction's write lock until the busy timeout ran out, then fail.
void JobStore::write(const std::function<void(sqlite::Connection&)>& statements) {
    std::lock_guard hold(lock_);
    auto connection = connect();
    // Declared after the lock and the connection, so if `statements` throws, the rollback runs
    // first, while the connection is still open and the lock still held.
    sqlite::Transaction transaction(connection);
    statements(connection);
    transaction.commit();
    // The database file alone holds every committed row, as it did when no
    // idle connection stayed open and the last close copied them.
    connection.checkpoint();
}

bool JobStore::apply(const job_store_records::RowUpdate& update, const std::string& id,
                     std::span<const std::string_view> statuses) {
    // Taken before the wait for the store lock, so the recorded time is when the change was asked
    // for and may be slightly earlier than the commit.
    const std::string now = utc_now();
    bool applied = false;
    // write() returns nothing, so the result comes out through the captured flag; when the write
    // throws, the exception leaves apply() and no result is returned.
    write([&](sqlite::Connection& connection) {
        applied = job_store_records::run_row_update(connection, update, now, id, statuses);
    });
    return applied;
}

void JobStore::init_db() {
    auto connection = connect();
    sqlite::Transaction transaction(connection);
    // IF NOT EXISTS leaves an existing `jobs` table exactly as it is, so columns it lacks have to
    // be looked for afterwards. In a new database both are found and neither ALTER runs.
    connection.execute(SCHEMA);

    bool has_preparation_id = false;
    bool has_spool_completed_at = false;
    auto columns = connection.prepare("PRAGMA table_info(jobs)");
    while (columns.step()) {
        const std::string name = columns.row().value("name", "");
        has_preparation_id = has_preparation_id || name == "preparation_id";
        has_spool_completed_at = has_spool_completed_at || name == "spool_completed_at";
    }
    // Rows already in the table get NULL here, which JobRecord reads as a job not made from a
    // preparation.
    if (!has_preparation_id) {
        connection.execute("ALTER TABLE jobs ADD COLUMN preparation_id TEXT");
    }
    if (!has_spool_completed_at) {
        connection.execute("ALTER TABLE jobs ADD COLUMN spool_completed_at TEXT");
        // An older agent did not record when a document was handed over
        // whole; the documents it left at the spooler are followed as it
        // would have followed them.
        connection.execute("UPDATE jobs SET spool_completed_at = updated_at "
                           "WHERE status = 'spooling' AND spool_job_id IS NOT NULL");
    }
    // The new columns and the filled-in hand-over times are committed together. If any step fails,
    // the next start still finds the columns missing and repeats the whole upgrade, including the
    // UPDATE that runs only when its column is added.
    transaction.commit();
    connection.checkpoint();
}

} // namespace orvik
