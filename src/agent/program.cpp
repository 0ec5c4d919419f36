#include "agent/program.hpp"

#include "agent/app.hpp"
#include "common/log_file.hpp"
#include "common/logging.hpp"
#include "common/stop_budget.hpp"
#include "config/settings.hpp"
#include "platform/command_line.hpp"
#include "platform/memory.hpp"
#include "platform/private_files.hpp"
#include "platform/stop_signals.hpp"
#include "services/update/update_helper.hpp"
#include "tray/tray.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvik {

namespace {

constexpr std::string_view PROGRAM = "orvik-print-agent";

// The agent stops within this long of a stop request whatever is running.
constexpr std::chrono::milliseconds STOP_LIMIT = stop_budget::TOTAL;

void report(std::string_view message) {
    std::string line = std::string(PROGRAM) + ": " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Ends the process now with `code`, running no destructor: threads that
// still work (a long combine, a job being spooled) are abandoned. Every
// store write is a transaction, and the start-up repair removes what they
// leave half done.
[[noreturn]] void end_process_now(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// Once armed, ends the process after STOP_LIMIT unless it ended before.
class StopDeadline {
  public:
    StopDeadline() = default;
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;
    ~StopDeadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Safe to call more than once; the first call counts.
    void arm() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || done_) {
            return;
        }
        thread_ = std::thread([this] {
            std::unique_lock hold(mutex_);
            if (!changed_.wait_for(hold, STOP_LIMIT, [this] { return done_; })) {
                report("stopping took too long; work in progress was abandoned");
                end_process_now(0);
            }
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// Warnings also go to "agent.log" in the data directory: a desktop session
// without a console would lose them otherwise. The agent runs without it
// when it cannot be opened.
void open_log_file(const std::filesystem::path& data_dir) {
    try {
        platform::keep_new_files_private();
        platform::make_private_directory(data_dir);
        set_log_file(std::make_shared<LogFile>(data_dir / "agent.log"));
    } catch (const std::exception& error) {
        report(std::string("no log file: ") + error.what());
    }
}

} // namespace

bool wants_update_role(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--prepare-update") {
            return true;
        }
    }
    return false;
}

int run_update_role(int argc, const char* const* argv) {
    const std::vector<std::string> all = platform::utf8_arguments(argc, argv);
    const std::vector<std::string> arguments(all.begin() + 1, all.end());
    UpdateCommandLine command_line;
    try {
        command_line = parse_update_command_line(arguments);
    } catch (const UpdateCommandLineError& error) {
        report(std::string("--prepare-update: ") + error.what());
        return UPDATE_BAD_COMMAND_LINE;
    }
    try {
        return run_prepare_update(command_line);
    } catch (const std::exception& error) {
        report(std::string("--prepare-update: ") + error.what());
        return 1;
    }
}

int run_agent_role() {
    platform::limit_heap_arenas();
    StopDeadline deadline; // destroyed last: ending the app is bounded too
    std::unique_ptr<App> app;
    http::HttpServer server([&app](http::Request& request) { return app->handle(request); });
    // Before any other thread starts, so that every thread inherits the
    // blocked stop signals and only the watcher receives them.
    platform::StopSignalWatcher watcher([&deadline, &server] {
        deadline.arm();
        server.request_stop();
    });
    try {
        config::ALLOWED_PAIR_ORIGINS();
        const std::filesystem::path data_dir = default_data_dir();
        open_log_file(data_dir);
        app = create_app(data_dir);
    } catch (const std::exception& error) {
        report(std::string("start-up failed: ") + error.what());
        return 1;
    }
    start_tray(config::APP_VERSION, config::AGENT_PORT);
    try {
        if (!run(*app, server)) {
            report("stopped while requests were still running; they were abandoned");
            end_process_now(0);
        }
    } catch (const http::BindError& error) {
        report(error.what());
        return 1;
    } catch (const std::exception& error) {
        report(std::string("server failed: ") + error.what());
        return 1;
    }
    return 0;
}

} // namespace orvik
