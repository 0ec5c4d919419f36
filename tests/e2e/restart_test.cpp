// The print queue survives kill -9 of the agent: the next start puts a job
// that was being prepared back in the queue, follows again a job whose
// document had reached the spooler whole, and fails a job whose document was
// cut off while it was sent, withdrawing what the scheduler holds of it;
// nothing prints twice and nothing is called printed that was not. The
// agent prints on a private CUPS scheduler.
#include "e2e/agent_run.hpp"

#include "common/json.hpp"
#include "platform/windows_printing.hpp"
#include "support/document_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/private_cups.hpp"
#include "support/raw_socket.hpp"

#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* SLOW_FOLLOWED_QUEUE = "orvik-slow-e2e";
constexpr int SLOW_FOLLOWED_SECONDS = 4;

class RestartTest : public AgentProcess {
  protected:
    void SetUp() override {
        if (const auto reason = PrivateCups::unavailable_reason()) {
            GTEST_SKIP() << *reason;
        }
        cups_ = std::make_unique<PrivateCups>();
        cups_->add_queue(
            {PrivateCups::COLOUR_QUEUE, "orvik-colour.ppd", test_device::printing(), {}});
        cups_->add_queue({SLOW_FOLLOWED_QUEUE,
                          "orvik-colour.ppd",
                          test_device::slow(SLOW_FOLLOWED_SECONDS),
                          {}});
        cups_->set_default(PrivateCups::COLOUR_QUEUE);
        data_dir_ = root_ / "data";
        fs::create_directories(temp_dir_);
    }

    std::unique_ptr<AgentRun> start_agent(const std::string& log_name) {
        auto variables = environment(data_dir_);
        variables["CUPS_SERVER"] = cups_->socket().string();
        variables["TMPDIR"] = temp_dir_.string();
        auto agent =
            std::make_unique<AgentRun>(std::vector<std::string>{}, variables, root_ / log_name);
        EXPECT_TRUE(wait_until_listening(*agent)) << read_file(root_ / log_name);
        return agent;
    }

    // Pairs with the running agent; every later request carries the token.
    void pair() {
        httplib::Client client("127.0.0.1", 8008);
        const auto paired = client.Post("/api/pair", {{"Origin", ORIGIN}}, "", "text/plain");
        ASSERT_TRUE(paired);
        ASSERT_EQ(paired->status, 200) << paired->body;
        headers_ = {
            {"Origin", ORIGIN},
            {"Authorization", "Bearer " + Json::parse(paired->body)["token"].get<std::string>()}};
    }

    std::string submit_file(const std::string& filename, const std::string& bytes,
                            const std::string& printer) {
        httplib::Client client("127.0.0.1", 8008);
        client.set_read_timeout(60, 0);
        const Json manifest = Json::array({Json{{"printer_name", printer}}});
        httplib::MultipartFormDataItems form{
            {"manifest", manifest.dump(), "", ""},
            {"files", bytes, filename, "application/octet-stream"}};
        const auto reply = client.Post("/api/jobs", headers_, form);
        EXPECT_TRUE(reply);
        EXPECT_EQ(reply->status, 202) << reply->body;
        return Json::parse(reply->body)["jobs"][0]["id"];
    }

    Json job(const std::string& job_id) {
        httplib::Client client("127.0.0.1", 8008);
        const auto reply = client.Get("/api/jobs/" + job_id, headers_);
        return reply && reply->status == 200 ? Json::parse(reply->body)["job"] : Json::object();
    }

    // Polls the job until `reached` holds; the last reading either way.
    Json wait_for(const std::string& job_id, const std::function<bool(const Json&)>& reached,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        Json current = job(job_id);
        while (!reached(current) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            current = job(job_id);
        }
        EXPECT_TRUE(reached(current)) << current.dump();
        return current;
    }

    // When the agent recorded the job's document as handed over whole, read
    // from jobs.db beside the running agent; empty while it has not.
    std::string completion_of(const std::string& job_id) const {
        sqlite3* db = nullptr;
        std::string completed;
        if (sqlite3_open_v2((data_dir_ / "jobs.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000); // the agent may be writing
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT spool_completed_at FROM jobs WHERE id = ?", -1,
                               &statement, nullptr);
            sqlite3_bind_text(statement, 1, job_id.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
                completed = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return completed;
    }

    // The error code GetJob gives for a CUPS job, 0 when it answers.
    static std::uint32_t get_job_error(const std::string& queue, int spool_job_id) {
        platform::WindowsPrinting& api = platform::windows_modules();
        const platform::PrinterHandle printer = api.OpenPrinter(queue);
        std::uint32_t code = 0;
        try {
            api.GetJob(printer, static_cast<std::uint32_t>(spool_job_id));
        } catch (const platform::WindowsError& error) {
            code = error.code();
        }
        api.ClosePrinter(printer);
        return code;
    }

    // The jobs the test backend has received, as files.
    std::vector<fs::path> printed_outputs() const {
        return entries_of(cups_->output_of(0).parent_path());
    }

    std::unique_ptr<PrivateCups> cups_;
    fs::path data_dir_;
    fs::path temp_dir_ = root_ / "tmp";
    httplib::Headers headers_;
};

bool has_status(const Json& job, const char* status) {
    return job.value("status", "") == status;
}

TEST_F(RestartTest, AJobFollowedAtTheSpoolerIsFollowedAgainAfterKill9) {
    auto agent = start_agent("first.txt");
    pair();
    const std::string job_id =
        submit_file("report.pdf", pdf_bytes(PdfShape{.pages = 2}), SLOW_FOLLOWED_QUEUE);
    // Spooled completely and now followed: the spooler's number is stored.
    const Json followed = wait_for(job_id, [](const Json& job) {
        return has_status(job, "spooling") && job["spool_job_id"].is_number_integer() &&
               job["spool_job_id"].get<int>() > 0 && job["progress_current"] == 2;
    });
    const int spool_job_id = followed["spool_job_id"];
    // Every side drawn is not yet EndDoc: killed before the agent has
    // recorded it, the document counts as cut off.
    ASSERT_TRUE(cups_->wait_until_backend_started(spool_job_id));
    ASSERT_TRUE(eventually([&] { return !completion_of(job_id).empty(); }));
    agent->kill();

    agent = start_agent("second.txt");
    // The worker removes an uploaded job's files just after it records
    // "printed", so the wait covers their removal too.
    const Json printed = wait_for(job_id, [](const Json& job) {
        return has_status(job, "printed") && job["source_available"] == false;
    });
    EXPECT_EQ(printed["spool_job_id"], spool_job_id);
    EXPECT_EQ(printed["attempts"], 1);
    EXPECT_TRUE(eventually([&] { return !fs::exists(data_dir_ / "spool" / job_id); }));
    EXPECT_EQ(printed_outputs(), std::vector<fs::path>{cups_->output_of(spool_job_id)});
}

// A stop request while a job is at the spooler and an upload keeps arriving:
// the process ends well within its stop budget, by its ordinary stop (not the
// deadline that abandons work), and the next start follows the job to its end.
TEST_F(RestartTest, ASigtermWhileAJobIsSpoolingAndAnUploadArrivesEndsInTimeAndTheJobGoesOn) {
    auto agent = start_agent("first.txt");
    pair();
    const std::string job_id =
        submit_file("report.pdf", pdf_bytes(PdfShape{.pages = 2}), SLOW_FOLLOWED_QUEUE);
    const Json spooling = wait_for(job_id, [](const Json& job) {
        return has_status(job, "spooling") && job["spool_job_id"].is_number_integer() &&
               job["spool_job_id"].get<int>() > 0;
    });
    const int spool_job_id = spooling["spool_job_id"];
    // Followed from here on: the document is whole at the spooler.
    ASSERT_TRUE(eventually([&] { return !completion_of(job_id).empty(); }));

    const std::string bearer = headers_.find("Authorization")->second;
    RawSocket upload(8008);
    ASSERT_TRUE(upload.send(unfinished_upload(bearer.substr(bearer.find(' ') + 1), 200000)));
    std::atomic<bool> stop_sending = false;
    std::thread trickle([&] {
        while (!stop_sending && upload.send(std::string(1000, 'y'))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(eventually([&] { return !entries_of(data_dir_ / "documents").empty(); }))
        << "the upload never started";

    const auto asked = std::chrono::steady_clock::now();
    agent->stop(platform::StopRequest::terminate);
    while (agent->running() &&
           std::chrono::steady_clock::now() - asked < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto took = std::chrono::steady_clock::now() - asked;
    RecordProperty(
        "stop_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    stop_sending = true;
    trickle.join();
    ASSERT_FALSE(agent->running()) << "still running 15 s after SIGTERM";
    EXPECT_LT(took, std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(agent->wait().exit_code, 0);
    const std::string output = read_file(root_ / "first.txt");
    EXPECT_EQ(output.find("took too long"), std::string::npos) << output;
    EXPECT_EQ(output.find("were abandoned"), std::string::npos) << output;

    agent = start_agent("second.txt");
    const Json printed = wait_for(job_id, [](const Json& job) {
        return has_status(job, "printed") && job["source_available"] == false;
    });
    EXPECT_EQ(printed["spool_job_id"], spool_job_id);
    EXPECT_EQ(printed_outputs(), std::vector<fs::path>{cups_->output_of(spool_job_id)});
}

TEST_F(RestartTest, AJobWhoseDocumentWasCutOffFailsAndARetryPrintsItWhole) {
    constexpr const char* INTERRUPTED =
        "توقفت الطباعة قبل اكتمال إرسال الملف إلى الطابعة؛ يمكنك إعادة المحاولة لطباعته من البداية";
    // Enough full A4 pages at 600 dpi that sending them outlasts a stop's
    // budget; a stop that still lets the document finish must lead to it
    // being followed, never to a failure.
    constexpr int PAGES = 40;
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "kill -9" : "SIGTERM");
        const std::vector<fs::path> earlier = printed_outputs();
        const auto outputs_since = [&] {
            std::vector<fs::path> since;
            for (const fs::path& output : printed_outputs()) {
                if (std::find(earlier.begin(), earlier.end(), output) == earlier.end()) {
                    since.push_back(output);
                }
            }
            return since;
        };
        auto agent = start_agent(killed ? "killed.txt" : "stopped.txt");
        pair();
        const std::string job_id = submit_file("report.pdf", pdf_bytes(PdfShape{.pages = PAGES}),
                                               PrivateCups::COLOUR_QUEUE);
        const Json sending = wait_for(job_id, [](const Json& job) {
            return has_status(job, "spooling") && job["spool_job_id"].is_number_integer() &&
                   job["progress_current"].get<int>() >= 1;
        });
        ASSERT_LT(sending["progress_current"].get<int>(), PAGES) << "spooled before the cut";
        const int spool_job_id = sending["spool_job_id"];
        if (killed) {
            agent->kill();
            // The scheduler keeps the job, waiting for the rest of its document.
            EXPECT_EQ(get_job_error(PrivateCups::COLOUR_QUEUE, spool_job_id), 0u);
        } else {
            agent->stop(platform::StopRequest::terminate);
            agent->wait();
        }
        if (!killed && !completion_of(job_id).empty()) {
            // The stop let the document reach the scheduler whole: it is
            // followed, and printed once.
            agent = start_agent("stopped-restarted.txt");
            const Json printed = wait_for(
                job_id, [](const Json& job) { return has_status(job, "printed"); },
                std::chrono::seconds(120));
            EXPECT_EQ(printed["spool_job_id"], spool_job_id);
            EXPECT_TRUE(eventually([&] {
                return outputs_since() == std::vector<fs::path>{cups_->output_of(spool_job_id)};
            }));
            agent->stop(platform::StopRequest::terminate);
            agent->wait();
            continue;
        }
        ASSERT_TRUE(completion_of(job_id).empty());

        agent = start_agent(killed ? "killed-restarted.txt" : "stopped-restarted.txt");
        const Json failed = wait_for(job_id, [](const Json& job) {
            return !has_status(job, "spooling") && !has_status(job, "queued");
        });
        EXPECT_EQ(failed["status"], "failed");
        EXPECT_EQ(failed["error"], INTERRUPTED);
        EXPECT_EQ(failed["source_available"], true);
        EXPECT_EQ(get_job_error(PrivateCups::COLOUR_QUEUE, spool_job_id),
                  platform::ERROR_NOT_FOUND);
        EXPECT_EQ(outputs_since(), std::vector<fs::path>{});

        httplib::Client client("127.0.0.1", 8008);
        const auto retried = client.Post("/api/jobs/" + job_id + "/retry", headers_, "", "");
        ASSERT_TRUE(retried);
        ASSERT_EQ(retried->status, 200) << retried->body;
        const Json printed = wait_for(
            job_id, [](const Json& job) { return has_status(job, "printed"); },
            std::chrono::seconds(120));
        ASSERT_TRUE(printed["spool_job_id"].is_number_integer());
        EXPECT_NE(printed["spool_job_id"], spool_job_id);
        EXPECT_EQ(printed["progress_current"], PAGES);
        EXPECT_TRUE(eventually([&] {
            return outputs_since() ==
                   std::vector<fs::path>{cups_->output_of(printed["spool_job_id"].get<int>())};
        }));
        agent->stop(platform::StopRequest::terminate);
        agent->wait();
    }
}

TEST_F(RestartTest, AJobKilledWhilePreparingIsQueuedAgainAndPrintedOnce) {
    auto agent = start_agent("first.txt");
    pair();
    const std::string docx =
        read_file(fs::path(ORVIK_SOURCE_DIR) / "tests" / "fixtures" / "office" / "letter.docx");
    const std::string job_id = submit_file("letter.docx", docx, PrivateCups::COLOUR_QUEUE);
    wait_for(job_id, [](const Json& job) { return has_status(job, "preparing"); });
    agent->kill();

    agent = start_agent("second.txt");
    const Json printed = wait_for(job_id, [](const Json& job) {
        return has_status(job, "printed") || has_status(job, "failed");
    });
    EXPECT_EQ(printed["status"], "printed") << printed.dump();
    EXPECT_EQ(printed["attempts"], 2);
    ASSERT_TRUE(printed["spool_job_id"].is_number_integer());
    EXPECT_EQ(printed_outputs(),
              std::vector<fs::path>{cups_->output_of(printed["spool_job_id"].get<int>())});
    // The killed agent's temporary folder (its conversion's profile among
    // it) went at the start; only the running agent's own is left.
    EXPECT_EQ(entries_of(temp_dir_).size(), 1u) << ::testing::PrintToString(entries_of(temp_dir_));
}

} // namespace
} // namespace orvik::testing
