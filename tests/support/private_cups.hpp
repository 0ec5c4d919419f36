// A CUPS scheduler of the tests' own: cupsd with its own ServerRoot,
// RequestRoot, CacheDir, StateDir, logs and ServerBin under a temporary
// folder, listening on a Unix socket there. While it lives, libcups in this
// process talks to it (CUPS_SERVER is set for new threads, cupsSetServer for
// the creating one; a thread that used libcups before keeps its server).
// Nothing touches the machine's own CUPS.
//
// The queues print through the tests' backend (tests/fixtures/cups), which
// writes each job's data to output_of(job id) when the job ends, or plays a
// slow printer or one that stops with a reason. Jobs of the PPDs there pass
// PWG raster through untouched.
//
// The scheduler must be started by root: cupsd then runs the test backend
// (mode 0700) as root and its filters as the default User lp (it refuses
// "User root"). unavailable_reason() says why it cannot run elsewhere.
//
// cupsd runs under a small watchdog (tests/fixtures/cups/run-cupsd) that
// stops it when the test process ends, even when that process is killed.
#pragma once

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

// Device URIs of the test backend.
namespace test_device {
// Prints at once.
std::string printing();
// Holds each job for `seconds` before it completes.
std::string slow(int seconds);
// Reports the printer-state-reason `reason` with message stop_message(reason)
// and stops the queue; the job stays pending.
std::string stopping(const std::string& reason);
// The printer-state-message of a queue stopped by stopping(reason).
std::string stop_message(const std::string& reason);
} // namespace test_device

struct QueueOptions {
    std::string name;
    // A PPD file name under tests/fixtures/cups.
    std::string ppd;
    std::string device_uri;
    // Extra lpadmin "-o name=value" settings.
    std::vector<std::string> options;
};

class PrivateCups {
  public:
    // Colour, two-sided (default one-sided), 600 dpi, A3 A4 A5 A6 Letter
    // (default A4).
    static constexpr const char* COLOUR_QUEUE = "orvik-colour";
    // Colour, one-sided only, 300 dpi, A4 A5 A6 Letter (no A3).
    static constexpr const char* SIMPLEX_QUEUE = "orvik-simplex";
    // Monochrome, two-sided (default short edge), 300 dpi, A3 … Letter
    // (default Letter), landscape by default.
    static constexpr const char* GREY_QUEUE = "orvik-grey";
    // The colour queue's printer, out of paper (media-empty-error).
    static constexpr const char* PAPER_OUT_QUEUE = "orvik-paper-out";
    // The colour queue's printer, taking SLOW_SECONDS for each job.
    static constexpr const char* SLOW_QUEUE = "orvik-slow";
    static constexpr int SLOW_SECONDS = 60;

    // Why this machine cannot run the scheduler; nullopt when it can.
    static std::optional<std::string> unavailable_reason();

    // Starts cupsd and waits until it answers; throws std::runtime_error
    // with the scheduler's log when it does not come up.
    PrivateCups();
    // Stops the scheduler.
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // The five queues above, in that order.
    void add_standard_queues();
    void add_queue(const QueueOptions& queue);
    void set_default(const std::string& queue);
    // cupsdisable: the queue stops with no other reason than paused.
    void disable(const std::string& queue);

    // What the backend received for a job; the file exists once the job is
    // done on the backend's side.
    std::filesystem::path output_of(int job_id) const;
    // Prints `file` on `queue` through CUPS's own filters, as `lp` does, at
    // `dpi`: the job id, or 0 when CUPS refuses the job (cupsLastErrorString
    // says why).
    int print_through_filters(const std::string& queue, const std::filesystem::path& file,
                              int dpi) const;
    // Waits until the job is completed, looking every `poll`, for at most
    // `limit`; false when it is not by then.
    bool wait_until_completed(const std::string& queue, int job_id, std::chrono::milliseconds limit,
                              std::chrono::milliseconds poll = std::chrono::milliseconds(5)) const;
    // Waits (up to a minute) until the backend has begun a job: by then the
    // scheduler holds the whole document. It may start the backend before it
    // answers the client's last document request, so the client's EndDoc may
    // still be waiting for that answer.
    bool wait_until_backend_started(int job_id) const;
    // Waits (up to a minute) until the scheduler has answered `count`
    // Send-Document requests since it started: its access log records an
    // answer once it is written, so a client's EndDoc gets it even if the
    // scheduler stops right after.
    bool wait_until_documents_answered(std::size_t count) const;
    // The scheduler's socket (the value of CUPS_SERVER).
    const std::filesystem::path& socket() const { return socket_; }
    // The tail of the scheduler's error log, for failure messages.
    std::string log_tail() const;

    // Stops the scheduler (SIGTERM, then a kill if it lingers); libcups keeps
    // pointing at its socket, so clients find no server.
    void stop();
    bool running() const { return cupsd_ != nullptr; }

  private:
    void write_configuration() const;
    void wait_until_ready();
    void run_tool(const std::vector<std::string>& arguments) const;

    TempDir root_;
    std::filesystem::path socket_;
    std::unique_ptr<platform::ChildProcess> cupsd_;
    std::optional<ScopedEnv> server_env_;
};

} // namespace orvik::testing
