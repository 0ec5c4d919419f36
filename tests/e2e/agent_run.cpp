/*
 * Runs the agent as a child process and gives each test case a temporary root directory of its
 * own. A case takes its variables from environment(), constructs an AgentRun with them, and polls
 * wait_until_listening() before its first request, because a started process does not listen yet.
 * Whether the agent still runs is asked of the child process each time, not stored here.
 */
#include "e2e/agent_run.hpp"

#include "common/random.hpp"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace orvik::testing {

namespace fs = std::filesystem;

namespace {

platform::ChildProcess start_agent(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment,
                                   const fs::path& output_file, const fs::path& executable) {
    std::vector<std::string> command{executable.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    platform::ProcessOptions options;
    options.environment = environment;
    options.withheld_variable_prefixes = {"ORVIK_PRINT_"};
    std::error_code ignored;
    // An earlier run may have used the same name, and its text must not pass for this run's. The
    // error code keeps a failed removal from throwing.
    fs::remove(output_file, ignored);
    options.output_file = output_file;
    return platform::ChildProcess::start(command, options);
}

} // namespace

AgentRun::AgentRun(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment,
                   const fs::path& output_file, const fs::path& executable)
    : process_(start_agent(arguments, environment, output_file, executable)) {}

platform::ProcessExit AgentRun::wait() {
    if (auto exit = process_.wait_for(std::chrono::minutes(2))) {
        return *exit;
    }
    // A non-fatal failure, so the kill and the return below still happen.
    ADD_FAILURE() << "the agent did not end within two minutes";
    process_.kill_tree();
    return process_.wait_for(std::chrono::milliseconds(0)).value_or(platform::ProcessExit{});
}

void AgentRun::stop(platform::StopRequest request) {
    process_.request_stop(request);
}

void AgentRun::kill() {
    process_.kill_tree();
}

// A zero wait polls without blocking. Cases call wait() after this returned false, so the exit
// must stay readable.
bool AgentRun::running() {
    return !process_.wait_for(std::chrono::milliseconds(0)).has_value();
}

AgentProcess::AgentProcess() : root_(fs::temp_directory_path() / ("orvik-e2e-" + new_uuid4())) {
    fs::create_directories(root_);
}

// Locals of the test body and members of derived fixtures are destroyed before this runs, an
// AgentRun among them.
AgentProcess::~AgentProcess() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::map<std::string, std::string> AgentProcess::environment(const fs::path& data_dir) const {
    return {{"ORVIK_PRINT_DATA_DIR", data_dir.string()},
            {"ORVIK_PRINT_AUTO_APPROVE", "1"},
            {"ORVIK_PRINT_DISABLE_TRAY", "1"}};
}

bool AgentProcess::wait_until_listening(AgentRun& agent) {
    httplib::Client client("127.0.0.1", 8008);
    client.set_connection_timeout(1, 0);
    // 600 pauses of 100 ms allow at least a minute; running out of attempts also gives false.
    for (int attempt = 0; attempt < 600 && agent.running(); ++attempt) {
        // A reply of whatever status counts.
        if (auto reply = client.Get("/api/status", {{"Origin", ORIGIN}})) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// file_bytes must be at least 9, the length of file_start, as the subtraction is unsigned: 200000
// gives 199991 filler bytes.
std::string unfinished_upload(const std::string& token, std::size_t file_bytes) {
    const std::string boundary = "orvik-unfinished-upload";
    const std::string file_start = "%PDF-1.4\n";
    return "POST /api/documents HTTP/1.1\r\nHost: 127.0.0.1:8008\r\nOrigin: " +
           std::string(ORIGIN) + "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: 50000000\r\n\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n"
           "Content-Type: application/pdf\r\n\r\n" +
           file_start + std::string(file_bytes - file_start.size(), 'x');
}

} // namespace orvik::testing
