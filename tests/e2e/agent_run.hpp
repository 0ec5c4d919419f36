// The built agent executable run as a process of its own on 127.0.0.1:8008,
// and the fixture of the cases that start it. Every case owns that fixed
// port, so this binary's cases run serially.
#pragma once

#include "platform/process.hpp"
#include "support/document_fixtures.hpp" // read_file

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

inline constexpr const char* ORIGIN = "http://localhost:8000";

// One run of the agent executable (the built one unless another copy is
// named) with its own environment: the caller's without ORVIK_PRINT_
// variables, plus `environment`. Its output goes to a fresh `output_file`.
// The destructor kills a process that is still running, with whatever it
// started.
class AgentRun {
  public:
    AgentRun(const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& environment,
             const std::filesystem::path& output_file,
             const std::filesystem::path& executable = ORVIK_AGENT_EXE);

    // Waits for the process to end (killed after two minutes).
    platform::ProcessExit wait();
    void stop(platform::StopRequest request = platform::StopRequest::terminate);
    // Kills the agent at once, as kill -9 would, and what it started.
    void kill();
    bool running();

  private:
    platform::ChildProcess process_;
};

// The head of a multipart POST /api/documents that declares a 50 MB body,
// and the start of that body: a file part "big.pdf" of `file_bytes` bytes so
// far. Sent on a raw socket, it leaves an upload arriving for as long as the
// caller keeps sending.
std::string unfinished_upload(const std::string& token, std::size_t file_bytes);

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
