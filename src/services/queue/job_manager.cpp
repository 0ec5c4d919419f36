// JobManager: dispatcher, workers, monitors and the outcome of each job.
//
// Design notes: the job status machine
// ------------------------------------
// A job is born "queued" when it is submitted. The dispatcher looks at the
// queue (oldest first) at least every poll interval and at once after
// notify(); for each queued job whose printer is free it reserves the
// printer and starts a worker. A printer's reservation in active_printers_
// is the one ticket for that printer: the dispatcher, start-up resumption
// and refresh each take it in one step under active_lock_, and only the
// thread started with it gives it back, in its last step. So a printer
// never has two workers or monitors, and printers run in parallel.
//
// Every change of a job's status is one conditional write
// (JobStore::transition_job: UPDATE ... WHERE id = ? AND status IN (...)),
// and whoever makes it acts on what the write says, never on what it read
// before: a write that did not apply means somebody else moved the job
// first, and then the writer changes nothing more, removes no file and
// leaves the job to the one who did. The transitions, with the statuses
// each write accepts on its "from" side:
//
//   queued              -> preparing  worker takes the job up (error
//                                      cleared, attempts + 1); not applied:
//                                      the worker ends without a change
//   preparing           -> spooling   the PDF is ready (prepared_path; the
//                                      completion time cleared)
//   spooling            -> spooling   progress (the first side, at most
//                                      four times a second, the last), the
//                                      spooler's number at StartDoc and
//                                      again at the end, and the completion
//                                      time once EndDoc returned
//   preparing, spooling -> printed    the spooler reports it printed or
//                                      complete, or it left the queue
//                       -> submitted  SpoolMonitoringUnavailable
//                       -> attention  SpoolNeedsAttention
//                       -> cancelled  PrintCancelled (the cancel signal)
//                       -> failed     any other error (files kept for a
//                                      retry)
//   failed, cancelled   -> queued     retry (progress, spooler number and
//                                      completion cleared; the job keeps its
//                                      created_at and so its place)
//   submitted, attention-> spooling   refresh, then a monitor follows it
//   any but final       -> cancelled  cancel, when nothing handles the job
//                                      (from exactly the status it read)
//   preparing           -> queued     start-up: the agent had stopped while
//   spooling, no number -> queued       preparing or before StartDoc gave a
//                                      number
//   spooling, document  -> failed     start-up: the agent had stopped while
//     not completed                    the document was being sent; it is
//                                      cancelled at the spooler if still
//                                      there, and a retry prints it anew
//   spooling, completed -> spooling   start-up: followed again on a monitor
//
// "printed" and "cancelled" of an uploaded job clear both paths in the same
// write, and its folder is removed only by the one whose write applied, so
// files go once and a retry that comes after finds no source. "printed",
// "failed" and "cancelled" are final; "submitted" and "attention" are
// parked.
//
// Cancel: a job being handled has a cancel signal in cancel_events_ (a
// worker or monitor registers it before its first write and removes it
// after its last); cancel sets it, asks the spooler to cancel a numbered
// job, and the handler records "cancelled" where it notices it: after
// preparation, before each side, or while following; an outcome it reached
// first stands. A job nobody handles is cancelled by the conditional write
// itself, and a document it has at the spooler is cancelled there; when
// that write finds the job moved on, cancel looks again. Shutdown abandons
// the signals instead: the work stops at the same points and nothing is
// recorded, as if the process had ended there.
//
// An outcome the store refuses (a full disk) is kept and written by the
// dispatcher as soon as the store accepts writes again; until then the job
// reads "spooling". A start after the process ended settles such a job by
// the start-up rules above.
//
// The periodic clean-up (at start, then hourly) deletes final jobs unchanged
// for retention_days with their files, and lets the document manager expire
// old documents. A failing store query or clean-up never stops the
// dispatcher; it is logged and tried again at the next pass.
#include "services/queue/job_manager.hpp"

#include "common/errors.hpp"
#include "common/logging.hpp"
#include "common/stop_budget.hpp"
#include "platform/file_paths.hpp"
#include "platform/thread_name.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/queue/spool_outcomes.hpp"
#include "services/store/job_store.hpp"
#include "services/store/record_members.hpp"

#include <chrono>

namespace orvik {

namespace {

constexpr const char* CANCELLED = "تم إلغاء مهمة الطباعة";
constexpr const char* INTERRUPTED =
    "توقفت الطباعة قبل اكتمال إرسال الملف إلى الطابعة؛ يمكنك إعادة المحاولة لطباعته من البداية";

// The statuses a worker or monitor moves its job out of.
constexpr JobStatusSet HANDLED{JobStatus::preparing, JobStatus::spooling};
// The shortest time between two progress writes of a job being sent.
constexpr std::chrono::milliseconds PROGRESS_WRITE_INTERVAL{250};

const Logger& job_log() {
    static const Logger logger("services.job_manager");
    return logger;
}

// The closed set of ways a job's handling can end other than "printed".
enum class JobOutcome { submitted, attention, cancelled, failed, abandoned };

struct ClassifiedFailure {
    JobOutcome outcome;
    std::string message;
};

ClassifiedFailure classify(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SpoolMonitoringUnavailable& error) {
        return {JobOutcome::submitted, error.what()};
    } catch (const SpoolNeedsAttention& error) {
        return {JobOutcome::attention, error.what()};
    } catch (const PrintCancelled& error) {
        return {JobOutcome::cancelled, error.what()};
    } catch (const WorkAbandoned&) {
        return {JobOutcome::abandoned, {}};
    } catch (const std::exception& error) {
        return {JobOutcome::failed, error.what()};
    } catch (...) {
        return {JobOutcome::failed, "Unknown error"};
    }
}

int copies_of(const Json& settings) {
    const auto found = settings.find("copies");
    if (found == settings.end() || !found->is_number()) {
        return 1;
    }
    return static_cast<int>(found->get<double>());
}

} // namespace

JobManager::JobManager(JobStore& store, std::filesystem::path spool_dir,
                       const PrinterService& printers, JobManagerOptions options)
    : store_(store), spool_dir_(std::filesystem::absolute(std::move(spool_dir))),
      printers_(printers), options_(std::move(options)) {
    std::filesystem::create_directories(spool_dir_);
}

JobManager::~JobManager() {
    stop();
    if (dispatcher_.joinable()) {
        dispatcher_.join();
    }
    {
        std::lock_guard hold(cancel_lock_);
        abandoning_ = true;
        for (auto& [job_id, signal] : cancel_events_) {
            signal->abandon();
        }
    }
    std::unique_lock hold(threads_lock_);
    threads_done_.wait(hold, [this] { return running_threads_ == 0; });
}

// --- Dispatcher ----------------------------------------------------------------

void JobManager::start() {
    {
        std::lock_guard hold(wake_lock_);
        if (dispatcher_running_) {
            return;
        }
    }
    if (dispatcher_.joinable()) {
        dispatcher_.join(); // an earlier dispatcher that has ended
    }
    store_.recover_interrupted();
    {
        std::lock_guard hold(wake_lock_);
        stop_requested_ = false;
        dispatcher_running_ = true;
    }
    settle_interrupted_spooling();
    resume_followed_jobs();
    dispatcher_ = std::thread([this] {
        platform::set_current_thread_name("orvik-print-dispatcher");
        run();
        std::lock_guard hold(wake_lock_);
        dispatcher_running_ = false;
        wake_.notify_all();
    });
}

void JobManager::settle_interrupted_spooling() {
    for (const JobRecord& job : store_.jobs_with_status(JobStatus::spooling)) {
        if (job.spool_completed_at || find_cancel_signal(job.id)) {
            continue; // complete, or handled by a worker of this process
        }
        withdraw_from_spooler(job);
        write_outcome(Outcome{job.id,
                              {JobStatus::spooling},
                              JobStatus::failed,
                              {{"error", INTERRUPTED}},
                              std::nullopt});
    }
}

void JobManager::resume_followed_jobs() {
    for (const JobRecord& job : store_.jobs_with_status(JobStatus::spooling)) {
        if (!job.spool_completed_at || !job.followable_spool_job()) {
            continue;
        }
        if (!reserve_printer(job.printer_name)) {
            continue;
        }
        launch("orvik-print-resume-" + job.id.substr(0, 8), job.printer_name, job.id, true);
    }
}

void JobManager::stop() {
    std::unique_lock hold(wake_lock_);
    stop_requested_ = true;
    wake_requested_ = true;
    wake_.notify_all();
    if (!dispatcher_.joinable()) {
        return;
    }
    const bool ended =
        wake_.wait_for(hold, stop_budget::DISPATCHER_STOP, [this] { return !dispatcher_running_; });
    hold.unlock();
    if (ended) {
        dispatcher_.join();
    }
}

void JobManager::notify() {
    std::lock_guard hold(wake_lock_);
    wake_requested_ = true;
    wake_.notify_all();
}

void JobManager::run() {
    using Clock = std::chrono::system_clock;
    Clock::time_point last_cleanup{}; // the epoch: the first pass cleans up
    const auto poll = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options_.poll_interval));
    for (;;) {
        {
            std::lock_guard hold(wake_lock_);
            if (stop_requested_) {
                return;
            }
        }
        write_pending_outcomes();
        try {
            dispatch_queued();
        } catch (const std::exception& error) {
            job_log().warning(std::string("Unable to read the print queue: ") + error.what());
        }
        if (Clock::now() - last_cleanup > std::chrono::hours(1)) {
            try {
                cleanup();
            } catch (const std::exception& error) {
                job_log().warning(std::string("Unable to clean up old print jobs: ") +
                                  error.what());
            }
            last_cleanup = Clock::now();
        }
        std::unique_lock hold(wake_lock_);
        wake_.wait_for(hold, poll, [this] { return wake_requested_ || stop_requested_; });
        wake_requested_ = false;
    }
}

void JobManager::dispatch_queued() {
    for (const JobRecord& job : store_.jobs_with_status(JobStatus::queued)) {
        if (!reserve_printer(job.printer_name)) {
            continue;
        }
        launch("orvik-print-" + job.id.substr(0, 8), job.printer_name, job.id, false);
    }
}

// --- Threads and their bookkeeping -----------------------------------------

bool JobManager::reserve_printer(const std::string& printer) {
    std::lock_guard hold(active_lock_);
    return active_printers_.insert(printer).second;
}

void JobManager::release_printer(const std::string& printer) {
    std::lock_guard hold(active_lock_);
    active_printers_.erase(printer);
}

void JobManager::launch(std::string thread_name, std::string printer, std::string job_id,
                        bool resume) {
    {
        std::lock_guard hold(threads_lock_);
        ++running_threads_;
    }
    try {
        std::thread([this, thread_name, printer, job_id, resume] {
            if (!thread_name.empty()) {
                platform::set_current_thread_name(thread_name);
            }
            work_on_job(job_id, printer, resume);
            std::lock_guard hold(threads_lock_);
            --running_threads_;
            threads_done_.notify_all();
        }).detach();
    } catch (const std::exception& error) {
        job_log().warning(std::string("Unable to start a print thread: ") + error.what());
        release_printer(printer);
        std::lock_guard hold(threads_lock_);
        --running_threads_;
        threads_done_.notify_all();
    }
}

std::shared_ptr<CancelSignal> JobManager::register_cancel_signal(const std::string& job_id) {
    auto signal = std::make_shared<CancelSignal>();
    std::lock_guard hold(cancel_lock_);
    if (abandoning_) {
        signal->abandon();
    }
    cancel_events_[job_id] = signal;
    return signal;
}

void JobManager::unregister_cancel_signal(const std::string& job_id) {
    std::lock_guard hold(cancel_lock_);
    cancel_events_.erase(job_id);
}

std::shared_ptr<CancelSignal> JobManager::find_cancel_signal(const std::string& job_id) {
    std::lock_guard hold(cancel_lock_);
    const auto found = cancel_events_.find(job_id);
    return found == cancel_events_.end() ? nullptr : found->second;
}

// --- One job -------------------------------------------------------------------

void JobManager::work_on_job(const std::string& job_id, const std::string& printer, bool resume) {
    const std::shared_ptr<CancelSignal> signal = register_cancel_signal(job_id);
    Attempt attempt;
    try {
        if (resume) {
            resume_spooling(job_id, printer, *signal, attempt);
        } else {
            process_job(job_id, printer, *signal, attempt);
        }
    } catch (...) {
        record_failure(job_id, std::current_exception(), attempt);
    }
    unregister_cancel_signal(job_id);
    release_printer(printer);
    notify();
}

void JobManager::process_job(const std::string& job_id, const std::string& printer,
                             const CancelSignal& signal, Attempt& attempt) {
    const std::optional<JobRecord> job = store_.find_job(job_id);
    const std::optional<Json> record = store_.get_job(job_id);
    if (!job || !record || job->status != JobStatus::queued) {
        return;
    }
    if (!store_.transition_job(job_id, {JobStatus::queued}, JobStatus::preparing,
                               {{"error", nullptr}, {"attempts", job->attempts + 1}})) {
        return; // cancelled since it was read
    }
    attempt.job = *job;
    std::filesystem::path prepared;
    try {
        prepared = prepare(*record, signal);
    } catch (const WorkStopped&) {
        if (!signal.is_set() && !signal.is_abandoned()) {
            throw; // its budget passed
        }
    }
    if (signal.is_abandoned()) {
        throw WorkAbandoned();
    }
    if (signal.is_set()) {
        throw PrintCancelled(CANCELLED);
    }
    if (!store_.transition_job(
            job_id, {JobStatus::preparing}, JobStatus::spooling,
            {{"prepared_path", platform::utf8_of(prepared)}, {"spool_completed_at", nullptr}})) {
        return;
    }
    attempt.job->prepared_path = platform::utf8_of(prepared);

    const JobStatusSet spooling{JobStatus::spooling};
    PrintRequest request;
    request.pdf_path = prepared;
    request.stored_roots = {spool_dir_};
    if (options_.document_manager) {
        request.stored_roots.push_back(options_.document_manager->root_dir());
    }
    request.printer_name = printer;
    request.copies = copies_of(job->settings);
    request.settings = job->settings;
    request.document_title = job->filename;
    request.cancel_event = &signal;
    // Each write is a store transaction with its sync: the first side, then
    // at most one every PROGRESS_WRITE_INTERVAL, and the last one.
    std::optional<std::chrono::steady_clock::time_point> progress_written;
    request.progress = [this, &job_id, &spooling, &progress_written](int completed, int total) {
        const auto now = std::chrono::steady_clock::now();
        if (progress_written && completed < total &&
            now - *progress_written < PROGRESS_WRITE_INTERVAL) {
            return;
        }
        progress_written = now;
        store_.update_job_while(job_id, spooling,
                                {{"progress_current", completed}, {"progress_total", total}});
    };
    request.spool_started = [this, &job_id, &spooling](int number) {
        store_.update_job_while(job_id, spooling, {{"spool_job_id", number}});
    };
    const int number = printers_.print_pdf(request);
    attempt.completed_at = utc_now();
    try {
        store_.update_job_while(
            job_id, spooling,
            {{"spool_job_id", number}, {"spool_completed_at", *attempt.completed_at}});
    } catch (const std::exception& error) {
        // The document is at the spooler whole: following goes on, and the
        // outcome carries the completion.
        job_log().warning("Unable to record that print job " + job_id +
                          " reached the spooler: " + error.what());
    }
    follow_until_printed(job_id, printer, number, signal, attempt);
}

void JobManager::resume_spooling(const std::string& job_id, const std::string& printer,
                                 const CancelSignal& signal, Attempt& attempt) {
    const std::optional<JobRecord> job = store_.find_job(job_id);
    if (!job || job->status != JobStatus::spooling || !job->followable_spool_job()) {
        return;
    }
    attempt.job = *job;
    attempt.completed_at = job->spool_completed_at;
    follow_until_printed(job_id, printer, *job->followable_spool_job(), signal, attempt);
}

void JobManager::follow_until_printed(const std::string& job_id, const std::string& printer,
                                      std::int64_t number, const CancelSignal& signal,
                                      const Attempt& attempt) {
    printers_.wait_for_spool_job(printer, number, &signal, options_.spool_timeout,
                                 options_.spool_poll_interval);
    Json fields{{"error", nullptr}};
    if (attempt.completed_at) {
        fields["spool_completed_at"] = *attempt.completed_at;
    }
    write_outcome(removing_files(
        Outcome{job_id, HANDLED, JobStatus::printed, std::move(fields), std::nullopt}, attempt));
}

void JobManager::record_failure(const std::string& job_id, std::exception_ptr failure,
                                const Attempt& attempt) {
    const ClassifiedFailure classified = classify(failure);
    if (classified.outcome == JobOutcome::abandoned) {
        return;
    }
    Json fields = Json::object();
    if (attempt.completed_at) {
        fields["spool_completed_at"] = *attempt.completed_at;
    }
    switch (classified.outcome) {
    case JobOutcome::submitted:
    case JobOutcome::attention:
        fields["error"] = truncate_error_text(classified.message);
        write_outcome(Outcome{job_id, HANDLED,
                              classified.outcome == JobOutcome::submitted ? JobStatus::submitted
                                                                          : JobStatus::attention,
                              std::move(fields), std::nullopt});
        return;
    case JobOutcome::cancelled:
        fields["error"] = classified.message;
        write_outcome(removing_files(
            Outcome{job_id, HANDLED, JobStatus::cancelled, std::move(fields), std::nullopt},
            attempt));
        return;
    case JobOutcome::failed:
    case JobOutcome::abandoned:
        fields["error"] = truncate_error_text(classified.message);
        write_outcome(Outcome{job_id, HANDLED, JobStatus::failed, std::move(fields), std::nullopt});
        return;
    }
}

// --- Outcomes ------------------------------------------------------------------

JobManager::Outcome JobManager::removing_files(Outcome outcome, const Attempt& attempt) {
    if (attempt.job && !attempt.job->made_from_preparation()) {
        outcome.fields["source_path"] = nullptr;
        outcome.fields["prepared_path"] = nullptr;
        outcome.remove_files_of = attempt.job;
    }
    return outcome;
}

bool JobManager::try_outcome(Outcome& outcome) {
    bool applied = false;
    try {
        applied = store_.transition_job(outcome.job_id, outcome.from, outcome.to, outcome.fields);
    } catch (const std::exception& error) {
        if (!outcome.refusal_logged) {
            job_log().warning("Unable to record the outcome of print job " + outcome.job_id +
                              "; it is written once the store accepts it: " + error.what());
            outcome.refusal_logged = true;
        }
        return false;
    }
    if (applied && outcome.remove_files_of) {
        try {
            remove_job_folder(*outcome.remove_files_of);
        } catch (const std::exception& error) {
            job_log().warning("Unable to clean completed print job " + outcome.job_id + ": " +
                              error.what());
        }
    }
    return true;
}

void JobManager::write_outcome(Outcome outcome) {
    if (try_outcome(outcome)) {
        return;
    }
    std::lock_guard hold(pending_lock_);
    pending_outcomes_.push_back(std::move(outcome));
}

void JobManager::write_pending_outcomes() {
    std::vector<Outcome> pending;
    {
        std::lock_guard hold(pending_lock_);
        pending.swap(pending_outcomes_);
        outcomes_being_retried_ = pending.size();
    }
    std::vector<Outcome> refused;
    for (Outcome& outcome : pending) {
        // Once the store refuses one, the rest waits for the next pass.
        if (!refused.empty() || !try_outcome(outcome)) {
            refused.push_back(std::move(outcome));
        } else {
            std::lock_guard hold(pending_lock_);
            --outcomes_being_retried_;
        }
    }
    std::lock_guard hold(pending_lock_);
    outcomes_being_retried_ = 0;
    pending_outcomes_.insert(pending_outcomes_.begin(), std::make_move_iterator(refused.begin()),
                             std::make_move_iterator(refused.end()));
}

std::size_t JobManager::pending_outcomes() const {
    std::lock_guard hold(pending_lock_);
    return pending_outcomes_.size() + outcomes_being_retried_;
}

void JobManager::withdraw_from_spooler(const JobRecord& job) noexcept {
    const auto number = job.followable_spool_job();
    if (!number) {
        return;
    }
    try {
        printers_.cancel_spool_job(job.printer_name, number);
    } catch (const std::exception& error) {
        job_log().warning("Unable to cancel spooler job " + std::to_string(*number) +
                          " of print job " + job.id + ": " + error.what());
    } catch (...) {
        job_log().warning("Unable to cancel spooler job " + std::to_string(*number) +
                          " of print job " + job.id);
    }
}

} // namespace orvik
