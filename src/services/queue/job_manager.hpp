// JobManager: the durable print queue. A dispatcher thread starts one worker
// per free printer for that printer's oldest queued job; the worker prepares
// the PDF, spools it and follows the spooler job, writing every step to the
// job's row. Retry, refresh and cancel act on the same structures. The
// status machine is described at the top of job_manager.cpp.
//
// Threads: the dispatcher ("orvik-print-dispatcher"), workers
// ("orvik-print-" + 8 characters of the job id) and monitors
// ("orvik-print-resume-" + 8 characters, or unnamed after a refresh). They
// are detached from the caller; `stop` ends the dispatcher only. The
// destructor makes workers and monitors give up where a cancel would be
// noticed, writing nothing (as if the process had ended there), and waits
// for them, so that nothing outlives the manager.
#pragma once

#include "common/json.hpp"
#include "services/documents/document_manager.hpp"
#include "services/documents/heavy_work.hpp"
#include "services/queue/cancel_signal.hpp"
#include "services/store/job_record.hpp"
#include "services/store/job_status.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvik {

class JobStore;
class PrinterService;

struct JobManagerOptions {
    int retention_days = 7;
    // Longest wait of the dispatcher between two looks at the queue, seconds.
    double poll_interval = 0.35;
    // Whose cleanup the hourly clean-up calls; none when null.
    DocumentManager* document_manager = nullptr;
    // The slots an uploaded job's conversion and layout hold, as every other
    // heavy work does; none when null (it runs at once).
    HeavyWork* heavy_work = nullptr;
    int document_retention_hours = 24;
    // Office conversion of uploaded job files; orvik::convert_to_pdf when empty.
    OfficeConverter converter = {};
    // Following after spooling: time limit and poll interval, seconds.
    double spool_timeout = 180.0;
    double spool_poll_interval = 0.25;
};

class JobManager {
  public:
    // Creates `spool_dir` with any missing parents. Nothing runs yet.
    JobManager(JobStore& store, std::filesystem::path spool_dir, const PrinterService& printers,
               JobManagerOptions options = {});
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    const std::filesystem::path& spool_dir() const noexcept { return spool_dir_; }

    // Recovery, monitors for jobs that had reached the spooler, dispatcher.
    // Does nothing while the dispatcher runs. Returns at once.
    void start();
    // Ends the dispatcher (waits at most stop_budget::DISPATCHER_STOP).
    void stop();
    // Wakes the dispatcher.
    void notify();

    // --- Job control (HTTP threads) -----------------------------------------
    // Each throws NotFoundError for an unknown id and InvalidValueError with
    // the user's message when the job's state does not allow it.

    // A "failed" or "cancelled" job back to "queued"; FileNotFoundError when
    // its source file is gone.
    Json retry(const std::string& job_id);
    // Follows a "submitted" or "attention" job again on a monitor thread.
    Json refresh_submitted(const std::string& job_id);
    // Cancels whatever the job is doing; see job_manager_control.cpp.
    Json cancel(const std::string& job_id);

    // --- Steps, public for tests ----------------------------------------------

    // One pass of the periodic clean-up: old final jobs with their files, and
    // old documents.
    void cleanup();
    // The PDF to print for a job record (see job_preparation.cpp). Work on
    // an uploaded file stops with WorkStopped once `signal` is set or
    // abandoned.
    std::filesystem::path prepare(const Json& job, const CancelSignal& signal = {}) const;
    // Removes an uploaded job's files and folder (never a preparation's);
    // with `clear_paths` also clears both paths in the store.
    void delete_job_files(const std::optional<Json>& job, bool clear_paths = false);

    // Outcomes that could not be written yet (see write_outcome).
    std::size_t pending_outcomes() const;

  private:
    // The end of one handling of a job: a conditional transition, and the
    // files to remove once it applied (an uploaded job's, when it printed or
    // was cancelled).
    struct Outcome {
        std::string job_id;
        JobStatusSet from;
        JobStatus to;
        Json fields;
        std::optional<JobRecord> remove_files_of;
        // The store's refusal has been logged once.
        bool refusal_logged = false;
    };
    // What one handling knows of its job, so that writing its outcome needs
    // no read of the store.
    struct Attempt {
        // The job as taken up, with the PDF it prints.
        std::optional<JobRecord> job;
        // When the spooler document was handed over whole, if it was.
        std::optional<std::string> completed_at;
    };

    void run();
    void dispatch_queued();
    // Start-up: a document that an ended agent was still sending is
    // withdrawn from the spooler and its job failed; complete ones are
    // followed on monitors.
    void settle_interrupted_spooling();
    void resume_followed_jobs();
    // One job on its printer's thread, from the start (or, with `resume`, from
    // following a spool job started before the agent restarted) to its outcome.
    void work_on_job(const std::string& job_id, const std::string& printer, bool resume);
    void process_job(const std::string& job_id, const std::string& printer,
                     const CancelSignal& signal, Attempt& attempt);
    void resume_spooling(const std::string& job_id, const std::string& printer,
                         const CancelSignal& signal, Attempt& attempt);
    void follow_until_printed(const std::string& job_id, const std::string& printer,
                              std::int64_t number, const CancelSignal& signal,
                              const Attempt& attempt);
    void record_failure(const std::string& job_id, std::exception_ptr failure,
                        const Attempt& attempt);
    // Writes an outcome; one the store refuses is kept and written by the
    // dispatcher as soon as the store accepts writes again.
    void write_outcome(Outcome outcome);
    // True when the outcome was written or no longer applies; false when the
    // store refused the write.
    bool try_outcome(Outcome& outcome);
    void write_pending_outcomes();
    // An outcome that removes an uploaded job's files: its write also clears
    // both paths.
    static Outcome removing_files(Outcome outcome, const Attempt& attempt);
    void remove_job_folder(const JobRecord& job) const;
    // Asks the spooler to cancel the job's document; failures are logged.
    void withdraw_from_spooler(const JobRecord& job) noexcept;

    // Reserves `printer` in one step under active_lock_; false when taken.
    bool reserve_printer(const std::string& printer);
    // The same, waiting (at most 2 s) while the job's own worker finishes.
    bool reserve_printer_after_its_worker(const std::string& job_id, const std::string& printer);
    void release_printer(const std::string& printer);
    // Starts a detached thread that holds `printer` until `work` ends.
    void launch(std::string thread_name, std::string printer, std::string job_id, bool resume);
    std::shared_ptr<CancelSignal> register_cancel_signal(const std::string& job_id);
    void unregister_cancel_signal(const std::string& job_id);
    std::shared_ptr<CancelSignal> find_cancel_signal(const std::string& job_id);

    JobStore& store_;
    std::filesystem::path spool_dir_;
    const PrinterService& printers_;
    JobManagerOptions options_;

    // Dispatcher.
    std::mutex wake_lock_;
    std::condition_variable wake_;
    bool wake_requested_ = false;
    bool stop_requested_ = false;
    std::thread dispatcher_;
    bool dispatcher_running_ = false;

    std::mutex active_lock_;
    std::set<std::string> active_printers_;

    std::mutex cancel_lock_;
    std::map<std::string, std::shared_ptr<CancelSignal>> cancel_events_;
    bool abandoning_ = false;

    mutable std::mutex pending_lock_;
    std::vector<Outcome> pending_outcomes_;
    // Taken out of pending_outcomes_ by the pass that is writing them, and
    // not written yet: they still count as pending.
    std::size_t outcomes_being_retried_ = 0;

    // Workers and monitors still running (the destructor waits for zero).
    std::mutex threads_lock_;
    std::condition_variable threads_done_;
    int running_threads_ = 0;
};

} // namespace orvik
