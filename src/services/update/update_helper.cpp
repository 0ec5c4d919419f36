// The passes of the update mode. Each pass looks the target's processes up
// afresh and holds them until the pass ends; work counts as pending when
// either of two probings finds any (the queue first, the print queues only
// when the queue shows nothing). Pending work before the deadline closes the
// pass and waits a second; at the deadline it is BUSY. Nothing pending stops
// the processes in the order found. The deadline is only consulted while
// work is pending, so an idle agent is stopped whatever the timeout.
#include "services/update/update_helper.hpp"

#include "common/errors.hpp"
#include "services/store/sqlite/error.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace orvik {

namespace {

namespace fs = std::filesystem;

// The handles of one pass, closed whichever way the pass ends.
class PassHandles {
  public:
    PassHandles(platform::AgentProcesses& processes, std::vector<platform::ProcessHandle> handles)
        : processes_(processes), handles_(std::move(handles)) {}
    ~PassHandles() { close(); }
    PassHandles(const PassHandles&) = delete;
    PassHandles& operator=(const PassHandles&) = delete;

    const std::vector<platform::ProcessHandle>& handles() const noexcept { return handles_; }
    void close() noexcept {
        try {
            processes_.close(handles_);
        } catch (...) {
        }
        handles_.clear();
    }

  private:
    platform::AgentProcesses& processes_;
    std::vector<platform::ProcessHandle> handles_;
};

void fill_defaults(UpdateEnvironment& environment) {
    if (!environment.queue_probe) {
        environment.queue_probe = &local_work_pending;
    }
    if (!environment.spool_probe) {
        environment.spool_probe = [] { return windows_work_pending(platform::windows_modules()); };
    }
    if (!environment.clock) {
        environment.clock = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!environment.pause) {
        environment.pause = [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        };
    }
}

bool work_pending(const UpdateEnvironment& environment, const fs::path& data_dir) {
    const auto probe = [&] {
        return environment.queue_probe(data_dir) || environment.spool_probe();
    };
    return probe() || probe();
}

UpdateResult idle_result(platform::AgentProcesses& processes, const std::string& target,
                         int stopped) {
    if (!processes.unlocked(target)) {
        throw UpdateError(EXECUTABLE_STILL_LOCKED);
    }
    return {UPDATE_OK, "Agent idle; stopped " + std::to_string(stopped) + " processes"};
}

const char* failure_kind(const std::exception& failure) {
    if (dynamic_cast<const NotFoundError*>(&failure)) {
        return "NotFoundError";
    }
    if (dynamic_cast<const platform::ProcessLookupError*>(&failure) ||
        dynamic_cast<const std::system_error*>(&failure)) {
        return "OSError";
    }
    if (dynamic_cast<const sqlite::SqliteError*>(&failure)) {
        return "DatabaseError";
    }
    if (dynamic_cast<const platform::WindowsError*>(&failure)) {
        return "WindowsError";
    }
    if (dynamic_cast<const UpdateError*>(&failure) ||
        dynamic_cast<const platform::ProcessStopError*>(&failure)) {
        return "UpdateError";
    }
    if (dynamic_cast<const std::invalid_argument*>(&failure)) {
        return "ValueError";
    }
    return "Error";
}

} // namespace

std::string update_failure_message(const std::exception& failure) {
    return std::string(failure_kind(failure)) + ": " + failure.what();
}

UpdateResult prepare_update(const fs::path& target_exe, const fs::path& data_dir, double timeout,
                            UpdateEnvironment environment) {
    fill_defaults(environment);
    std::string target;
    try {
        target = platform::canonical_path(target_exe);
    } catch (const std::exception& failure) {
        return {UPDATE_CHECK_FAILED, update_failure_message(failure)};
    }
    if (!platform::is_agent_executable(target)) {
        return {UPDATE_CHECK_FAILED, INVALID_AGENT_PATH};
    }
    std::unique_ptr<platform::AgentProcesses> own_processes;
    platform::AgentProcesses* processes = environment.processes;
    if (!processes) {
        own_processes = platform::make_agent_processes();
        processes = own_processes.get();
    }
    // max(0, nan) is 0 here as well: a timeout that is no number waits not at all.
    const double deadline = environment.clock() + std::max(0.0, timeout);
    int stopped = 0;
    try {
        for (;;) {
            PassHandles pass(*processes, processes->matching(target));
            if (pass.handles().empty()) {
                return idle_result(*processes, target, stopped);
            }
            if (work_pending(environment, data_dir)) {
                if (environment.clock() >= deadline) {
                    return {UPDATE_BUSY, AGENT_BUSY};
                }
                pass.close();
                environment.pause(1.0);
                continue;
            }
            for (const platform::ProcessHandle process : pass.handles()) {
                processes->stop(process, target);
                ++stopped;
            }
            return idle_result(*processes, target, stopped);
        }
    } catch (const std::exception& failure) {
        return {stopped > 0 ? UPDATE_STOP_FAILED : UPDATE_CHECK_FAILED,
                update_failure_message(failure)};
    }
}

int run_prepare_update(const UpdateCommandLine& command_line, UpdateEnvironment environment) {
    const UpdateResult result =
        prepare_update(command_line.target_exe, update_data_dir(command_line.data_dir),
                       command_line.timeout, std::move(environment));
    if (command_line.result_file) {
        write_update_result(*command_line.result_file, result);
    }
    return result.code;
}

} // namespace orvik
