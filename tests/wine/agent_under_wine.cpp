/*
 * Brings up one Wine test case and the agent it talks to. SetUp decides between skipping, failing
 * and creating a prefix; start_agent then launches the agent in that prefix and polls its status
 * address until it answers, and pair trades an approved request for the token later requests
 * carry. Clients and agent share one fixed port, so only one agent can serve at a time.
 */
#include "wine/agent_under_wine.hpp"

#include "common/json.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

using namespace std::chrono_literals;

void AgentUnderWine::SetUp() {
    if (!wine_tests_requested()) {
        GTEST_SKIP() << "the Wine tests run in scripts/test.sh's Windows step "
                        "(tests/wine/run.sh, after scripts/build-windows.sh)";
    }
    // Asked for and not possible is a failure, not a skip.
    if (const auto missing = wine_missing()) {
        FAIL() << "Wine tests cannot run: " << *missing;
    }
    prefix_ = std::make_unique<WinePrefix>();
}

std::unique_ptr<platform::ChildProcess>
AgentUnderWine::start_agent(const std::map<std::string, std::string>& variables) {
    std::map<std::string, std::string> environment{{"ORVIK_PRINT_AUTO_APPROVE", "1"},
                                                   {"ORVIK_PRINT_DISABLE_TRAY", "1"}};
    for (const auto& [name, value] : variables) {
        // Assignment rather than insert, so a caller's value replaces a default of the same name.
        environment[name] = value;
    }
    auto agent = std::make_unique<platform::ChildProcess>(
        prefix_->start({windows_path(windows_build_dir() / "orvik-print-agent.exe")}, environment));
    httplib::Client client = http_client();
    client.set_connection_timeout(1s);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto reply = client.Get("/api/status", {{"Origin", ORIGIN}});
            reply && reply->status == 200) {
            return agent;
        }
        // This wait is also the pause between attempts: it takes up to 200 ms, or returns early
        // when the process has ended, so a crash is reported at once and not after 120 seconds.
        if (agent->wait_for(200ms)) {
            throw std::runtime_error("the agent ended under Wine:\n" + prefix_->log());
        }
    }
    throw std::runtime_error("the agent did not answer under Wine:\n" + prefix_->log());
}

httplib::Client AgentUnderWine::http_client() {
    httplib::Client client("127.0.0.1", 8008);
    client.set_read_timeout(120s);
    client.set_write_timeout(60s);
    return client;
}

std::string AgentUnderWine::pair(httplib::Client& client) {
    const auto paired = client.Post("/api/pair", {{"Origin", ORIGIN}}, "", "application/json");
    if (!paired || paired->status != 200) {
        throw std::runtime_error("pairing failed: " + (paired ? paired->body : "no reply"));
    }
    return Json::parse(paired->body).at("token").get<std::string>();
}

} // namespace orvik::testing
