// JobStore: print jobs.
#include "services/store/job_store.hpp"

#include "services/store/job_store_records.hpp"
#include "services/store/sqlite/connection.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace orvik {

namespace {

using job_store_records::plan_row_update;
using job_store_records::with_parsed_settings;

// The identity of a job (batch_id, filename, printer_name) and its settings_json are not listed,
// so updates that carry them leave those columns alone.
constexpr std::array<std::string_view, 10> JOB_UPDATE_FIELDS{
    "error",         "status",         "attempts",       "source_path",      "spool_job_id",
    "prepared_path", "preparation_id", "progress_total", "progress_current", "spool_completed_at"};

// Kept in the row and in JobRecord, left out of the untyped record.
constexpr std::string_view SPOOL_COMPLETED_AT = "spool_completed_at";

// SQLite reads a negative LIMIT as no limit, so the lower bound also keeps list_jobs from
// returning the whole table. A limit of -1 or 0 becomes 1, and 1000 becomes 500.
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

// The untyped record of a row: without the completion time, and with the
// parsed settings.
Json job_record_of_row(Json row) {
    row.erase(SPOOL_COMPLETED_AT);
    return with_parsed_settings(std::move(row));
}

// Takes a statement whose parameters are already bound and steps it to the end. No rows give an
// empty array, not null.
Json job_records(sqlite::Statement& statement) {
    Json records = Json::array();
    while (statement.step()) {
        records.push_back(job_record_of_row(statement.row()));
    }
    return records;
}

// SQL NULL, a missing column and a value of another type all read as nullopt; an empty text is
// still a value.
std::optional<std::string> optional_text(const Json& row, std::string_view column) {
    const auto found = row.find(column);
    return found != row.end() && found->is_string()
               ? std::optional<std::string>(found->get<std::string>())
               : std::nullopt;
}

// A missing, NULL or non-integer column reads as 0, so this suits counters but not columns where
// absence has a meaning.
std::int64_t integer(const Json& row, std::string_view column) {
    const auto found = row.find(column);
    return found != row.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

JobRecord typed_record_of_row(const Json& row) {
    JobRecord record;
    record.id = optional_text(row, "id").value_or("");
    record.batch_id = optional_text(row, "batch_id").value_or("");
    record.filename = optional_text(row, "filename").value_or("");
    record.printer_name = optional_text(row, "printer_name").value_or("");
    const std::string status = optional_text(row, "status").value_or("");
    const std::optional<JobStatus> parsed = parse_job_status(status);
    // An unknown status throws instead of falling back to a default, so find_job fails on such a
    // row while get_job still returns it with the text as stored.
    if (!parsed) {
        throw std::runtime_error("Job " + record.id + " has an unknown status: " + status);
    }
    record.status = *parsed;
    record.source_path = optional_text(row, "source_path");
    record.prepared_path = optional_text(row, "prepared_path");
    record.error = optional_text(row, "error");
    record.progress_current = integer(row, "progress_current");
    record.progress_total = integer(row, "progress_total");
    // Not read through integer(), which would turn NULL into job number 0; the difference matters
    // because recover_interrupted decides by whether a number is present.
    const auto spool_job_id = row.find("spool_job_id");
    if (spool_job_id != row.end() && spool_job_id->is_number_integer()) {
        record.spool_job_id = spool_job_id->get<std::int64_t>();
    }
    record.preparation_id = optional_text(row, "preparation_id");
    record.attempts = integer(row, "attempts");
    record.created_at = optional_text(row, "created_at").value_or("");
    record.updated_at = optional_text(row, "updated_at").value_or("");
    record.spool_completed_at = optional_text(row, SPOOL_COMPLETED_AT);
    // Same rule as with_parsed_settings: no text means an empty object, and invalid JSON throws.
    const std::string settings = optional_text(row, "settings_json").value_or("");
    record.settings = settings.empty() ? Json::object() : Json::parse(settings);
    return record;
}

// The status texts of a set, in the order of JobStatus.
std::vector<std::string_view> status_texts(JobStatusSet statuses) {
    std::vector<std::string_view> texts;
    statuses.for_each([&texts](JobStatus status) { texts.push_back(status_text(status)); });
    return texts;
}

// An absent value is stored as NULL, so optional_text later reads it as nullopt; binding an empty
// text would make it look present.
sqlite::Statement& bind_optional(sqlite::Statement& statement, int index,
                                 const std::optional<std::string>& value) {
    return value ? statement.bind(index, *value) : statement.bind_null(index);
}

} // namespace

Json JobStore::create_job(const NewJob& job) {
    // create_jobs returns one entry per input, so the list has a front element even if the row
    // could not be read back.
    return create_jobs({job}).front();
}

std::vector<Json> JobStore::create_jobs(const std::vector<NewJob>& jobs) {
    // The whole batch shares one timestamp, so sorting by created_at does not fix the order of
    // jobs within a batch.
    const std::string now = utc_now();
    // All inserts run in one write, so one that throws leaves none of the batch behind.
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
    // Read back once the write is over, in the order of the input; a row that has vanished by then
    // gives a null entry, which keeps positions matched to `jobs`.
    std::vector<Json> records;
    records.reserve(jobs.size());
    for (const NewJob& job : jobs) {
        records.push_back(get_job(job.job_id).value_or(Json()));
    }
    return records;
}

// The raw row behind both get_job and find_job, with settings_json still as text and
// spool_completed_at still present; each caller converts it to its own form.
std::optional<Json> JobStore::job_row(const std::string& job_id) const {
    auto connection = connect();
    return connection.prepare("SELECT * FROM jobs WHERE id = ?").bind(1, job_id).first_row();
}

std::optional<Json> JobStore::get_job(const std::string& job_id) const {
    std::optional<Json> row = job_row(job_id);
    if (!row) {
        return std::nullopt;
    }
    return job_record_of_row(std::move(*row));
}

std::optional<JobRecord> JobStore::find_job(const std::string& job_id) const {
    const std::optional<Json> row = job_row(job_id);
    if (!row) {
        return std::nullopt;
    }
    return typed_record_of_row(*row);
}

Json JobStore::list_jobs(std::int64_t limit) const {
    auto connection = connect();
    return job_records(
        connection.prepare(NEWEST_JOBS).bind(1, std::clamp(limit, LIST_LIMIT_MIN, LIST_LIMIT_MAX)));
}

// Returns every queued job, oldest first, not just one. Nothing is claimed by reading: a job stays
// queued until its status is updated.
Json JobStore::next_queued() const {
    return list_by_status("queued");
}

// Does not look at the current status, so a "status" among the fields overwrites whatever is
// there. Use transition_job or update_job_while when the change depends on the state the job is
// in.
std::optional<Json> JobStore::update_job(const std::string& job_id, const Json& fields) {
    if (const auto update = plan_row_update("jobs", JOB_UPDATE_FIELDS, fields)) {
        apply(*update, job_id);
    }
    return get_job(job_id);
}

bool JobStore::transition_job(const std::string& job_id, JobStatusSet from, JobStatus to,
                              const Json& fields) {
    // Fields that are not an object count as none here, whereas update_job throws for them unless
    // they are null.
    Json changed = fields.is_object() ? fields : Json::object();
    // Set last, so `to` wins over a "status" the caller put in the fields.
    changed["status"] = std::string(status_text(to));
    return update_job_while(job_id, from, changed);
}

bool JobStore::update_job_while(const std::string& job_id, JobStatusSet from, const Json& fields) {
    const std::vector<std::string_view> statuses = status_texts(from);
    // Must return before the update: run_row_update takes an empty list as no condition at all, so
    // an empty set would otherwise match a job in any status.
    if (statuses.empty()) {
        return false;
    }
    const auto update = plan_row_update("jobs", JOB_UPDATE_FIELDS, fields);
    // The status test is part of the UPDATE itself, so no other writer can get between test and
    // change. For a cancelled job and a set of queued and preparing, "AND status IN (?, ?)"
    // matches no row and the result is false. An unknown id or no allowed field also gives false.
    return update && apply(*update, job_id, statuses);
}

// Meant for a time when no job is being worked on, since it would requeue one that is. A spooling
// job with a spool_job_id is left alone: it already has a number at the spooler, and queuing it
// again could print it twice. created_at and attempts are kept, so a requeued job returns to its
// old place in the oldest-first order.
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

// The text is not checked against JobStatus; an unknown status just finds no rows and gives an
// empty array.
Json JobStore::list_by_status(const std::string& status) const {
    auto connection = connect();
    return job_records(connection.prepare(JOBS_WITH_STATUS_OLDEST_FIRST).bind(1, status));
}

// Same query and order as list_by_status, but with typed records; a row whose settings do not
// parse throws, and the whole list is lost.
std::vector<JobRecord> JobStore::jobs_with_status(JobStatus status) const {
    auto connection = connect();
    auto statement = connection.prepare(JOBS_WITH_STATUS_OLDEST_FIRST);
    statement.bind(1, status_text(status));
    std::vector<JobRecord> records;
    while (statement.step()) {
        records.push_back(typed_record_of_row(statement.row()));
    }
    return records;
}

Json JobStore::cleanup(int retention_days) {
    // Computed once and bound to both statements, so they select the same rows. With 0 days the
    // cutoff is the present moment, and final jobs changed before it are removed however recent
    // they are.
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
        // Collected before the DELETE, since these records are the caller's last view of the
        // removed jobs.
        removed = job_records(connection.prepare(select).bind(1, cutoff));
        connection.prepare(remove).bind(1, cutoff).run();
    });
    return removed;
}

} // namespace orvik
