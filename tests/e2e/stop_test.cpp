// SIGTERM ends the agent soon whatever it is doing: an upload that is still
// arriving is abandoned, the process exits with code 0, and the next start
// leaves no document folder without its record.
#include "e2e/agent_run.hpp"

#include "common/json.hpp"
#include "support/raw_socket.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StopTest : public AgentProcess {
  protected:
    std::unique_ptr<AgentRun> start_agent(const std::string& log_name) {
        auto agent = std::make_unique<AgentRun>(std::vector<std::string>{}, environment(data_dir_),
                                                root_ / log_name);
        EXPECT_TRUE(wait_until_listening(*agent)) << read_file(root_ / log_name);
        return agent;
    }

    std::string pair() {
        httplib::Client client("127.0.0.1", 8008);
        const auto paired = client.Post("/api/pair", {{"Origin", ORIGIN}}, "", "text/plain");
        EXPECT_TRUE(paired && paired->status == 200);
        return paired ? Json::parse(paired->body).value("token", "") : "";
    }

    std::vector<fs::path> document_folders() const {
        std::vector<fs::path> folders;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(data_dir_ / "documents", ignored)) {
            folders.push_back(entry.path());
        }
        return folders;
    }

    fs::path data_dir_ = root_ / "data";
};

TEST_F(StopTest, SigtermDuringASlowUploadEndsTheAgentAndTheNextStartCleansUp) {
    auto agent = start_agent("first.log");
    const std::string token = pair();

    RawSocket upload(8008);
    ASSERT_TRUE(upload.send(unfinished_upload(token, 200000)));
    // The upload goes on arriving, a little at a time, until the agent ends.
    std::atomic<bool> stop_sending = false;
    std::thread trickle([&] {
        while (!stop_sending && upload.send(std::string(1000, 'y'))) {
            std::this_thread::sleep_for(100ms);
        }
    });
    for (int attempt = 0; attempt < 100 && document_folders().empty(); ++attempt) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(document_folders().empty()) << "the upload never started";

    agent->stop(platform::StopRequest::terminate);
    // Well beyond the agent's own bound, far below an upload that never ends.
    bool ended = false;
    for (int attempt = 0; attempt < 150 && !ended; ++attempt) {
        ended = !agent->running();
        if (!ended) {
            std::this_thread::sleep_for(100ms);
        }
    }
    stop_sending = true;
    trickle.join();
    ASSERT_TRUE(ended) << "the agent was still running 15 s after SIGTERM";
    EXPECT_EQ(agent->wait().exit_code, 0) << read_file(root_ / "first.log");

    auto restarted = start_agent("second.log");
    httplib::Client client("127.0.0.1", 8008);
    for (const auto& folder : document_folders()) {
        const auto record = client.Get("/api/documents/" + folder.filename().string(),
                                       {{"Origin", ORIGIN}, {"Authorization", "Bearer " + token}});
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, 200) << folder << " has no record";
    }
    restarted->stop(platform::StopRequest::terminate);
    EXPECT_EQ(restarted->wait().exit_code, 0);
}

} // namespace
} // namespace orvik::testing
