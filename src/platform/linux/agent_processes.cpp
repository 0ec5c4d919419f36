// Agent processes on Linux: candidates from /proc, images from
// /proc/<pid>/exe, each candidate held by a pidfd from identification to
// termination. An image read through /proc/<pid>/exe belongs to the process
// of the pidfd only when that process is still alive after the read (the pid
// cannot have been recycled while the pidfd's process had not ended), so
// every read is followed by a look at the pidfd.
//
// Stopping: SIGTERM through the pidfd, SIGKILL when the process has not
// ended after 3 s, a failure when it has not ended 10 s after the start. An
// ended process leaves its executable busy for a few more milliseconds, so
// unlocked() keeps trying while the budget of the last stop lasts.
#include "platform/agent_processes.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvik::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds TERMINATE_GRACE{3000};
constexpr std::chrono::milliseconds STOP_BUDGET{10000};
constexpr std::chrono::milliseconds BUSY_RETRY{10};
constexpr const char* AGENT_EXECUTABLE_NAME = "orvik-print-agent";

std::system_error system_failure(int code, const std::string& what) {
    return std::system_error(code, std::generic_category(), what);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

class Directory {
  public:
    explicit Directory(const char* path) : dir_(::opendir(path)) {
        if (!dir_) {
            throw system_failure(errno, std::string("opendir ") + path);
        }
    }
    ~Directory() { ::closedir(dir_); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* get() const noexcept { return dir_; }

  private:
    DIR* dir_;
};

std::optional<pid_t> pid_of(const char* name) {
    const std::string_view text(name);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::vector<pid_t> running_pids() {
    Directory proc("/proc");
    std::vector<pid_t> pids;
    errno = 0;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (const std::optional<pid_t> pid = pid_of(entry->d_name)) {
            pids.push_back(*pid);
        }
        errno = 0;
    }
    if (errno != 0) {
        throw system_failure(errno, "readdir /proc");
    }
    return pids;
}

// The pidfd of `pid`; nullopt when there is no such process. A process
// that ends while /proc is read fails with ESRCH, or on recent kernels with
// ENOENT (already reaped) or EINVAL (no longer a thread-group leader).
std::optional<FileDescriptor> open_pidfd(pid_t pid) {
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        if (errno == ESRCH || errno == ENOENT || errno == EINVAL) {
            return std::nullopt;
        }
        throw system_failure(errno, "pidfd_open");
    }
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return FileDescriptor(static_cast<int>(fd));
}

// Waits up to `limit` for the pidfd's process to end; true when it has.
bool ended_within(const FileDescriptor& pidfd, std::chrono::milliseconds limit) {
    const Clock::time_point until = Clock::now() + limit;
    for (;;) {
        pollfd entry{pidfd.get(), POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw system_failure(errno, "poll pidfd");
        }
    }
}

bool has_ended(const FileDescriptor& pidfd) {
    return ended_within(pidfd, std::chrono::milliseconds(0));
}

// The canonical image of the live process behind `pidfd`.
std::string image_of(pid_t pid, const FileDescriptor& pidfd) {
    std::error_code error;
    const fs::path image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) {
        throw ProcessLookupError(static_cast<std::uint32_t>(error.value()),
                                 CANNOT_IDENTIFY_PROCESS);
    }
    if (has_ended(pidfd)) {
        throw ProcessLookupError(ESRCH, CANNOT_IDENTIFY_PROCESS);
    }
    try {
        return canonical_path(image);
    } catch (const fs::filesystem_error& failure) {
        throw ProcessLookupError(static_cast<std::uint32_t>(failure.code().value()),
                                 CANNOT_IDENTIFY_PROCESS);
    }
}

// False when the process has already gone.
bool send_signal(const FileDescriptor& pidfd, int signal) {
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0) {
        return true;
    }
    if (errno == ESRCH) {
        return false;
    }
    throw system_failure(errno, "pidfd_send_signal");
}

struct Candidate {
    pid_t pid;
    FileDescriptor pidfd;
};

class LinuxAgentProcesses final : public AgentProcesses {
  public:
    std::vector<ProcessHandle> matching(const std::string& target) override {
        const pid_t self = ::getpid();
        std::vector<Candidate> found;
        for (const pid_t pid : running_pids()) {
            if (pid == self) {
                continue;
            }
            std::optional<FileDescriptor> pidfd = open_pidfd(pid);
            if (!pidfd) {
                continue;
            }
            try {
                if (image_of(pid, *pidfd) == target) {
                    found.push_back(Candidate{pid, std::move(*pidfd)});
                }
            } catch (const ProcessLookupError&) {
                // Gone, a kernel thread, or not ours to inspect.
            }
        }
        std::vector<ProcessHandle> handles;
        for (Candidate& candidate : found) {
            const ProcessHandle handle{next_handle_++};
            candidates_.emplace(handle, std::move(candidate));
            handles.push_back(handle);
        }
        return handles;
    }

    void stop(ProcessHandle process, const std::string& target) override {
        const Candidate& candidate = candidate_of(process);
        if (has_ended(candidate.pidfd)) {
            return;
        }
        std::string image;
        try {
            image = image_of(candidate.pid, candidate.pidfd);
        } catch (const ProcessLookupError&) {
            if (has_ended(candidate.pidfd)) {
                return;
            }
            throw;
        }
        if (image != target) {
            throw ProcessStopError(PROCESS_IDENTITY_CHANGED);
        }
        const Clock::time_point started = Clock::now();
        free_by_ = std::max(free_by_.value_or(started), started + STOP_BUDGET);
        if (!send_signal(candidate.pidfd, SIGTERM) ||
            ended_within(candidate.pidfd, TERMINATE_GRACE)) {
            return;
        }
        if (!send_signal(candidate.pidfd, SIGKILL)) {
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            started + STOP_BUDGET - Clock::now());
        if (!ended_within(candidate.pidfd, std::max(left, std::chrono::milliseconds(0)))) {
            throw ProcessStopError(AGENT_DID_NOT_STOP);
        }
    }

    void close(const std::vector<ProcessHandle>& processes) override {
        for (const ProcessHandle process : processes) {
            candidates_.erase(process);
        }
    }

    bool unlocked(const std::string& target) override {
        for (;;) {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            const int error = errno;
            if (error == ENOENT) {
                return true;
            }
            // A user who may not write the file (an agent installed by the
            // system's package manager) never sees ETXTBSY: the permission
            // check comes first. Its own processes have all ended by now, and
            // replacing the file is the package manager's business.
            if (error == EACCES || error == EPERM || error == EROFS) {
                return true;
            }
            if (error != ETXTBSY) {
                throw system_failure(error, "open " + target);
            }
            if (!free_by_ || Clock::now() >= *free_by_) {
                return false;
            }
            std::this_thread::sleep_for(BUSY_RETRY);
        }
    }

    std::string path(ProcessHandle process) override {
        const Candidate& candidate = candidate_of(process);
        return image_of(candidate.pid, candidate.pidfd);
    }

  private:
    const Candidate& candidate_of(ProcessHandle process) const {
        const auto found = candidates_.find(process);
        if (found == candidates_.end()) {
            throw std::invalid_argument("unknown process handle");
        }
        return found->second;
    }

    std::map<ProcessHandle, Candidate> candidates_;
    std::uint64_t next_handle_ = 1;
    // Until when an executable may stay busy after the last stop.
    std::optional<Clock::time_point> free_by_;
};

} // namespace

std::unique_ptr<AgentProcesses> make_agent_processes() {
    return std::make_unique<LinuxAgentProcesses>();
}

std::string canonical_path(const fs::path& path) {
    if (path.empty()) {
        return {};
    }
    return fs::weakly_canonical(fs::absolute(path)).string();
}

bool is_agent_executable(const std::string& canonical) {
    return fs::path(canonical).filename() == AGENT_EXECUTABLE_NAME;
}

} // namespace orvik::platform
