// kill -9 of the agent in the middle of an upload, a preparation or a merge,
// then a start: the next agent repairs what the killed one left before it
// serves. No document folder without its record, no record still
// "analyzing" or "preparing", no export left behind, no temporary folder of
// the killed process, and jobs.db intact.
#include "e2e/agent_run.hpp"

#include "common/json.hpp"
#include "services/store/sqlite/connection.hpp"
#include "services/store/sqlite/statement.hpp"
#include "support/document_fixtures.hpp"
#include "support/raw_socket.hpp"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Pages of the PDFs whose preparation and merge are slow enough to be caught
// while they run.
constexpr int BIG_PAGES = 6000;

class KillTest : public AgentProcess {
  protected:
    void SetUp() override { fs::create_directories(temp_dir_); }

    void start_agent(const std::string& log_name) {
        auto variables = environment(data_dir_);
        variables["TMPDIR"] = temp_dir_.string();
        log_ = root_ / log_name;
        agent_ = std::make_unique<AgentRun>(std::vector<std::string>{}, variables, log_);
        ASSERT_TRUE(wait_until_listening(*agent_)) << read_file(log_);
    }

    void pair() {
        httplib::Client client("127.0.0.1", 8008);
        const auto paired = client.Post("/api/pair", {{"Origin", ORIGIN}}, "", "text/plain");
        ASSERT_TRUE(paired);
        ASSERT_EQ(paired->status, 200) << paired->body;
        token_ = Json::parse(paired->body)["token"].get<std::string>();
    }

    httplib::Headers headers() const {
        return {{"Origin", ORIGIN}, {"Authorization", "Bearer " + token_}};
    }

    static httplib::Client client() {
        httplib::Client client("127.0.0.1", 8008);
        client.set_read_timeout(120, 0);
        client.set_write_timeout(120, 0);
        return client;
    }

    // Uploads a PDF of `pages` pages and returns its document id once ready.
    std::string ready_document(int pages) {
        httplib::MultipartFormDataItems form{
            {"file", pdf_bytes({.pages = pages}), "big.pdf", "application/pdf"}};
        const auto reply = client().Post("/api/documents", headers(), form);
        EXPECT_TRUE(reply && reply->status == 201) << (reply ? reply->body : "no reply");
        return reply ? Json::parse(reply->body)["document"]["id"].get<std::string>() : "";
    }

    std::string ready_preparation(const std::string& document_id) {
        const auto reply = client().Post("/api/documents/" + document_id + "/prepare", headers(),
                                         "{}", "application/json");
        EXPECT_TRUE(reply && reply->status == 201) << (reply ? reply->body : "no reply");
        return reply ? Json::parse(reply->body)["preparation"]["id"].get<std::string>() : "";
    }

    // Kills the agent as soon as `in_flight` holds (polled), while `work`
    // runs on a thread of its own; the work's own outcome does not matter.
    void kill_during(const std::function<void()>& work, const std::function<bool()>& in_flight) {
        std::thread worker(work);
        bool caught = false;
        for (int attempt = 0; attempt < 6000 && !caught; ++attempt) {
            caught = in_flight();
            if (!caught) {
                std::this_thread::sleep_for(5ms);
            }
        }
        agent_->kill();
        worker.join();
        ASSERT_TRUE(caught) << "the work was never seen in flight\n" << read_file(log_);
    }

    // Restarts the agent, checks what it serves, stops it and checks the files.
    void expect_repaired_by_the_next_start() {
        start_agent("restarted.log");
        auto served = client();
        for (const fs::path& folder : entries_of(data_dir_ / "documents")) {
            const auto record =
                served.Get("/api/documents/" + folder.filename().string(), headers());
            ASSERT_TRUE(record);
            EXPECT_EQ(record->status, 200) << folder << " has no record";
        }
        EXPECT_EQ(entries_of(data_dir_ / "spool" / "exports"), std::vector<fs::path>{});
        agent_->stop(platform::StopRequest::terminate);
        EXPECT_EQ(agent_->wait().exit_code, 0) << read_file(log_);
        // The restarted agent removed its own folder as it ended; the killed
        // one's went at the start.
        EXPECT_EQ(entries_of(temp_dir_), std::vector<fs::path>{});

        sqlite::Connection db(data_dir_ / "jobs.db", 2s, sqlite::WalFiles::remove);
        const auto count = [&](const char* sql) {
            return db.prepare(sql).first_row().value()["n"].get<std::int64_t>();
        };
        EXPECT_EQ(db.prepare("PRAGMA integrity_check").first_row().value()["integrity_check"],
                  "ok");
        EXPECT_EQ(count("SELECT count(*) AS n FROM documents WHERE status = 'analyzing'"), 0);
        EXPECT_EQ(count("SELECT count(*) AS n FROM preparations WHERE status = 'preparing'"), 0);
        EXPECT_EQ(count("SELECT count(*) AS n FROM preparations WHERE status = 'failed' AND "
                        "coalesce(error, '') = ''"),
                  0);
    }

    bool has_temporary_pdf() const {
        for (const fs::path& folder : entries_of(temp_dir_)) {
            for (const fs::path& entry : entries_of(folder)) {
                if (entry.extension() == ".pdf") {
                    return true;
                }
            }
        }
        return false;
    }

    fs::path data_dir_ = root_ / "data";
    fs::path temp_dir_ = root_ / "tmp";
    fs::path log_;
    std::unique_ptr<AgentRun> agent_;
    std::string token_;
};

TEST_F(KillTest, DuringAnUpload) {
    start_agent("killed.log");
    pair();
    RawSocket upload(8008);
    ASSERT_TRUE(upload.send(unfinished_upload(token_, 2000000)));
    kill_during([] {}, [&] { return !entries_of(data_dir_ / "documents").empty(); });
    expect_repaired_by_the_next_start();
}

TEST_F(KillTest, DuringAPreparation) {
    start_agent("killed.log");
    pair();
    const std::string document_id = ready_document(BIG_PAGES);
    ASSERT_FALSE(document_id.empty());
    kill_during(
        [&] {
            const Json settings{{"n_up", 4}, {"numbering_mode", "per_file"}};
            client().Post("/api/documents/" + document_id + "/prepare", headers(), settings.dump(),
                          "application/json");
        },
        [&] { return has_temporary_pdf(); });
    expect_repaired_by_the_next_start();
}

TEST_F(KillTest, DuringAMerge) {
    start_agent("killed.log");
    pair();
    const std::string first = ready_preparation(ready_document(BIG_PAGES));
    const std::string second = ready_preparation(ready_document(BIG_PAGES));
    ASSERT_FALSE(first.empty() || second.empty());
    kill_during(
        [&] {
            const Json body{{"preparation_ids", Json::array({first, second})}};
            client().Post("/api/preparations/merge", headers(), body.dump(), "application/json");
        },
        [&] { return !entries_of(data_dir_ / "spool" / "exports").empty(); });
    expect_repaired_by_the_next_start();
}

} // namespace
} // namespace orvik::testing
