#include "agent/program.hpp"

#include "agent/app.hpp"
#include "config/settings.hpp"
#include "services/update_helper.hpp"
#include "tray/tray.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

namespace {

constexpr std::string_view PROGRAM = "orvik-print-agent";

void report(std::string_view message) {
    std::string line = std::string(PROGRAM) + ": " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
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
    const std::vector<std::string> arguments(argv + 1, argv + argc);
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
    std::unique_ptr<App> app;
    try {
        config::ALLOWED_PAIR_ORIGINS();
        app = create_app();
    } catch (const std::exception& error) {
        report(std::string("start-up failed: ") + error.what());
        return 1;
    }
    start_tray(config::APP_VERSION, config::AGENT_PORT);
    try {
        run(*app);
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
