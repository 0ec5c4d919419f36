// Job control from the HTTP threads: retry, refresh and cancel. Each reads
// the job's status once; a worker or monitor may change it meanwhile, and
// then has the last word (see the notes in job_manager.cpp).
#include "common/errors.hpp"

#include "platform/file_paths.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"
#include "services/store/record_members.hpp"

#include <system_error>

namespace orvik {

namespace {

constexpr const char* CANNOT_RETRY = "لا يمكن إعادة هذه المهمة في حالتها الحالية";
constexpr const char* SOURCE_EXPIRED = "انتهت صلاحية الملف الأصلي؛ أضفه إلى القائمة من جديد";
constexpr const char* NOTHING_TO_FOLLOW = "لا توجد متابعة متاحة لهذه المهمة";
constexpr const char* PRINTER_BUSY = "انتظر انتهاء متابعة الطابعة الحالية";
constexpr const char* ALREADY_FINISHED = "المهمة منتهية بالفعل";
constexpr const char* CANCELLED = "تم إلغاء مهمة الطباعة";

Json existing_job(const JobStore& store, const std::string& job_id) {
    std::optional<Json> job = store.get_job(job_id);
    if (!job) {
        throw NotFoundError(job_id);
    }
    return std::move(*job);
}

} // namespace

Json JobManager::retry(const std::string& job_id) {
    const Json job = existing_job(store_, job_id);
    const std::string status = text_of(job, "status");
    if (status != "failed" && status != "cancelled") {
        throw InvalidValueError(CANNOT_RETRY);
    }
    const std::string source = text_of(job, "source_path");
    std::error_code ignored;
    if (source.empty() ||
        !std::filesystem::is_regular_file(platform::path_from_utf8(source), ignored)) {
        throw FileNotFoundError(SOURCE_EXPIRED);
    }
    const std::optional<Json> queued = store_.update_job(job_id, {{"status", "queued"},
                                                                  {"error", nullptr},
                                                                  {"progress_current", 0},
                                                                  {"progress_total", 0},
                                                                  {"spool_job_id", nullptr}});
    notify();
    return queued.value_or(Json());
}

Json JobManager::refresh_submitted(const std::string& job_id) {
    const Json job = existing_job(store_, job_id);
    const std::string status = text_of(job, "status");
    const auto number = spool_number_of(job);
    if ((status != "attention" && status != "submitted") || !number || *number == 0) {
        throw InvalidValueError(NOTHING_TO_FOLLOW);
    }
    const std::string printer = text_of(job, "printer_name");
    if (!reserve_printer(printer)) {
        throw InvalidValueError(PRINTER_BUSY);
    }
    std::optional<Json> following;
    try {
        following = store_.update_job(job_id, {{"status", "spooling"}, {"error", nullptr}});
    } catch (...) {
        release_printer(printer);
        throw;
    }
    // launch() gives the reservation back if the thread cannot start.
    launch({}, printer, job_id, true);
    return following.value_or(Json());
}

Json JobManager::cancel(const std::string& job_id) {
    const Json job = existing_job(store_, job_id);
    const std::string status = text_of(job, "status");
    if (status == "failed" || status == "printed" || status == "cancelled") {
        throw InvalidValueError(ALREADY_FINISHED);
    }
    if (const auto signal = find_cancel_signal(job_id)) {
        signal->set();
        const auto number = spool_number_of(job);
        if (number && *number != 0) {
            printers_.cancel_spool_job(text_of(job, "printer_name"), number);
        }
        return store_.get_job(job_id).value_or(job);
    }
    store_.update_job(job_id, {{"status", "cancelled"}, {"error", CANCELLED}});
    // A worker that took the job up between the look-up and the write sees
    // the signal before it reaches the spooler, or while following.
    if (const auto late = find_cancel_signal(job_id)) {
        late->set();
    }
    delete_job_files(store_.get_job(job_id), true);
    return store_.get_job(job_id).value_or(Json());
}

} // namespace orvik
