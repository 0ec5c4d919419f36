// The built agent executable run as a process of its own on 127.0.0.1:8008,
// and the fixture of the cases that start it. Every case owns that fixed
// port, so this binary's cases run serially.
#pragma once

#include "support/document_fixtures.hpp" // read_file

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvik::testing {

inline constexpr const char* ORIGIN = "http://localhost:8000";

// One run of the agent executable with its own environment (the caller's,
// without ORVIK_PRINT_ variables, plus `environment`); standard error goes
// to a file. The destructor kills a process that is still running.
class AgentRun {
  public:
    AgentRun(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment,
             const std::filesystem::path& stderr_file);
    ~AgentRun();
    AgentRun(const AgentRun&) = delete;
    AgentRun& operator=(const AgentRun&) = delete;

    // Waits for the process to end; returns its raw wait status.
    int wait();
    void signal(int number);
    bool running();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class AgentProcess : public ::testing::Test {
  protected:
    AgentProcess();
    ~AgentProcess() override;

    // The agent's variables for a data directory: auto-approval, no tray.
    std::map<std::string, std::string> environment(const std::filesystem::path& data_dir) const;
    // Polls /api/status until the agent answers (false when it exited).
    static bool wait_until_listening(AgentRun& agent);

    std::filesystem::path root_;
};

} // namespace orvik::testing
