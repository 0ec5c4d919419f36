// The installer's update mode: decides whether the installed agent is idle
// (nothing pending in its queue or document preparation, no unfinished job
// in any print queue) and, if it is or it does not run, stops every process
// of the installed executable and checks that the file is free.
//
// Files: update_helper.cpp (passes and decision), update_command_line.cpp,
// update_queue_probe.cpp, update_spool_probe.cpp, update_result_file.cpp.
#pragma once

#include "platform/agent_processes.hpp"
#include "platform/windows_printing.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik {

// Result codes, also the exit status of the mode.
inline constexpr int UPDATE_OK = 0;
inline constexpr int UPDATE_BUSY = 10;
inline constexpr int UPDATE_CHECK_FAILED = 20;
inline constexpr int UPDATE_STOP_FAILED = 21;
// Exit status of a command line that cannot be used.
inline constexpr int UPDATE_BAD_COMMAND_LINE = 2;

inline constexpr const char* INVALID_AGENT_PATH = "Invalid installed agent path";
inline constexpr const char* AGENT_BUSY = "Printing or document preparation is still active";
inline constexpr const char* EXECUTABLE_STILL_LOCKED = "Installed executable is still locked";
inline constexpr const char* QUEUE_UNAVAILABLE = "Local print queue is unavailable";
inline constexpr const char* QUEUE_UNRECOGNIZED = "Unrecognized print queue";

inline constexpr double UPDATE_DEFAULT_TIMEOUT = 60;

struct UpdateResult {
    int code = UPDATE_OK;
    std::string message;
    bool operator==(const UpdateResult&) const = default;
};

// A failure of the mode's own checks ("still locked", "unrecognized queue").
class UpdateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// --- Command line -----------------------------------------------------------

struct UpdateCommandLine {
    std::filesystem::path target_exe;
    // Absent when not given or given empty.
    std::optional<std::filesystem::path> data_dir;
    double timeout = UPDATE_DEFAULT_TIMEOUT;
    std::optional<std::filesystem::path> result_file;
};

class UpdateCommandLineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments after the program name: "--prepare-update" (required),
// "--target-exe" (required), "--data-dir", "--timeout" and "--result-file",
// each value as the next argument or after "=". Throws UpdateCommandLineError
// for a missing required option, an unknown option or argument, a missing
// value, or a timeout that is not a number.
UpdateCommandLine parse_update_command_line(const std::vector<std::string>& arguments);

// The data directory when none is given: ORVIK_PRINT_DATA_DIR if set and not
// empty, else "OrvikPrintAgent" in LOCALAPPDATA (or the home folder when
// LOCALAPPDATA is unset or empty). Used unchanged, not made absolute.
std::filesystem::path update_data_dir(const std::optional<std::filesystem::path>& given);

// --- Decision ---------------------------------------------------------------

// What prepare_update works with; every member left empty is the real one.
struct UpdateEnvironment {
    // The process facility; null: the platform's own, made for the run.
    platform::AgentProcesses* processes = nullptr;
    // Work pending in the agent's own queue (local_work_pending).
    std::function<bool(const std::filesystem::path& data_dir)> queue_probe;
    // An unfinished job in some print queue (windows_work_pending).
    std::function<bool()> spool_probe;
    // Monotonic clock, in seconds.
    std::function<double()> clock;
    // Waits the given number of seconds.
    std::function<void(double seconds)> pause;
};

// Passes about one second apart until the agent is idle (then its processes
// are stopped: 0, or 20/21 on failure) or the deadline passes with work
// still pending (10). A `timeout` of 0 or below is a deadline of now.
UpdateResult prepare_update(const std::filesystem::path& target_exe,
                            const std::filesystem::path& data_dir,
                            double timeout = UPDATE_DEFAULT_TIMEOUT,
                            UpdateEnvironment environment = {});

// The message of a failure: its kind's name, ": ", and its text.
std::string update_failure_message(const std::exception& failure);

// --- Probes -----------------------------------------------------------------

// Reads "jobs.db" of `data_dir` read-only, never changing it: pending when a
// job is queued, preparing or spooling, a document analyzing, or a
// preparation preparing. NotFoundError (QUEUE_UNAVAILABLE) without the file,
// UpdateError (QUEUE_UNRECOGNIZED) without a `jobs` table, SqliteError for
// the database's failures, std::invalid_argument for a relative directory.
bool local_work_pending(const std::filesystem::path& data_dir);

// True when some queue of `printing` holds a job that is neither printed,
// complete nor deleted, whichever program submitted it. Any failing call
// fails the probe.
bool windows_work_pending(platform::WindowsPrinting& printing);

// --- Result file ------------------------------------------------------------

// {"code": <code>, "message": "<message>"}: one line, no line end, every
// character outside printable ASCII as a \u escape (surrogate pairs beyond
// U+FFFF).
std::string update_result_text(const UpdateResult& result);
// Writes update_result_text, replacing an existing file; throws on failure.
void write_update_result(const std::filesystem::path& file, const UpdateResult& result);

// --- Entry ------------------------------------------------------------------

// The mode as a whole for a command line already read: runs prepare_update
// on the chosen data directory, writes the result file when one is named,
// and returns the code. A result file that cannot be written throws.
int run_prepare_update(const UpdateCommandLine& command_line, UpdateEnvironment environment = {});

} // namespace orvik
