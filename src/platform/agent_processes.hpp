// The running processes of the installed agent's executable: finding them,
// stopping them, and telling whether the executable file is still in use.
//
// Every candidate process is held through a handle of the operating system
// (a process handle on Windows, a pidfd on Linux) from the moment it is
// identified until it has ended or the caller closes it, so a process id
// that the system hands to another process in between can never redirect a
// termination.
//
// Paths are compared only in their canonical form (canonical_path):
// - Windows: absolute, links and junctions resolved as far as the path
//   exists, lower-cased, every "/" turned into "\".
// - Linux: absolute, symbolic links resolved as far as the path exists, no
//   case folding (the file system is case-sensitive).
//
// Implementations: linux/agent_processes.cpp, win32/agent_processes.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::platform {

// A process of the target, as handed out by matching(); valid until close().
enum class ProcessHandle : std::uint64_t {};

// The image of a process could not be read; carries the system's error code.
class ProcessLookupError : public std::runtime_error {
  public:
    ProcessLookupError(std::uint32_t code, const std::string& text)
        : std::runtime_error(text + " (error " + std::to_string(code) + ")"), code_(code) {}
    std::uint32_t code() const noexcept { return code_; }

  private:
    std::uint32_t code_;
};

// A process that could not be stopped safely: its image changed, or it did
// not end in time.
class ProcessStopError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* CANNOT_IDENTIFY_PROCESS = "Cannot identify process";
inline constexpr const char* PROCESS_IDENTITY_CHANGED = "Process identity changed";
inline constexpr const char* AGENT_DID_NOT_STOP = "Installed agent did not stop";

class AgentProcesses {
  public:
    virtual ~AgentProcesses() = default;

    // Every running process, except this one, whose image is `target` (a
    // canonical path), each held open. Processes that cannot be opened or
    // whose image cannot be read are skipped. On any other failure the
    // handles gathered so far are closed and the failure is passed on.
    virtual std::vector<ProcessHandle> matching(const std::string& target) = 0;
    // Ends the process: nothing when it has already ended; otherwise its
    // image is read again (ProcessStopError when it is no longer `target`),
    // then it is asked to end and, if it lingers, killed; ProcessStopError
    // when it has not ended within the stop budget.
    virtual void stop(ProcessHandle process, const std::string& target) = 0;
    // Releases each handle; unknown handles are ignored.
    virtual void close(const std::vector<ProcessHandle>& processes) = 0;
    // True when nothing runs from `target` any more (or nothing exists
    // there). A file still in use is false on Linux and a failure carrying
    // the system's text on Windows.
    virtual bool unlocked(const std::string& target) = 0;
    // The canonical image path of the process; ProcessLookupError when it
    // cannot be read.
    virtual std::string path(ProcessHandle process) = 0;
};

// The platform's own facility.
std::unique_ptr<AgentProcesses> make_agent_processes();

// The canonical form of `path` (see above); empty for an empty path.
std::string canonical_path(const std::filesystem::path& path);

// True when the last component of a canonical path is the agent's
// executable name: "orvikprintagent.exe" on Windows, "orvik-print-agent" on
// Linux.
bool is_agent_executable(const std::string& canonical);

} // namespace orvik::platform
