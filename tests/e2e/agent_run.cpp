#include "e2e/agent_run.hpp"

#include "common/random.hpp"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvik::testing {

namespace fs = std::filesystem;

AgentRun::AgentRun(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment,
                   const fs::path& stderr_file) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        if (text.rfind("ORVIK_PRINT_", 0) != 0) {
            env_text.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        env_text.push_back(name + "=" + value);
    }
    std::vector<std::string> argv_text{ORVIK_AGENT_EXE};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

AgentRun::~AgentRun() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        wait();
    }
}

int AgentRun::wait() {
    if (!status_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
    }
    return *status_;
}

void AgentRun::signal(int number) {
    kill(pid_, number);
}

bool AgentRun::running() {
    if (status_) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

AgentProcess::AgentProcess() : root_(fs::temp_directory_path() / ("orvik-e2e-" + new_uuid4())) {
    fs::create_directories(root_);
}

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
    for (int attempt = 0; attempt < 600 && agent.running(); ++attempt) {
        if (auto reply = client.Get("/api/status", {{"Origin", ORIGIN}})) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace orvik::testing
