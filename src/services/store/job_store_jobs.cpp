// JobStore: print jobs.
#include "services/store/job_store.hpp"

#include "services/store/job_store_records.hpp"
#include "services/store/sqlite/connection.hpp"

#include <algorithm>
#include <array>

namespace orvik {

namespace {

using job_store_records::plan_row_update;
using job_store_records::with_parsed_settings;

constexpr std::array<std::string_view, 9> JOB_UPDATE_FIELDS{
    "error",         "status",         "attempts",       "source_path",     "spool_job_id",
    "prepared_path", "preparation_id", "progress_total", "progress_current"};

constexpr std::int64_t LIST_LIMIT_MIN = 1;
constexpr std::int64_t LIST_LIMIT_MAX = 500;

// The newest ? jobs, read backwards along idx_jobs_created without a sort.
constexpr std::string_view NEWEST_JOBS = "SELECT * FROM jobs ORDER BY created_at DESC LIMIT ?";

// Served by idx_jobs_status_created without a sort; the status follows.
constexpr std::string_view JOBS_WITH_STATUS_OLDEST_FIRST =
    "SELECT * FROM jobs WHERE status = ? ORDER BY created_at ASC";

// Final jobs last changed before a cutoff, which is bound as the parameter.
constexpr std::string_view EXPIRED_FINAL_JOBS =
    " FROM jobs WHERE updated_at < ? AND status IN ('printed', 'failed', 'cancelled')";

Json job_records(sqlite::Statement& statement) {
    Json records = Json::array();
    while (statement.step()) {
        records.push_back(with_parsed_settings(statement.row()));
    }
    return records;
}

sqlite::Statement& bind_optional(sqlite::Statement& statement, int index,
                                 const std::optional<std::string>& value) {
    return value ? statement.bind(index, *value) : statement.bind_null(index);
}

} // namespace

Json JobStore::create_job(const NewJob& job) {
    return create_jobs({job}).front();
}

std::vector<Json> JobStore::create_jobs(const std::vector<NewJob>& jobs) {
    const std::string now = utc_now();
    write([&](sqlite::Connection& connection) {
        for (const NewJob& job : jobs) {
            auto insert = connection.prepare(
                "INSERT INTO jobs (id, batch_id, filename, printer_name, status, settings_json, "
                "source_path, prepared_path, preparation_id, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, 'queued', ?, ?, ?, ?, ?, ?)");
            insert.bind(1, job.job_id)
                .bind(2, job.batch_id)
                .bind(3, job.filename)
                .bind(4, job.printer_name)
                .bind(5, job_store_records::settings_text(job.settings))
                .bind(6, job.source_path);
            bind_optional(insert, 7, job.prepared_path);
            bind_optional(insert, 8, job.preparation_id);
            insert.bind(9, now).bind(10, now).run();
        }
    });
    std::vector<Json> records;
    records.reserve(jobs.size());
    for (const NewJob& job : jobs) {
        records.push_back(get_job(job.job_id).value_or(Json()));
    }
    return records;
}

std::optional<Json> JobStore::get_job(const std::string& job_id) const {
    auto connection = connect();
    auto row = connection.prepare("SELECT * FROM jobs WHERE id = ?").bind(1, job_id).first_row();
    if (!row) {
        return std::nullopt;
    }
    return with_parsed_settings(std::move(*row));
}

Json JobStore::list_jobs(std::int64_t limit) const {
    auto connection = connect();
    return job_records(
        connection.prepare(NEWEST_JOBS).bind(1, std::clamp(limit, LIST_LIMIT_MIN, LIST_LIMIT_MAX)));
}

Json JobStore::next_queued() const {
    return list_by_status("queued");
}

std::optional<Json> JobStore::update_job(const std::string& job_id, const Json& fields) {
    if (const auto update = plan_row_update("jobs", JOB_UPDATE_FIELDS, fields)) {
        apply(*update, job_id);
    }
    return get_job(job_id);
}

void JobStore::recover_interrupted() {
    const std::string now = utc_now();
    write([&](sqlite::Connection& connection) {
        connection
            .prepare("UPDATE jobs SET status = 'queued', error = NULL, updated_at = ? "
                     "WHERE status = 'preparing' OR (status = 'spooling' AND spool_job_id IS NULL)")
            .bind(1, now)
            .run();
    });
}

Json JobStore::list_by_status(const std::string& status) const {
    auto connection = connect();
    return job_records(connection.prepare(JOBS_WITH_STATUS_OLDEST_FIRST).bind(1, status));
}

Json JobStore::cleanup(int retention_days) {
    const std::string cutoff =
        utc_timestamp(std::chrono::system_clock::now() - std::chrono::days(retention_days));
    std::string select = "SELECT *";
    select += EXPIRED_FINAL_JOBS;
    std::string remove = "DELETE";
    remove += EXPIRED_FINAL_JOBS;

    Json removed = Json::array();
    // The selection and the deletion share one transaction under the lock, so
    // no writer can change a job's status between them.
    write([&](sqlite::Connection& connection) {
        removed = job_records(connection.prepare(select).bind(1, cutoff));
        connection.prepare(remove).bind(1, cutoff).run();
    });
    return removed;
}

} // namespace orvik
