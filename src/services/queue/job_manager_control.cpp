// Job control from the HTTP threads: retry, refresh and cancel. Each decides
// by a conditional write from the status it read; a worker or monitor that
// moved the job first keeps the last word (see the notes in job_manager.cpp).
#include "common/errors.hpp"

#include "platform/file_paths.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"
#include "services/store/record_members.hpp"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace orvik {

namespace {

constexpr const char* CANNOT_RETRY = "لا يمكن إعادة هذه المهمة في حالتها الحالية";
constexpr const char* SOURCE_EXPIRED = "انتهت صلاحية الملف الأصلي؛ أضفه إلى القائمة من جديد";
constexpr const char* NOTHING_TO_FOLLOW = "لا توجد متابعة متاحة لهذه المهمة";
constexpr const char* PRINTER_BUSY = "انتظر انتهاء متابعة الطابعة الحالية";
constexpr const char* ALREADY_FINISHED = "المهمة منتهية بالفعل";
constexpr const char* CANCELLED = "تم إلغاء مهمة الطباعة";

// A cancel looks again each time its write finds the job moved on; each
// look follows a change of the job, so a few suffice.
constexpr int CANCEL_LOOKS = 64;

JobRecord existing_job(const JobStore& store, const std::string& job_id) {
    std::optional<JobRecord> job = store.find_job(job_id);
    if (!job) {
        throw NotFoundError(job_id);
    }
    return std::move(*job);
}

Json stored_record(const JobStore& store, const std::string& job_id) {
    std::optional<Json> record = store.get_job(job_id);
    if (!record) {
        throw NotFoundError(job_id);
    }
    return std::move(*record);
}

} // namespace

Json JobManager::retry(const std::string& job_id) {
    const JobRecord job = existing_job(store_, job_id);
    const JobStatusSet retryable{JobStatus::failed, JobStatus::cancelled};
    if (!retryable.contains(job.status)) {
        throw InvalidValueError(CANNOT_RETRY);
    }
    const std::string source = job.source_path.value_or("");
    std::error_code ignored;
    if (source.empty() ||
        !std::filesystem::is_regular_file(platform::path_from_utf8(source), ignored)) {
        throw FileNotFoundError(SOURCE_EXPIRED);
    }
    // Of simultaneous retries one write applies; the others find the job
    // queued already.
    if (!store_.transition_job(job_id, retryable, JobStatus::queued,
                               {{"error", nullptr},
                                {"progress_current", 0},
                                {"progress_total", 0},
                                {"spool_job_id", nullptr},
                                {"spool_completed_at", nullptr}})) {
        throw InvalidValueError(CANNOT_RETRY);
    }
    notify();
    return stored_record(store_, job_id);
}

// The worker that parked a job gives its printer back just after it wrote
// the outcome: a refresh that comes at once waits for that, not for another
// job's worker.
bool JobManager::reserve_printer_after_its_worker(const std::string& job_id,
                                                  const std::string& printer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int misses = 0;;) {
        if (reserve_printer(printer)) {
            return true;
        }
        if (find_cancel_signal(job_id)) {
            misses = 0; // its own worker is still finishing
        } else if (++misses > 3) {
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Json JobManager::refresh_submitted(const std::string& job_id) {
    const JobRecord job = existing_job(store_, job_id);
    const JobStatusSet parked{JobStatus::attention, JobStatus::submitted};
    if (!parked.contains(job.status) || !job.followable_spool_job()) {
        throw InvalidValueError(NOTHING_TO_FOLLOW);
    }
    if (!reserve_printer_after_its_worker(job_id, job.printer_name)) {
        throw InvalidValueError(PRINTER_BUSY);
    }
    bool applied = false;
    try {
        applied = store_.transition_job(job_id, parked, JobStatus::spooling, {{"error", nullptr}});
    } catch (...) {
        release_printer(job.printer_name);
        throw;
    }
    if (!applied) {
        release_printer(job.printer_name); // cancelled meanwhile
        throw InvalidValueError(NOTHING_TO_FOLLOW);
    }
    // launch() gives the reservation back if the thread cannot start.
    launch({}, job.printer_name, job_id, true);
    return stored_record(store_, job_id);
}

Json JobManager::cancel(const std::string& job_id) {
    for (int look = 0; look < CANCEL_LOOKS; ++look) {
        const JobRecord job = existing_job(store_, job_id);
        if (is_final(job.status)) {
            throw InvalidValueError(ALREADY_FINISHED);
        }
        if (const auto signal = find_cancel_signal(job_id)) {
            // A worker or monitor has the job: it writes the outcome.
            signal->set();
            if (const auto number = job.followable_spool_job()) {
                printers_.cancel_spool_job(job.printer_name, number);
            }
            return stored_record(store_, job_id);
        }
        Json fields{{"error", CANCELLED}};
        std::optional<JobRecord> files;
        if (!job.made_from_preparation()) {
            fields["source_path"] = nullptr;
            fields["prepared_path"] = nullptr;
            files = job;
        }
        if (!store_.transition_job(job_id, {job.status}, JobStatus::cancelled, fields)) {
            continue; // taken up, finished or cancelled meanwhile: look again
        }
        // Its document, if the spooler still has it, would print later (a
        // parked job's once the printer is back) or pile up there.
        withdraw_from_spooler(job);
        if (files) {
            remove_job_folder(*files);
        }
        return stored_record(store_, job_id);
    }
    throw std::runtime_error("Print job " + job_id + " kept changing while it was cancelled");
}

} // namespace orvik
