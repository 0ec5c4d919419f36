// The Linux process facility against real processes: copies of a small
// program installed under the agent's executable name in a folder of the
// test's own, started and stopped for real.
#include "platform/agent_processes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace orvik::platform;
using orvik::testing::TempDir;
namespace fs = std::filesystem;

// A child process that the test owns; killed and reaped when it goes.
class Child {
  public:
    // Forks and executes the program, then waits up to about one second (500 tries of 2 ms) until
    // its image is visible, because a process still showing the test's own image would not match
    // the target.
    Child(const fs::path& program, std::vector<std::string> arguments, bool ignore_term = false) {
        arguments.insert(arguments.begin(), program.string());
        // These pointers lead into the strings of arguments, so that vector must not change
        // between here and execv. The list ends with a null pointer, as execv requires.
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        // The child never leaves this branch. Either execv replaces it, or _exit ends it without
        // running the test program's exit handlers a second time.
        if (pid_ == 0) {
            // An ignored signal stays ignored across execv, whereas a handler would be reset, so
            // the new program starts out deaf to SIGTERM.
            if (ignore_term) {
                ::signal(SIGTERM, SIG_IGN);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // Running from its own image once /proc says so.
        for (int attempt = 0; attempt < 500 && image() != fs::canonical(program); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~Child() {
        // Once reaped, the pid may belong to somebody else, so a signal is sent only while no
        // status has been collected.
        if (!status_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    fs::path image() const {
        // A vanished process yields an empty path instead of an exception, which simply compares
        // unequal to any program.
        std::error_code ignored;
        return fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ignored);
    }
    // Waits for the end; the raw wait status.
    int reap() {
        // A child can be waited for only once. Keeping the status lets tests call reap()
        // repeatedly and tells the destructor that nothing is left to do.
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
        return *status_;
    }
    // Signal 0 only asks whether the pid exists, and that holds for an ended child until it is
    // reaped, hence the zombie check.
    bool alive() const { return !status_ && ::kill(pid_, 0) == 0 && !zombie(); }

  private:
    bool zombie() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The name in parentheses may itself contain a parenthesis, so the last one counts. In
        // "123 (sleep) S" it is at index 10 and the state letter at 12. An unreadable file gives
        // no match and counts as ended.
        const std::size_t close = text.rfind(')');
        return close == std::string::npos || text.substr(close + 2, 1) == "Z";
    }
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Copies rather than links, so that /proc names this file as the image. Each folder takes one
// install, since copy_file fails on an existing target.
fs::path install(const fs::path& folder, const fs::path& program) {
    fs::create_directories(folder);
    const fs::path exe = folder / "orvik-print-agent";
    fs::copy_file(program, exe);
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
}

class LinuxAgentProcesses : public ::testing::Test {
  protected:
    LinuxAgentProcesses()
        : exe_(install(dir_.path() / "bin", "/usr/bin/sleep")), target_(canonical_path(exe_)),
          processes_(make_agent_processes()) {}

    // The one process of the target, held.
    ProcessHandle only_match() {
        const std::vector<ProcessHandle> found = processes_->matching(target_);
        EXPECT_EQ(found.size(), 1u);
        // With no match, at() throws and ends the test here instead of handing out an invalid
        // handle.
        return found.at(0);
    }

    // Members are initialised in this order, and exe_ needs dir_ just as target_ needs exe_, so
    // the order must stay.
    TempDir dir_;
    fs::path exe_;
    std::string target_;
    std::unique_ptr<AgentProcesses> processes_;
};

// The unrelated child runs the same program under the same file name; only its folder differs, so
// the full path must decide.
TEST_F(LinuxAgentProcesses, FindsAndStopsOnlyTheTargetsProcesses) {
    const fs::path other = install(dir_.path() / "other", "/usr/bin/sleep");
    Child first(exe_, {"60"});
    Child second(exe_, {"60"});
    Child unrelated(other, {"60"});
    EXPECT_FALSE(processes_->unlocked(target_));

    const std::vector<ProcessHandle> found = processes_->matching(target_);
    ASSERT_EQ(found.size(), 2u);
    for (const ProcessHandle process : found) {
        EXPECT_EQ(processes_->path(process), target_);
        processes_->stop(process, target_);
    }
    // SIGTERM as the cause of death shows that a process which obeys is not killed by force.
    EXPECT_TRUE(WIFSIGNALED(first.reap()) && WTERMSIG(first.reap()) == SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(second.reap()) && WTERMSIG(second.reap()) == SIGTERM);
    EXPECT_TRUE(processes_->unlocked(target_));
    EXPECT_TRUE(unrelated.alive());
    processes_->close(found);
    EXPECT_TRUE(processes_->matching(target_).empty());
}

TEST_F(LinuxAgentProcesses, KillsAProcessThatIgnoresTerminate) {
    Child stubborn(exe_, {"60"}, /*ignore_term=*/true);
    processes_->stop(only_match(), target_);
    const int status = stubborn.reap();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(processes_->unlocked(target_));
}

TEST_F(LinuxAgentProcesses, AProcessEndedAfterIdentificationIsLeftAlone) {
    Child child(exe_, {"60"});
    // Identified while still running. Killing and reaping it afterwards leaves the handle
    // referring to a process that no longer exists.
    const ProcessHandle process = only_match();
    ::kill(child.pid(), SIGKILL);
    child.reap();
    EXPECT_NO_THROW(processes_->stop(process, target_));
    EXPECT_THROW(processes_->path(process), ProcessLookupError);
}

TEST_F(LinuxAgentProcesses, ARecycledPidIsNeverStopped) {
    Child first(exe_, {"60"});
    const pid_t pid = first.pid();
    const ProcessHandle process = only_match();
    ::kill(pid, SIGKILL);
    first.reap();
    // Ask the kernel for the same pid again, for a process of the same image:
    // only the pidfd tells the two apart.
    std::unique_ptr<Child> successor;
    for (int attempt = 0; attempt < 50 && !successor; ++attempt) {
        {
            // The kernel hands out the number after the one written here, if writing is permitted
            // at all. The inner block closes the stream, and so flushes it, before the next fork.
            std::ofstream last("/proc/sys/kernel/ns_last_pid");
            last << (pid - 1);
        }
        // A candidate with the wrong pid is killed and reaped at the end of the pass, before the
        // next attempt.
        auto candidate = std::make_unique<Child>(exe_, std::vector<std::string>{"60"});
        if (candidate->pid() == pid) {
            successor = std::move(candidate);
        }
    }
    if (!successor) {
        GTEST_SKIP() << "the kernel did not hand out pid " << pid << " again";
    }
    EXPECT_NO_THROW(processes_->stop(process, target_));
    EXPECT_THROW(processes_->path(process), ProcessLookupError);
    EXPECT_TRUE(successor->alive());
}

// The shell blocks on the fifo until it has been identified, then exec swaps the program while the
// pid stays the same.
TEST_F(LinuxAgentProcesses, AProcessThatChangedItsImageIsNotStopped) {
    const fs::path shell = install(dir_.path() / "shell", "/bin/sh");
    const std::string shell_target = canonical_path(shell);
    const fs::path fifo = dir_.path() / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Child child(shell, {"-c", "read line < '" + fifo.string() + "'; exec /usr/bin/sleep 60"});
    const std::vector<ProcessHandle> found = processes_->matching(shell_target);
    ASSERT_EQ(found.size(), 1u);
    // Opening a fifo for writing waits for a reader, so the line cannot be sent before the shell
    // is ready for it.
    std::ofstream(fifo) << "go\n";
    // Waits up to about five seconds for the swap; stopping earlier would still meet the shell's
    // own image.
    for (int attempt = 0; attempt < 1000 && child.image() == fs::path(shell_target); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    try {
        processes_->stop(found[0], shell_target);
        ADD_FAILURE() << "a process with another image was stopped";
    } catch (const ProcessStopError& error) {
        EXPECT_STREQ(error.what(), "Process identity changed");
    }
    EXPECT_TRUE(child.alive());
}

TEST_F(LinuxAgentProcesses, AMissingFileIsUnlocked) {
    EXPECT_TRUE(processes_->unlocked(target_ + "-gone"));
    EXPECT_TRUE(processes_->unlocked(target_));
}

// Parts of the path that do not exist are allowed: "link/missing/.." folds back to the real
// folder. Letter case is kept, and the name check on Linux is case-sensitive and refuses the
// Windows name.
TEST(LinuxCanonicalPath, AbsoluteResolvedAndCaseKept) {
    TempDir dir;
    fs::create_directories(dir.path() / "Real");
    fs::create_directory_symlink(dir.path() / "Real", dir.path() / "link");
    const std::string real = fs::canonical(dir.path() / "Real").string();
    EXPECT_EQ(canonical_path(dir.path() / "link" / "Orvik-Print-Agent"),
              real + "/Orvik-Print-Agent");
    EXPECT_EQ(canonical_path(dir.path() / "link" / "missing" / ".." / "orvik-print-agent"),
              real + "/orvik-print-agent");
    EXPECT_TRUE(is_agent_executable(real + "/orvik-print-agent"));
    EXPECT_FALSE(is_agent_executable(real + "/Orvik-Print-Agent"));
    EXPECT_FALSE(is_agent_executable(real + "/orvikprintagent.exe"));
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(canonical_path("orvik-print-agent"),
              (fs::canonical(cwd) / "orvik-print-agent").string());
}

} // namespace
