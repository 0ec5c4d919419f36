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
// The worker moves the job through
//   "queued" -> "preparing"   (error cleared, attempts + 1)
//            -> "spooling"    (prepared_path written; then spool_job_id when
//                              the spooler gives its number and again at the
//                              end, progress after every side)
//            -> "printed"     (the spooler reports it printed or complete, or
//                              it left the queue; an uploaded job's files
//                              are removed and both paths cleared)
// and any failure ends it by the outcome table (JobOutcome below):
//   SpoolMonitoringUnavailable -> "submitted" (reached the spooler, not
//                                  confirmed; files kept)
//   SpoolNeedsAttention        -> "attention" (the printer needs a person;
//                                  files kept)
//   PrintCancelled             -> "cancelled" (an uploaded job's files removed,
//                                  paths cleared)
//   anything else              -> "failed"    (files kept for a retry)
// "printed", "failed" and "cancelled" are final; "submitted" and "attention"
// are parked: refresh follows them again on a monitor ("spooling"), cancel
// ends them. Retry puts "failed" and "cancelled" back to "queued" with the
// progress and spool number cleared; the job keeps its created_at and so its
// place in its printer's queue.
//
// Restart: start() puts "preparing" jobs, and "spooling" jobs without a
// spool number, back to "queued" (attempts kept), and follows every
// "spooling" job with a spool number other than 0 on a monitor, one per
// printer. A "spooling" job with number 0 is left for the user to cancel.
//
// Cancel: a job being handled has a cancel signal in cancel_events_; cancel
// sets it (and asks the spooler to cancel a numbered job) and the worker or
// monitor records "cancelled" where it notices it: after preparation,
// before each side, or while following. A job nobody handles is cancelled
// directly. Shutdown abandons the signals instead: the work stops at the
// same points and nothing is recorded, as if the process had ended there.
//
// The periodic clean-up (at start, then hourly) deletes final jobs unchanged
// for retention_days with their files, and lets the document manager expire
// old documents. A failing store query or clean-up never stops the
// dispatcher; it is logged and tried again at the next pass.
#include "services/queue/job_manager.hpp"

#include "services/store/record_members.hpp"

#include "common/errors.hpp"
#include "common/logging.hpp"
#include "common/stop_budget.hpp"
#include "platform/file_paths.hpp"
#include "platform/thread_name.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/queue/spool_outcomes.hpp"
#include "services/store/job_store.hpp"

#include <chrono>

namespace orvik {

namespace {

constexpr const char* CANCELLED = "تم إلغاء مهمة الطباعة";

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
    for (const Json& job : store_.list_by_status("spooling")) {
        const auto number = spool_number_of(job);
        if (!number || *number == 0) {
            continue;
        }
        const std::string printer = text_of(job, "printer_name");
        if (!reserve_printer(printer)) {
            continue;
        }
        const std::string job_id = text_of(job, "id");
        launch("orvik-print-resume-" + job_id.substr(0, 8), printer, job_id, true);
    }
    dispatcher_ = std::thread([this] {
        platform::set_current_thread_name("orvik-print-dispatcher");
        run();
        std::lock_guard hold(wake_lock_);
        dispatcher_running_ = false;
        wake_.notify_all();
    });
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
    for (const Json& job : store_.next_queued()) {
        const std::string printer = text_of(job, "printer_name");
        if (!reserve_printer(printer)) {
            continue;
        }
        const std::string job_id = text_of(job, "id");
        launch("orvik-print-" + job_id.substr(0, 8), printer, job_id, false);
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
    try {
        if (resume) {
            resume_spooling(job_id, printer, *signal);
        } else {
            process_job(job_id, printer, *signal);
        }
    } catch (...) {
        record_outcome(job_id, std::current_exception());
    }
    unregister_cancel_signal(job_id);
    release_printer(printer);
    notify();
}

void JobManager::process_job(const std::string& job_id, const std::string& printer,
                             const CancelSignal& signal) {
    const std::optional<Json> job = store_.get_job(job_id);
    if (!job || text_of(*job, "status") != "queued") {
        return;
    }
    const int attempts = job->value("attempts", 0);
    store_.update_job(job_id,
                      {{"status", "preparing"}, {"error", nullptr}, {"attempts", attempts + 1}});
    std::filesystem::path prepared;
    try {
        prepared = prepare(*job, signal);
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
    store_.update_job(job_id,
                      {{"prepared_path", platform::utf8_of(prepared)}, {"status", "spooling"}});

    const Json& settings = (*job)["settings"];
    PrintRequest request;
    request.pdf_path = prepared;
    request.stored_roots = {spool_dir_};
    if (options_.document_manager) {
        request.stored_roots.push_back(options_.document_manager->root_dir());
    }
    request.printer_name = printer;
    request.copies = copies_of(settings);
    request.settings = settings;
    request.cancel_event = &signal;
    request.progress = [this, &job_id](int completed, int total) {
        store_.update_job(job_id, {{"progress_current", completed}, {"progress_total", total}});
    };
    request.spool_started = [this, &job_id](int number) {
        store_.update_job(job_id, {{"spool_job_id", number}});
    };
    const int number = printers_.print_pdf(request);
    store_.update_job(job_id, {{"spool_job_id", number}});
    follow_until_printed(job_id, printer, number, signal);
}

void JobManager::resume_spooling(const std::string& job_id, const std::string& printer,
                                 const CancelSignal& signal) {
    const std::optional<Json> job = store_.get_job(job_id);
    const auto number = job ? spool_number_of(*job) : std::nullopt;
    if (job && text_of(*job, "status") == "spooling" && number && *number != 0) {
        follow_until_printed(job_id, printer, *number, signal);
    }
}

void JobManager::follow_until_printed(const std::string& job_id, const std::string& printer,
                                      std::int64_t number, const CancelSignal& signal) {
    printers_.wait_for_spool_job(printer, number, &signal, options_.spool_timeout,
                                 options_.spool_poll_interval);
    store_.update_job(job_id, {{"status", "printed"}, {"error", nullptr}});
    cleanup_completed_job(job_id);
}

void JobManager::record_outcome(const std::string& job_id, std::exception_ptr failure) {
    const ClassifiedFailure classified = classify(failure);
    try {
        switch (classified.outcome) {
        case JobOutcome::abandoned:
            return;
        case JobOutcome::submitted:
            store_.update_job(job_id, {{"status", "submitted"},
                                       {"error", truncate_error_text(classified.message)}});
            return;
        case JobOutcome::attention:
            store_.update_job(job_id, {{"status", "attention"},
                                       {"error", truncate_error_text(classified.message)}});
            return;
        case JobOutcome::cancelled:
            store_.update_job(job_id, {{"status", "cancelled"}, {"error", classified.message}});
            delete_job_files(store_.get_job(job_id), true);
            return;
        case JobOutcome::failed:
            store_.update_job(
                job_id, {{"status", "failed"}, {"error", truncate_error_text(classified.message)}});
            return;
        }
    } catch (const std::exception& error) {
        job_log().warning("Unable to record the outcome of print job " + job_id + ": " +
                          error.what());
    }
}

void JobManager::cleanup_completed_job(const std::string& job_id) noexcept {
    try {
        delete_job_files(store_.get_job(job_id), true);
    } catch (const std::exception& error) {
        job_log().warning("Unable to clean completed print job " + job_id + ": " + error.what());
    } catch (...) {
        job_log().warning("Unable to clean completed print job " + job_id);
    }
}

} // namespace orvik
