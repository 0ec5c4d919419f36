#include "platform/folder_ownership.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvik::platform {

namespace {

constexpr const char* LOCK_FILE = ".owner";

} // namespace

// The lock file is made and locked under a name of this process's own, then
// renamed into place: another process never finds the lock file unlocked
// while its owner lives, which it would take for an abandoned folder.
FolderOwnership::FolderOwnership(const std::filesystem::path& folder) {
    const auto lock_file = folder / LOCK_FILE;
    const auto unlocked = folder / (std::string(LOCK_FILE) + "-" + std::to_string(::getpid()));
    const int descriptor =
        ::open(unlocked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create " + unlocked.string());
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(unlocked.c_str(), lock_file.c_str()) != 0) {
        const int error = errno;
        ::close(descriptor);
        ::unlink(unlocked.c_str());
        throw std::system_error(error, std::generic_category(),
                                "cannot lock " + lock_file.string());
    }
    handle_ = descriptor;
    owner_process_ = ::getpid();
}

bool FolderOwnership::held_by_this_process() const noexcept {
    return owner_process_ == ::getpid();
}

FolderOwnership::~FolderOwnership() {
    ::close(static_cast<int>(handle_));
}

bool folder_is_owned(const std::filesystem::path& folder) {
    const auto lock_file = folder / LOCK_FILE;
    const int descriptor = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        // Only a missing lock file says nothing holds it; a file that cannot
        // be opened is left to whoever can.
        return errno != ENOENT;
    }
    // Taking the lock is the only proof that no process holds it.
    const bool owned = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0;
    ::close(descriptor);
    return owned;
}

namespace {

class Pidfd {
  public:
    explicit Pidfd(pid_t pid) : descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~Pidfd() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Pidfd(const Pidfd&) = delete;
    Pidfd& operator=(const Pidfd&) = delete;
    Pidfd(Pidfd&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

    bool valid() const noexcept { return descriptor_ >= 0; }
    void kill() const noexcept {
        ::syscall(SYS_pidfd_send_signal, descriptor_, SIGKILL, nullptr, 0);
    }
    void wait_for_end(int milliseconds) const noexcept {
        pollfd entry{descriptor_, POLLIN, 0};
        ::poll(&entry, 1, milliseconds);
    }

  private:
    int descriptor_;
};

std::string command_line_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_own_user(const std::string& pid) {
    struct stat info {};
    return ::stat(("/proc/" + pid).c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// The program file a process runs, empty when it cannot be read.
std::filesystem::path executable_of(const std::string& pid) {
    std::error_code error;
    std::filesystem::path executable =
        std::filesystem::read_symlink("/proc/" + pid + "/exe", error);
    return error ? std::filesystem::path() : executable;
}

// LibreOffice's executables: the launcher script runs oosplash, which runs
// soffice.bin.
bool is_converter(const std::filesystem::path& executable) {
    const std::string name = executable.filename().string();
    return name == "soffice.bin" || name == "oosplash" || name == "soffice";
}

struct FoundProcess {
    Pidfd handle;
    EndedProcess description;
};

// The converter processes of this user, other than this one, with `inside`
// on their command line, each held by a pidfd before the checks so that a
// recycled id is never signalled.
std::vector<FoundProcess> converters_mentioning(const std::string& inside) {
    const std::string self = std::to_string(::getpid());
    std::vector<FoundProcess> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self ||
            !is_own_user(pid)) {
            continue;
        }
        Pidfd process(static_cast<pid_t>(std::stol(pid)));
        if (!process.valid()) {
            continue;
        }
        std::filesystem::path executable = executable_of(pid);
        if (is_converter(executable) && command_line_of(pid).find(inside) != std::string::npos) {
            found.push_back({std::move(process), {std::stoll(pid), std::move(executable)}});
        }
    }
    return found;
}

} // namespace

std::vector<EndedProcess> end_processes_left_in(const std::filesystem::path& folder) noexcept {
    std::vector<EndedProcess> ended;
    try {
        const std::string inside = folder.string() + "/";
        // A process may start a child between the listing and its own end (a
        // launcher starting the converter); the child, with the same command
        // line, shows up in the next listing, made once its parent is gone.
        for (int pass = 0; pass < 8; ++pass) {
            const std::vector<FoundProcess> found = converters_mentioning(inside);
            if (found.empty()) {
                break;
            }
            for (const FoundProcess& process : found) {
                process.handle.kill();
                ended.push_back(process.description);
            }
            for (const FoundProcess& process : found) {
                process.handle.wait_for_end(2000);
            }
        }
    } catch (const std::exception&) {
        // Best effort: what is left is tried again at the next start.
    }
    return ended;
}

bool create_new_file(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    }
    ::close(descriptor);
    return true;
}

} // namespace orvik::platform
