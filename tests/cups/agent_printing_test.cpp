// The agent printing over HTTP on the private scheduler: printers listed
// with their capabilities, jobs of both forms followed to "printed" with the
// raster checked side by side, a paper-out queue, a cancel at the spooler,
// and a scheduler that stops.
#include "cups/cups_test.hpp"
#include "cups/raster_file.hpp"

#include "services/printing/printer_service.hpp"
#include "support/agent_session.hpp"
#include "support/document_fixtures.hpp"
#include "support/eventually.hpp"

#include <chrono>
#include <set>
#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Runs an agent against the private scheduler for each test. The tests submit a job through one of
// the two submit methods, poll it over HTTP until it reaches a state, and then compare what the
// agent reports with what the scheduler holds or the raster shows.
class AgentOnCupsTest : public CupsTest {
  protected:
    void SetUp() override {
        CupsTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // queues would be set up for a test that is not going to run.
        if (IsSkipped()) {
            return;
        }
        // Queues and default are in place before the session is created, so the agent finds them
        // from its first look at the scheduler.
        cups().add_standard_queues();
        cups().set_default(PrivateCups::COLOUR_QUEUE);
        SessionPrinting printing;
        printing.start_manager = true;
        session_ = std::make_unique<AgentSession>(std::move(printing));
    }
    void TearDown() override {
        // The agent goes before the base class tears down its part, so it is not left running
        // against a scheduler that is going away. After a skipped SetUp the pointer is null and
        // the reset does nothing.
        session_.reset();
        CupsTest::TearDown();
    }

    AgentSession& agent() { return *session_; }

    // Takes the preparation route: the document is uploaded and ready, then prepared with the
    // settings, and the job names only the preparation and the printer. Returns the job id, which
    // the polling methods take.
    std::string submit_preparation(const std::string& printer, const Json& settings, int pages) {
        const Json document = agent().ready_document("report.pdf", PdfShape{.pages = pages});
        const Json preparation = agent().ready_preparation(document["id"], settings);
        const Reply reply = agent().post_json(
            "/api/jobs",
            Json::array({{{"preparation_id", preparation["id"]}, {"printer_name", printer}}}));
        // Not fatal, because a GoogleTest ASSERT cannot be used in a function that returns a
        // value. After a refusal the caller still carries on, so this message is the one to read
        // first.
        EXPECT_EQ(reply.status, 202) << reply.body;
        return reply.json()["jobs"][0].value("id", "");
    }

    // Takes the direct route: file and settings travel in one multipart request, with the settings
    // in the manifest, and no document or preparation is made beforehand. The manifest has one
    // entry for the one file.
    std::string submit_file(const std::string& printer, const Json& settings, int pages) {
        const Json manifest = Json::array({{{"printer_name", printer}, {"settings", settings}}});
        const MultipartBody body({
            {"manifest", std::nullopt, manifest.dump(), std::nullopt, {}, std::nullopt},
            {"files",
             "scan.pdf",
             pdf_bytes(PdfShape{.pages = pages}),
             std::nullopt,
             {},
             std::nullopt},
        });
        const Reply reply = agent().upload(body, "/api/jobs");
        EXPECT_EQ(reply.status, 202) << reply.body;
        return reply.json()["jobs"][0].value("id", "");
    }

    Json job(const std::string& id) { return agent().get("/api/jobs/" + id).json()["job"]; }

    // Polls every 20 ms for up to 90 seconds. On a timeout it records a failure but still returns
    // the last state seen, so callers must check the status themselves before relying on it.
    Json wait_for(const std::string& id, const std::function<bool(const Json&)>& reached) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        Json current = job(id);
        while (!reached(current) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            current = job(id);
        }
        EXPECT_TRUE(reached(current)) << current.dump() << "\n" << cups().log_tail();
        return current;
    }

    // Ended means any status outside the three working ones, so attention, submitted and cancelled
    // stop the wait as surely as printed does. Each test then says which ending it expects.
    Json wait_until_ended(const std::string& id) {
        return wait_for(id, [](const Json& current) {
            const std::string status = current.value("status", "");
            return status != "queued" && status != "preparing" && status != "spooling";
        });
    }

    // Polls until the job is being followed: spooled whole, number stored.
    Json wait_until_followed(const std::string& id) {
        // The order of the conditions matters: the number's type is tested before it is read, and
        // the total must be above zero, or 0 of 0 would pass for a job spooled whole. A job that
        // leaves "spooling" between two polls is never matched, which is why the callers use the
        // slow queue.
        return wait_for(id, [](const Json& current) {
            return current.value("status", "") == "spooling" &&
                   current["spool_job_id"].is_number_integer() &&
                   current["spool_job_id"].get<int>() > 0 &&
                   current["progress_total"].get<int>() > 0 &&
                   current["progress_current"] == current["progress_total"];
        });
    }

    // Finds the raster by the scheduler's job number, not the agent's job id, and keeps the sides
    // in printing order. Call it once the job has printed, when the number is stored and the
    // output is complete.
    std::vector<RasterSide> sides_of(const Json& printed) {
        std::vector<RasterSide> sides;
        for_each_side(cups().output_of(printed["spool_job_id"].get<int>()),
                      [&](const RasterSide& side) { sides.push_back(side); });
        return sides;
    }

  private:
    // Null until SetUp has passed its skip check, so agent() may only be used from a test body or
    // later in SetUp.
    std::unique_ptr<AgentSession> session_;
};

// A fixture page holds a dark rectangle over its lower left quarter.
void expect_fixture_page(const RasterSide& side, const std::string& what) {
    // Samples by fractions of the side, so it works at any resolution and paper size. Multiplying
    // first keeps the integer arithmetic exact enough: 2550 * 3 / 10 is 765, whereas 3 / 10 alone
    // would be 0. A dark point at the lower left and a white area at the upper right together
    // catch a page turned upside down, which would swap them.
    const unsigned width = side.header.cupsWidth;
    const unsigned height = side.header.cupsHeight;
    EXPECT_LT(side.rgb(width * 3 / 10, height * 7 / 10)[0], 200) << what;
    EXPECT_TRUE(side.white(width * 6 / 10, height / 10, width * 9 / 10, height * 4 / 10)) << what;
}

TEST_F(AgentOnCupsTest, PrintersAreListedWithTheirCapabilitiesAndTheDefault) {
    const Json reply = agent().get("/api/printers").json();
    EXPECT_EQ(reply["default"], PrivateCups::COLOUR_QUEUE);
    std::map<std::string, Json> rows;
    std::vector<std::string> names;
    for (const Json& row : reply["printers"]) {
        // The names are kept apart in a vector because the map sorts its keys itself and would
        // hide a wrong order in the reply.
        names.push_back(row["name"]);
        rows[row["name"]] = row;
    }
    // In the server's order, which sorts by name.
    const std::vector<std::string> expected{PrivateCups::COLOUR_QUEUE, PrivateCups::GREY_QUEUE,
                                            PrivateCups::PAPER_OUT_QUEUE,
                                            PrivateCups::SIMPLEX_QUEUE, PrivateCups::SLOW_QUEUE};
    EXPECT_EQ(names, expected);
    const Json& colour = rows[PrivateCups::COLOUR_QUEUE];
    EXPECT_TRUE(colour["color"]);
    EXPECT_TRUE(colour["duplex"]);
    EXPECT_TRUE(colour["is_default"]);
    EXPECT_TRUE(colour["capabilities_known"]);
    EXPECT_EQ(colour["paper_sizes"], Json::array({"A3", "A4", "A5", "A6", "Letter"}));
    EXPECT_FALSE(rows[PrivateCups::SIMPLEX_QUEUE]["duplex"]);
    EXPECT_EQ(rows[PrivateCups::SIMPLEX_QUEUE]["paper_sizes"],
              Json::array({"A4", "A5", "A6", "Letter"}));
    EXPECT_FALSE(rows[PrivateCups::GREY_QUEUE]["color"]);
    EXPECT_FALSE(rows[PrivateCups::GREY_QUEUE]["is_default"]);
}

TEST_F(AgentOnCupsTest, APreparationPrintsItsCopiesWithBlankPadsInColourOnBothSides) {
    const std::string id = submit_preparation(
        PrivateCups::COLOUR_QUEUE, Json{{"copies", 2}, {"sides_mode", "two_sides_long"}}, 3);
    const Json printed = wait_until_ended(id);
    ASSERT_EQ(printed["status"], "printed") << printed.dump();
    // Three pages need a blank fourth side, so that the second copy starts on a fresh sheet: 2
    // copies of 4 sides make 8, and the progress counts the blanks too.
    EXPECT_EQ(printed["progress_total"], 8);

    const std::vector<RasterSide> sides = sides_of(printed);
    ASSERT_EQ(sides.size(), 8u);
    for (std::size_t index = 0; index < sides.size(); ++index) {
        const RasterSide& side = sides[index];
        const std::string what = "side " + std::to_string(index + 1);
        EXPECT_EQ(side.header.HWResolution[0], 600u) << what;
        EXPECT_EQ(side.header.cupsColorSpace, CUPS_CSPACE_SRGB) << what;
        EXPECT_EQ(side.header.cupsWidth, 4960u) << what; // 210 mm at 600 dpi
        EXPECT_TRUE(side.header.Duplex) << what;
        // Duplex without Tumble is turning on the long edge; the short edge test below expects
        // both flags.
        EXPECT_FALSE(side.header.Tumble) << what;
        // Counting from zero, sides 3 and 7 are the pads closing each copy. They must be white all
        // over, not merely lack the fixture's rectangle.
        if (index == 3 || index == 7) {
            EXPECT_TRUE(side.white(0, 0, side.header.cupsWidth, side.header.cupsHeight)) << what;
        } else {
            expect_fixture_page(side, what);
        }
    }
}

TEST_F(AgentOnCupsTest, AnUploadPrintsInGreyOnLetterTurnedOnTheShortEdge) {
    const std::string id = submit_file(
        PrivateCups::GREY_QUEUE,
        Json{{"print_type", "bw"}, {"paper_size", "Letter"}, {"sides_mode", "two_sides_short"}}, 2);
    const Json printed = wait_until_ended(id);
    ASSERT_EQ(printed["status"], "printed") << printed.dump();
    const std::vector<RasterSide> sides = sides_of(printed);
    // Two pages fill both sides of one sheet, so no pad is added here.
    ASSERT_EQ(sides.size(), 2u);
    for (const RasterSide& side : sides) {
        EXPECT_EQ(side.header.cupsColorSpace, CUPS_CSPACE_SW);
        EXPECT_EQ(side.header.HWResolution[0], 300u);
        EXPECT_EQ(side.header.cupsWidth, 2550u); // 8.5 in at 300 dpi
        // Letter is 11 inches high, which at 300 dpi gives 3300 rows.
        EXPECT_EQ(side.header.cupsHeight, 3300u);
        EXPECT_TRUE(side.header.Duplex);
        EXPECT_TRUE(side.header.Tumble);
        expect_fixture_page(side, "grey side");
    }
    // The worker removes the job's folder just after it records "printed".
    EXPECT_TRUE(eventually([&] { return !fs::exists(agent().data_dir() / "spool" / id); }));
}

TEST_F(AgentOnCupsTest, APaperOutQueueEndsTheJobInAttentionWithThePrintersMessage) {
    const std::string id = submit_preparation(PrivateCups::PAPER_OUT_QUEUE, Json::object(), 1);
    const Json job = wait_until_ended(id);
    EXPECT_EQ(job["status"], "attention");
    // The expected text is built from the same reason the test device reports, so this shows the
    // printer's own message reaching the job's error field.
    EXPECT_EQ(job["error"], test_device::stop_message("media-empty-error"));
}

TEST_F(AgentOnCupsTest, ACancelWhileFollowedCancelsTheCupsJob) {
    const std::string id = submit_preparation(PrivateCups::SLOW_QUEUE, Json::object(), 1);
    // Waits until the job is in the CUPS queue with its number stored; an earlier cancel would not
    // exercise the spooler, and the number is needed for the lookup below.
    const Json followed = wait_until_followed(id);
    const Reply reply = agent().post_raw("/api/jobs/" + id + "/cancel", "");
    ASSERT_EQ(reply.status, 200) << reply.body;

    // The reply to the cancel request is not taken as the outcome; the job is polled until it has
    // really left its working states.
    const Json job = wait_until_ended(id);
    EXPECT_EQ(job["status"], "cancelled");
    EXPECT_EQ(job["error"], "تم إلغاء مهمة الطباعة من طابور Windows");
    // Asks the scheduler directly, since the agent's own status could say cancelled while the job
    // stayed in the queue.
    OpenedQueue queue(api(), PrivateCups::SLOW_QUEUE);
    try {
        api().GetJob(queue.get(), followed["spool_job_id"].get<std::uint32_t>());
        // Reached only when GetJob returns, which means the job was found. An error with another
        // code fails as well, so an unrelated fault does not pass for a removed job.
        ADD_FAILURE() << "the CUPS job is still there";
    } catch (const platform::WindowsError& error) {
        EXPECT_EQ(error.code(), platform::ERROR_NOT_FOUND);
    }
}

TEST_F(AgentOnCupsTest, AQueueWithoutDuplexMakesTheDriverRefuseATwoSidedJob) {
    // The submission checks refuse such a job up front; the spooling step
    // refuses it too, before anything reaches the queue.
    const Reply refused = agent().post_json(
        "/api/jobs",
        Json::array({{{"preparation_id",
                       agent().ready_preparation(agent().ready_document("a.pdf")["id"])["id"]},
                      {"printer_name", PrivateCups::SIMPLEX_QUEUE},
                      {"settings", {{"sides_mode", "two_sides_long"}}}}}));
    EXPECT_EQ(refused.status, 422);

    // Calls the printing service directly, without the HTTP checks that gave the 422 above, so the
    // refusal tested here comes from the spooling step itself.
    TempDir dir;
    write_file(dir.path() / "a.pdf", pdf_bytes());
    PrintRequest request;
    request.pdf_path = dir.path() / "a.pdf";
    request.printer_name = PrivateCups::SIMPLEX_QUEUE;
    request.settings = Json{{"sides_mode", "two_sides_long"}};
    try {
        PrinterService().print_pdf(request);
        ADD_FAILURE() << "printed";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "تعريف الطابعة لم يقبل إعدادات الورق أو اللون أو الوجهين المطلوبة");
    }
}

TEST_F(AgentOnCupsTest, AStoppedSchedulerLeavesNoPrintersAndAFollowedJobSubmitted) {
    const std::string id = submit_preparation(PrivateCups::SLOW_QUEUE, Json::object(), 1);
    const Json followed = wait_until_followed(id);
    // Every side drawn is not yet EndDoc: stopped before EndDoc has its
    // answer, the job would fail instead.
    ASSERT_TRUE(cups().wait_until_backend_started(followed["spool_job_id"].get<int>()));
    // Stopping is only allowed after this point: the document has its answer, so the job counts as
    // handed over. With an earlier stop it would end as failed, not submitted.
    ASSERT_TRUE(cups().wait_until_documents_answered(1));
    cups().stop();

    // Whether the monitor had opened the queue yet or not, the document
    // counts as handed over and unconfirmed.
    const Json job = wait_until_ended(id);
    EXPECT_EQ(job["status"], "submitted");
    // Which message appears depends on timing: the first when the queue was already open and its
    // state could not be confirmed, the second when it could no longer be opened. Both are right,
    // so either is accepted.
    const std::set<std::string> unconfirmed{"تم إرسال الملف؛ تعذر تأكيد حالته في طابور Windows",
                                            "تم إرسال الملف؛ تعذر فتح طابور الطابعة للمتابعة"};
    EXPECT_TRUE(unconfirmed.contains(job.value("error", ""))) << job.dump();

    const Json printers = agent().get("/api/printers").json();
    EXPECT_EQ(printers["printers"], Json::array());
    EXPECT_EQ(printers["default"], "");
    // Uploading and preparing do not need the scheduler, so they must still work here. The job
    // then names no printer and relies on a default that a stopped scheduler cannot supply, hence
    // the refusal.
    const Json document = agent().ready_document("b.pdf");
    const Reply refused = agent().post_json(
        "/api/jobs",
        Json::array({{{"preparation_id", agent().ready_preparation(document["id"])["id"]}}}));
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.detail(), "الطابعة غير متاحة: ");
}

} // namespace
} // namespace orvik::testing
