// Printing through Wine's spooler into a private CUPS scheduler: Wine's
// winspool lists the scheduler's queues (CUPS_SERVER reaches Wine as it
// reaches libcups), the Windows agent shows them with the capabilities that
// Wine's PostScript driver reads from the queue's PPD, and a job goes through
// GDI into the queue, its PostScript carrying the requested paper and sides.
//
// What Wine 8.0 cannot show, so these cases do not assert it: Wine forgets a
// job at EndDoc (GetJob then fails with 6 or 122), so the agent cannot follow
// it to "printed" and parks it as "submitted" by its rule for an unknown
// spooler status; EnumJobs is a stub and SetJob's cancel does nothing, so
// cancelling a job in the spooler and a printer's job count cannot be tested;
// and Wine's driver does not pass dmColor on, so a grey job's colour mode
// cannot be checked in the PostScript.
#include "wine/agent_under_wine.hpp"

#include "common/json.hpp"
#include "support/document_fixtures.hpp"
#include "support/private_cups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace orvik::testing;
namespace fs = std::filesystem;
using orvik::Json;
using namespace std::chrono_literals;

constexpr const char* QUEUE = "orvik-wine-ps";

class PrintingUnderWine : public AgentUnderWine {
  protected:
    void SetUp() override {
        AgentUnderWine::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (const auto reason = PrivateCups::unavailable_reason()) {
            GTEST_SKIP() << "printing under Wine not tested: " << *reason;
        }
        cups_ = std::make_unique<PrivateCups>();
        cups_->add_queue({QUEUE,
                          (fs::path(ORVIK_SOURCE_DIR) / "tests/wine/orvik-postscript.ppd").string(),
                          test_device::printing(),
                          {}});
        cups_->set_default(QUEUE);
        agent_ = start_agent({{"CUPS_SERVER", cups_->socket().string()}});
        client_ = std::make_unique<httplib::Client>(http_client());
        const std::string token = pair(*client_);
        headers_ = {{"Origin", ORIGIN}, {"Authorization", "Bearer " + token}};
    }

    Json get(const std::string& path) {
        const auto reply = client_->Get(path, headers_);
        if (!reply) {
            ADD_FAILURE() << "no reply to " << path << "\n" << prefix().log();
            return Json();
        }
        EXPECT_EQ(reply->status, 200) << path << ": " << reply->body;
        return Json::parse(reply->body);
    }
    Json post(const std::string& path, const Json& body, int status) {
        const auto reply = client_->Post(path, headers_, body.dump(), "application/json");
        if (!reply) {
            ADD_FAILURE() << "no reply to " << path << "\n" << prefix().log();
            return Json();
        }
        EXPECT_EQ(reply->status, status) << path << ": " << reply->body;
        return Json::parse(reply->body);
    }

    std::unique_ptr<PrivateCups> cups_;
    std::unique_ptr<orvik::platform::ChildProcess> agent_;
    std::unique_ptr<httplib::Client> client_;
    httplib::Headers headers_;
};

TEST_F(PrintingUnderWine, ListsTheSchedulersQueueWithItsCapabilities) {
    const Json printers = get("/api/printers");
    Json row;
    for (const Json& printer : printers.value("printers", Json::array())) {
        if (printer.value("name", "") == QUEUE) {
            row = printer;
        }
    }
    ASSERT_TRUE(row.is_object()) << printers.dump() << "\n" << cups_->log_tail();
    EXPECT_EQ(row.at("capabilities_known"), true);
    EXPECT_EQ(row.at("color"), true);
    EXPECT_EQ(row.at("duplex"), true);
    EXPECT_EQ(row.at("paper_sizes"), Json::parse(R"(["A3", "A4", "A5", "A6", "Letter"])"));
    EXPECT_EQ(row.at("is_default"), true);
}

TEST_F(PrintingUnderWine, PrintsThroughGdiWithThePaperAndSidesAsked) {
    const auto uploaded = client_->Post(
        "/api/documents", headers_,
        httplib::MultipartFormDataItems{{"file", pdf_bytes({.pages = 2}), "فاتورة.pdf", ""}});
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const std::string document_id = Json::parse(uploaded->body)["document"]["id"];
    const Json preparation =
        post("/api/documents/" + document_id + "/prepare",
             {{"paper_size", "A5"}, {"sides_mode", "two_sides_long"}}, 201)["preparation"];
    const Json submitted =
        post("/api/jobs",
             Json::array({{{"preparation_id", preparation["id"]}, {"printer_name", QUEUE}}}), 202);
    const std::string job_id = submitted["jobs"][0]["id"];

    // The PostScript reaches the queue's backend.
    const fs::path output = cups_->output_of(1);
    for (int tick = 0; tick < 1200 && !fs::exists(output); ++tick) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(output)) << get("/api/jobs/" + job_id).dump() << "\n"
                                    << cups_->log_tail() << prefix().log();
    const std::string postscript = read_file(output);
    EXPECT_EQ(postscript.rfind("%!PS-Adobe", 0), 0u)
        << postscript.substr(0, 400) << cups_->log_tail();
    EXPECT_NE(postscript.find("%%BeginFeature: *PageSize A5"), std::string::npos);
    EXPECT_NE(postscript.find("%%BeginFeature: *Duplex DuplexNoTumble"), std::string::npos);

    // Wine forgets the job at EndDoc; by the agent's rule for a spooler that
    // cannot tell a job's status, it is parked as submitted.
    Json job;
    for (int tick = 0; tick < 1200; ++tick) {
        job = get("/api/jobs/" + job_id)["job"];
        const std::string status = job.value("status", "");
        if (status != "queued" && status != "preparing" && status != "spooling") {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(job["status"], "submitted") << job.dump();
    EXPECT_EQ(job["error"], "تم إرسال الملف؛ تعذر تأكيد حالته في طابور Windows") << job.dump();
}

} // namespace
