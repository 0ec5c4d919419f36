// The agent's persistent metadata store: one SQLite file ("jobs.db") holding
// print jobs, uploaded documents, their print preparations and paired clients.
//
// Rules every operation follows:
// - each operation has a connection of its own while it runs (WAL journal,
//   foreign keys on, 30 s busy timeout); record operations open theirs and
//   close it when they end, while the checks of paired clients, which every
//   request makes, take one of a few idle connections kept open for them;
// - writes run under one re-entrant store lock, inside one transaction that
//   is committed when every statement succeeded and rolled back otherwise;
//   reads take no lock and see a consistent snapshot thanks to the WAL;
//   after each write the committed pages are copied into the database file
//   (a checkpoint that never waits for readers);
// - an operation that returns the changed record reads it back afterwards,
//   outside the lock;
// - values are always bound as statement parameters; column names of updates
//   come only from fixed allowlists.
//
// Records are orvik::Json objects keyed by column name, in table order.
// Preparation (and job) records carry the parsed `settings` object, appended
// last, instead of the `settings_json` text. Database failures reach the
// caller as sqlite::SqliteError (a std::runtime_error); nothing is retried.
//
// One JobStore is shared by every thread of the agent.
#pragma once

#include "common/json.hpp"
#include "services/store/job_record.hpp"
#include "services/store/job_status.hpp"
#include "services/store/sqlite/connection_pool.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

namespace sqlite {
class Connection;
}
namespace job_store_records {
struct RowUpdate;
}

// ISO-8601 UTC text with microseconds and "+00:00", e.g.
// "2024-05-01T12:30:00.123456+00:00"; the fraction is left out when the
// microseconds are zero ("2024-05-01T12:30:00+00:00"). Compared as text.
std::string utc_timestamp(std::chrono::system_clock::time_point time);
std::string utc_now();

// SHA-256 of the token's bytes as 64 lower-case hexadecimal digits.
std::string token_digest(std::string_view token);

// The values of a new job (create_job).
struct NewJob {
    std::string job_id;
    std::string batch_id;
    std::string filename;
    std::string printer_name;
    Json settings = Json::object();
    std::string source_path;
    std::optional<std::string> prepared_path = std::nullopt;
    std::optional<std::string> preparation_id = std::nullopt;
};

class JobStore {
  public:
    // Creates the containing folder and the database with its complete schema
    // (migrating an older `jobs` table); throws when that is impossible.
    explicit JobStore(std::filesystem::path db_path);

    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;
    ~JobStore();

    // The path exactly as given to the constructor.
    const std::filesystem::path& db_path() const noexcept { return db_path_; }

    // --- Paired clients ----------------------------------------------------

    // Stores a pairing of `origin` (kept exactly as given) with the digest of
    // `token`, replacing a row with the same digest.
    void add_client(const std::string& origin, const std::string& token);
    // True when `token` was paired by exactly `origin` (case-sensitive);
    // records the use in `last_used_at`. Empty origin or token: false, no I/O.
    bool authorize(const std::string& origin, const std::string& token);
    // True when at least one token was paired by exactly `origin`.
    bool is_origin_paired(const std::string& origin) const;
    // One record per paired origin, in order of pairing: `origin`,
    // `paired_at` (its first pairing) and `last_used_at` (its latest use).
    // No token digest leaves the store this way.
    Json paired_origins() const;

    // --- Jobs ----------------------------------------------------------------
    //
    // Job records: every column of `jobs` in table order except
    // `settings_json` and `spool_completed_at`, then the parsed `settings`.
    // Newest and oldest compare `created_at` as text. The typed JobRecord
    // carries `spool_completed_at` as well.

    // Inserts a job with status "queued"; returns the record read back.
    Json create_job(const NewJob& job);
    // Inserts every job in one transaction, so a failure stores none of
    // them; returns their records in the same order.
    std::vector<Json> create_jobs(const std::vector<NewJob>& jobs);
    std::optional<Json> get_job(const std::string& job_id) const;
    // At most `limit` (clamped to 1 … 500) records, newest first (an array).
    Json list_jobs(std::int64_t limit = 100) const;
    // Every "queued" record, oldest first (an array; one indexed query).
    Json next_queued() const;
    std::optional<JobRecord> find_job(const std::string& job_id) const;
    // Only `error`, `status`, `attempts`, `source_path`, `spool_job_id`,
    // `prepared_path`, `preparation_id`, `progress_total`,
    // `progress_current` and `spool_completed_at` are applied; others are
    // dropped. Null sets NULL. With no applicable field nothing is written
    // and the current record is returned. Returns nullopt when no row has
    // that id.
    std::optional<Json> update_job(const std::string& job_id, const Json& fields);
    // One conditional write: `status` = `to` and `fields` (as update_job
    // applies them) only while the job's status is one of `from`. True when
    // it applied; false, with nothing written, when the job is gone or has
    // moved on. Every change of a job's status goes through here.
    bool transition_job(const std::string& job_id, JobStatusSet from, JobStatus to,
                        const Json& fields = Json::object());
    // `fields` (as update_job applies them) only while the job's status is
    // one of `from`; true when the write applied.
    bool update_job_while(const std::string& job_id, JobStatusSet from, const Json& fields);
    // "preparing" jobs, and "spooling" jobs without a spool number, go back
    // to "queued" with `error` cleared; nothing else changes.
    void recover_interrupted();
    // Every record with exactly that status, oldest first (an array).
    Json list_by_status(const std::string& status) const;
    std::vector<JobRecord> jobs_with_status(JobStatus status) const;
    // Deletes the "printed", "failed" and "cancelled" jobs last updated more
    // than `retention_days` ago; returns their records (an array).
    Json cleanup(int retention_days);

    // --- Documents -----------------------------------------------------------

    // Inserts a document with status "analyzing"; returns the record.
    Json create_document(const std::string& document_id, const std::string& filename,
                         const std::string& extension, const std::string& source_path,
                         std::int64_t size_bytes);
    std::optional<Json> get_document(const std::string& document_id) const;
    // `fields` is an object; only `error`, `status`, `pdf_path` and
    // `page_count` are applied, others are dropped. Null sets NULL. With no
    // applicable field nothing is written and the current record is returned.
    // Returns nullopt when no row has that id.
    std::optional<Json> update_document(const std::string& document_id, const Json& fields);
    // Deletes the document and its preparations in one transaction; returns
    // the record as it was before, or nullopt when there was none. Jobs and
    // files are not touched.
    std::optional<Json> delete_document(const std::string& document_id);
    // True while a job in "queued", "preparing" or "spooling" prints one of
    // the document's preparations.
    bool document_in_use(const std::string& document_id) const;
    // Documents whose `updated_at` is older than now minus `retention_hours`
    // and that are not in use, in no particular order (a JSON array).
    Json expired_documents(int retention_hours) const;

    // --- Preparations --------------------------------------------------------

    // Inserts a preparation with status "preparing" and `settings` stored as
    // JSON text (non-ASCII written as itself); the document must exist.
    Json create_preparation(const std::string& preparation_id, const std::string& document_id,
                            const Json& settings);
    std::optional<Json> get_preparation(const std::string& preparation_id) const;
    // Only `error`, `copies`, `status`, `output_sides`, `source_pages`,
    // `prepared_path` and `physical_sheets` are applied; otherwise as
    // update_document.
    std::optional<Json> update_preparation(const std::string& preparation_id, const Json& fields);

    // --- Repair at start (job_store_repair.cpp) -------------------------------

    // Documents still "analyzing" and preparations still "preparing" become
    // "failed" with the given errors, in one transaction; returns the
    // preparations that were failed this way (records as they are now).
    Json fail_unfinished_work(const std::string& document_error,
                              const std::string& preparation_error);
    // The ids of every document record.
    std::vector<std::string> document_ids() const;

  private:
    sqlite::Connection connect() const;
    // For the checks of paired clients that every request makes: a
    // connection left idle by an earlier check, or a new one.
    sqlite::ConnectionPool::Lease reuse_connection() const;
    void init_db();
    // Runs `statements` under the store lock in one transaction, committed
    // when they return and rolled back when they throw.
    void write(const std::function<void(sqlite::Connection&)>& statements);
    bool apply(const job_store_records::RowUpdate& update, const std::string& id,
               std::span<const std::string_view> statuses = {});
    std::optional<Json> job_row(const std::string& job_id) const;

    std::filesystem::path db_path_;
    mutable std::recursive_mutex lock_;
    mutable sqlite::ConnectionPool connections_;
};

} // namespace orvik
