// POSIX children: posix_spawn into a process group of their own, so that a
// time-out or the owner's end can kill the whole tree with kill(-pgid).
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvik::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The posix_spawn family returns its error number instead of setting errno.
void check_spawn(int error, const char* what) {
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), what);
    }
}

// Owns the initialised attributes, so they are destroyed also when a later check_spawn throws. A
// copy would destroy them twice.
class SpawnAttributes {
  public:
    SpawnAttributes() { check_spawn(posix_spawnattr_init(&attr_), "posix_spawnattr_init"); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_{};
};

// Owns the list of steps the child carries out before the program starts, in the order they were
// added.
class SpawnFileActions {
  public:
    SpawnFileActions() {
        check_spawn(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

// rfind with position 0 matches only at the start of the name: the prefix "LD_" withholds
// LD_PRELOAD but not OLD_PATH.
bool is_withheld(const std::string& name, const std::vector<std::string>& prefixes) {
    for (const std::string& prefix : prefixes) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// "NAME=value" entries of the inherited environment, without the withheld
// variables, with the overrides applied.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    const auto& overrides = options.environment;
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        // An overridden variable is left out here so that its name does not appear twice. The
        // prefixes filter inherited variables only; an override with a withheld prefix still
        // reaches the child.
        if (overrides.count(name) == 0 && !is_withheld(name, options.withheld_variable_prefixes)) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : overrides) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged. The closing null marks the end of the array for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

ProcessExit exit_from_status(int status) {
    ProcessExit exit;
    if (WIFEXITED(status)) {
        exit.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    }
    return exit;
}

// A negative result, also from a kernel without the call, is no failure: wait_until then sleeps
// between checks instead of polling.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

// State of one child from its start until it is reaped. The handle closes the pidfd but neither
// kills nor reaps; ChildProcess does that before letting go of it.
struct ChildProcess::Handle {
    pid_t pid = -1;
    int pidfd = -1; // readable once the child has ended; -1 when unsupported
    // Empty until reap has run. Once it is set the id may belong to another process, so kill_tree
    // and request_stop check it before they signal.
    std::optional<ProcessExit> exit;

    ~Handle() {
        if (pidfd >= 0) {
            close(pidfd);
        }
    }

    // True once the child has ended, without reaping it: while it is an
    // unreaped zombie its id cannot be reused, so its group can be signalled.
    bool has_ended() const {
        // Must start zeroed: with WNOHANG a child that still runs also makes waitid return 0, and
        // si_pid staying 0 is what tells the two apart.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno != EINTR) {
                return true; // not our child any more: nothing left to wait for
            }
        }
        return info.si_pid == pid;
    }

    // A negative pid addresses the process group, whose id equals the child's because start makes
    // the child its leader.
    void kill_group() const noexcept { ::kill(-pid, SIGKILL); }

    void reap() {
        int status = 0;
        pid_t result;
        do {
            result = waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        // When waitpid fails an empty ProcessExit is stored, so the child still counts as reaped
        // and its id is not signalled again.
        exit = result == pid ? exit_from_status(status) : ProcessExit{};
    }

    // Blocks until the child ends or the deadline passes.
    void wait_until(Clock::time_point deadline) const {
        auto pause = std::chrono::milliseconds(1);
        while (!has_ended()) {
            const auto now = Clock::now();
            if (now >= deadline) {
                return;
            }
            // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of spinning on waits of
            // zero.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            if (pidfd >= 0) {
                pollfd entry{pidfd, POLLIN, 0};
                // The cap of one second keeps the value within int and has has_ended asked again
                // at least that often.
                poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000)));
            } else {
                std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
                // The pauses grow as 1, 2, 4, 8, 16, 32 and then 50 ms, so a short run is noticed
                // quickly and a long one costs little.
                pause = std::min(pause * 2, std::chrono::milliseconds(50));
            }
        }
    }
};

ChildProcess ChildProcess::start(const std::vector<std::string>& arguments,
                                 const ProcessOptions& options) {
    if (arguments.empty() || arguments.front().empty()) {
        throw std::invalid_argument("a program to start is required");
    }

    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    check_spawn(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP |
                                                               POSIX_SPAWN_SETSIGMASK |
                                                               POSIX_SPAWN_SETSIGDEF),
                "posix_spawnattr_setflags");
    // Group 0 means a new group with the child's own id, which kill_group relies on.
    check_spawn(posix_spawnattr_setpgroup(attributes.get(), 0), "posix_spawnattr_setpgroup");
    // Blocked and ignored signals are inherited across exec. With an empty mask and default
    // actions, SIGINT and SIGTERM from request_stop act on the child whatever this process has
    // set.
    check_spawn(posix_spawnattr_setsigmask(attributes.get(), &no_signals),
                "posix_spawnattr_setsigmask");
    check_spawn(posix_spawnattr_setsigdefault(attributes.get(), &all_signals),
                "posix_spawnattr_setsigdefault");

    SpawnFileActions actions;
    check_spawn(
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        "posix_spawn_file_actions_addopen");
    if (options.output_file) {
        check_spawn(posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO,
                                                     options.output_file->c_str(),
                                                     O_WRONLY | O_CREAT | O_APPEND, 0600),
                    "posix_spawn_file_actions_addopen");
        // Follows the open of standard output, so both streams share one file and one position.
        check_spawn(posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO),
                    "posix_spawn_file_actions_adddup2");
    } else if (options.discard_output) {
        check_spawn(posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null",
                                                     O_WRONLY, 0),
                    "posix_spawn_file_actions_addopen");
        check_spawn(posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO),
                    "posix_spawn_file_actions_adddup2");
    }
    // The agent's sockets and files must not leak into the child.
    check_spawn(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
                "posix_spawn_file_actions_addclosefrom_np");
    // Added after the output file is opened, so a relative output path is resolved against this
    // process's folder and not against the new one.
    if (options.working_directory) {
        check_spawn(
            posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str()),
            "posix_spawn_file_actions_addchdir_np");
    }

    // argv takes pointers to mutable characters, hence the copy of the const arguments.
    std::vector<std::string> argv_strings(arguments);
    auto argv = pointers_to(argv_strings);
    auto env_strings = child_environment(options);
    auto envp = pointers_to(env_strings);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program.
    const int error = posix_spawn(&pid, argv_strings.front().c_str(), actions.get(),
                                  attributes.get(), argv.data(), envp.data());
    if (error != 0) {
        throw std::system_error(error, std::generic_category(),
                                "cannot start " + arguments.front());
    }
    auto handle = std::make_unique<Handle>();
    handle->pid = pid;
    handle->pidfd = open_pidfd(pid);
    return ChildProcess(std::move(handle));
}

ChildProcess::ChildProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child owned so far is killed and reaped first; replacing its handle alone would
        // leave it running without an owner.
        kill_tree();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill_tree();
}

// An empty result means that the child still runs after the timeout, or that this object was moved
// from. The child is left running, so the call can be repeated; once it has ended, later calls
// return the stored exit.
std::optional<ProcessExit> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (!handle_) {
        return std::nullopt;
    }
    if (handle_->exit) {
        return handle_->exit;
    }
    handle_->wait_until(Clock::now() + timeout);
    // wait_until does not tell whether the child ended or the deadline passed, so this asks again.
    if (!handle_->has_ended()) {
        return std::nullopt;
    }
    // Whatever the child left running in its group goes with it.
    handle_->kill_group();
    // Comes after the group was signalled, since reaping gives the id free.
    handle_->reap();
    return handle_->exit;
}

void ChildProcess::kill_tree() noexcept {
    if (!handle_ || handle_->exit) {
        return;
    }
    handle_->kill_group();
    try {
        // Waits without a limit, counting on SIGKILL, which a process cannot catch or ignore.
        handle_->reap();
    } catch (...) {
    }
}

// Signals the child alone, not its group, and does not wait. The child may ignore the request, so
// a caller that needs it gone follows with wait_for and kill_tree.
void ChildProcess::request_stop(StopRequest request) noexcept {
    if (!handle_ || handle_->exit) {
        return;
    }
    // An ended but unreaped child keeps its id, so the signal cannot reach
    // another process.
    ::kill(handle_->pid, request == StopRequest::interrupt ? SIGINT : SIGTERM);
}

long ChildProcess::id() const noexcept {
    return handle_ ? static_cast<long>(handle_->pid) : -1;
}

} // namespace orvik::platform
