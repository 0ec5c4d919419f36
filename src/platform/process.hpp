// Child processes started without a shell, waited for with a time limit, and
// killed together with everything they started.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvik::platform {

struct ProcessOptions {
    // Working directory of the child; the caller's when empty.
    std::optional<std::filesystem::path> working_directory;
    // Variables set (or replaced) on top of the inherited environment.
    std::map<std::string, std::string> environment;
    // Inherited variables whose name starts with one of these are left out
    // (those in `environment` are still set).
    std::vector<std::string> withheld_variable_prefixes;
    // When true, standard output and error go to the null device; otherwise
    // they are inherited. Standard input is always the null device.
    bool discard_output = true;
    // When set, standard output and error are appended to this file (created
    // when missing) instead, whatever discard_output says.
    std::optional<std::filesystem::path> output_file;
};

// How a child is asked to end on its own (it may clean up first).
enum class StopRequest {
    terminate, // POSIX SIGTERM
    interrupt, // POSIX SIGINT, as Ctrl+C in a terminal
};

// How a finished child ended.
struct ProcessExit {
    // The exit code when the child exited normally.
    std::optional<int> exit_code;
    // The signal (POSIX) that ended it, when it was killed.
    std::optional<int> signal;
};

// Owns one running child and the process group (POSIX) or job object (Windows)
// holding it and its descendants. The destructor kills and reaps whatever is
// still running. Move-only.
class ChildProcess {
  public:
    // Starts `arguments[0]` (a path; no search, no shell) with `arguments` as its
    // argument vector (UTF-8), passed literally. Throws std::system_error when the
    // program cannot be started and std::invalid_argument for an empty vector.
    static ChildProcess start(const std::vector<std::string>& arguments,
                              const ProcessOptions& options = {});

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Waits until the child ends or `timeout` passes; nullopt on time-out (the
    // child keeps running). When the child has ended, whatever it left running
    // is killed. Once it has ended, later calls return the same exit.
    std::optional<ProcessExit> wait_for(std::chrono::milliseconds timeout);

    // Asks the child alone (not what it started) to end; wait_for tells when it
    // has. Nothing happens once it has ended. Where the system has no such
    // request for a process without a console (Windows), the child is ended
    // as kill_tree would.
    void request_stop(StopRequest request = StopRequest::terminate) noexcept;

    // Kills the child and every process it started, then reaps the child.
    void kill_tree() noexcept;

    // The operating system's process id.
    long id() const noexcept;

    struct Handle;

  private:
    explicit ChildProcess(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

struct ProcessRun {
    bool timed_out = false;
    // Set when the child ended on its own before the time limit.
    std::optional<ProcessExit> exit;
};

// Starts the program, waits at most `timeout`, and on time-out kills the whole
// tree. Throws like ChildProcess::start when the program cannot be started.
ProcessRun run_process(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                       const ProcessOptions& options = {});

} // namespace orvik::platform
