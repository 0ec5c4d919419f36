// A job record with typed members, as the print queue works with it. The
// store makes it from the row (job_store_jobs.cpp); texts become JobStatus
// there and nowhere else. The public form of a job is made from the untyped
// record (JobStore::get_job), whose members are the row's columns.
#pragma once

#include "common/json.hpp"
#include "services/store/job_status.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace orvik {

struct JobRecord {
    std::string id;
    std::string batch_id;
    std::string filename;
    std::string printer_name;
    JobStatus status = JobStatus::queued;
    std::optional<std::string> source_path;
    std::optional<std::string> prepared_path;
    std::optional<std::string> error;
    std::int64_t progress_current = 0;
    std::int64_t progress_total = 0;
    // The spooler's number of the current attempt: none before spooling
    // starts, 0 when the spooler gave none.
    std::optional<std::int64_t> spool_job_id;
    std::optional<std::string> preparation_id;
    std::int64_t attempts = 0;
    std::string created_at;
    std::string updated_at;
    // When the current attempt's spooler document was handed over whole
    // (EndDoc returned); none while it is being sent or was never finished.
    std::optional<std::string> spool_completed_at;
    Json settings = Json::object();

    bool made_from_preparation() const { return preparation_id.has_value(); }
    // A spooler number that can be followed or cancelled (neither none nor 0).
    std::optional<std::int64_t> followable_spool_job() const {
        return spool_job_id && *spool_job_id != 0 ? spool_job_id : std::nullopt;
    }
};

} // namespace orvik
