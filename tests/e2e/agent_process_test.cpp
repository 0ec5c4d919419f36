// The built agent executable, started as a process on 127.0.0.1:8008. Every
// case here owns that fixed port, so this binary's cases run serially.
#include "e2e/agent_run.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;

TEST_F(AgentProcess, PairsAndAuthorizesThroughTheRunningAgent) {
    const fs::path data_dir = root_ / "data";
    AgentRun agent({}, environment(data_dir), root_ / "stderr.txt");
    ASSERT_TRUE(wait_until_listening(agent)) << read_file(root_ / "stderr.txt");

    httplib::Client client("127.0.0.1", 8008);
    auto status = client.Get("/api/status", {{"Origin", ORIGIN}});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, R"({"success":true,"service":"Orvik Print Agent","version":"2.3.5",)"
                            R"("protocol_version":8,"transfer_encodings":["identity","gzip"],)"
                            R"("paired":false})");

    auto paired = client.Post("/api/pair", {{"Origin", ORIGIN}}, "", "application/json");
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    const std::string token = orvik::Json::parse(paired->body)["token"];

    // Authorized: the document lookup itself answers (404), not the guard (401).
    auto lookup = client.Get("/api/documents/unknown",
                             {{"Origin", ORIGIN}, {"Authorization", "Bearer " + token}});
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->status, 404);
    EXPECT_EQ(orvik::Json::parse(lookup->body)["detail"], "المستند غير موجود أو انتهت صلاحيته");
    auto refused = client.Get("/api/documents/unknown",
                              {{"Origin", ORIGIN}, {"Authorization", "Bearer wrong"}});
    EXPECT_EQ(refused->status, 401);

    EXPECT_TRUE(fs::is_regular_file(data_dir / "jobs.db"));
    EXPECT_TRUE(fs::is_directory(data_dir / "spool"));
    EXPECT_TRUE(fs::is_directory(data_dir / "documents"));

    // SIGTERM stops the server gracefully: run returns and the process exits 0.
    agent.stop(orvik::platform::StopRequest::terminate);
    orvik::platform::ProcessExit ended = agent.wait();
    ASSERT_TRUE(ended.exit_code.has_value());
    EXPECT_EQ(*ended.exit_code, 0);
    const std::string log = read_file(root_ / "stderr.txt");
    EXPECT_EQ(log.find(token), std::string::npos);

    // The warnings (here the auto-approval ones) are in the data directory's
    // log file too, for the owner only, one line each with time and logger.
    const fs::path log_file = data_dir / "agent.log";
    ASSERT_TRUE(fs::is_regular_file(log_file));
    EXPECT_EQ(fs::status(log_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string logged = read_file(log_file);
    EXPECT_NE(logged.find(" WARNING orvik_print.agent: ORVIK_PRINT_AUTO_APPROVE=1: "),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(token), std::string::npos);
}

TEST_F(AgentProcess, SecondAgentOnTheSamePortFailsWithAMessage) {
    const fs::path data_dir = root_ / "data";
    AgentRun first({}, environment(data_dir), root_ / "first.txt");
    ASSERT_TRUE(wait_until_listening(first));

    // Started only once the first agent answers, so it is certain which of the two finds the port
    // taken. It needs an output file of its own, because starting a run deletes the file it is
    // given.
    AgentRun second({}, environment(data_dir), root_ / "second.txt");
    // No stop request is sent: the second agent has to end by itself, or wait() kills it after two
    // minutes and records a failure.
    orvik::platform::ProcessExit ended = second.wait();
    ASSERT_TRUE(ended.exit_code.has_value());
    EXPECT_NE(*ended.exit_code, 0);
    EXPECT_NE(read_file(root_ / "second.txt").find("cannot listen on 127.0.0.1:8008"),
              std::string::npos);

    // The first agent still serves.
    httplib::Client client("127.0.0.1", 8008);
    auto status = client.Get("/api/status", {{"Origin", ORIGIN}});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    // Ends with an interrupt where the pairing case uses terminate, so both stop requests are
    // shown to give exit code 0.
    first.stop(orvik::platform::StopRequest::interrupt);
    ended = first.wait();
    ASSERT_TRUE(ended.exit_code.has_value());
    EXPECT_EQ(*ended.exit_code, 0);
}

TEST_F(AgentProcess, PrepareUpdateRoleStartsNothing) {
    const fs::path data_dir = root_ / "never";
    // A command line the mode cannot use: exit 2, one line on standard error.
    AgentRun unusable({"--target-exe", "agent.exe", "--prepare-update", "--verbose"},
                      environment(data_dir), root_ / "stderr.txt");
    orvik::platform::ProcessExit ended = unusable.wait();
    ASSERT_TRUE(ended.exit_code.has_value());
    EXPECT_EQ(*ended.exit_code, 2);
    const std::string log = read_file(root_ / "stderr.txt");
    // An empty log has to be ruled out first: size() - 1 would wrap to npos, equal find's "not
    // found" and pass the next check. With one line such as "abc\n", the first newline is at 3,
    // which is 4 - 1.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    EXPECT_NE(log.find("--verbose"), std::string::npos) << log;

    // The switch after other options runs the mode, which judges the target.
    AgentRun helper({"--target-exe", "agent.exe", "--prepare-update", "--result-file",
                     (root_ / "result.json").string()},
                    environment(data_dir), root_ / "stderr.txt");
    ended = helper.wait();
    ASSERT_TRUE(ended.exit_code.has_value());
    // The exit code and the "code" in the result file carry the same number.
    EXPECT_EQ(*ended.exit_code, 20);
    EXPECT_EQ(read_file(root_ / "result.json"),
              R"({"code": 20, "message": "Invalid installed agent path"})");
    EXPECT_FALSE(fs::exists(data_dir));
    // Nothing listens on the agent's port.
    httplib::Client client("127.0.0.1", 8008);
    client.set_connection_timeout(1, 0);
    // Without a connection the result is empty and converts to false; any HTTP reply, even an
    // error status, would fail this check.
    EXPECT_FALSE(client.Get("/api/status"));
}

} // namespace
