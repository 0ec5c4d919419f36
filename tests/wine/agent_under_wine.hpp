// The fixture of the cases that run the Windows executables under Wine: a
// fresh prefix per case, the agent started on 127.0.0.1:8008 with
// auto-approval and without its tray, and an HTTP client for it.
#pragma once

#include "wine/wine_prefix.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>

namespace orvik::testing {

inline constexpr const char* ORIGIN = "http://localhost:8000";

class AgentUnderWine : public ::testing::Test {
  protected:
    void SetUp() override;

    WinePrefix& prefix() { return *prefix_; }
    // Starts orvik-print-agent.exe and waits until it answers /api/status;
    // the agent is killed with the returned process.
    std::unique_ptr<platform::ChildProcess>
    start_agent(const std::map<std::string, std::string>& variables = {});
    static httplib::Client http_client();
    // POST /api/pair (approved automatically); the bearer token.
    static std::string pair(httplib::Client& client);

  private:
    std::unique_ptr<WinePrefix> prefix_;
};

} // namespace orvik::testing
