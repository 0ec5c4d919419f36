// The printer list, reading jobs, retry, refresh and cancel of a job, and
// the download of a job's PDF, over real HTTP.
#include "common/random.hpp"
#include "jobs/job_session.hpp"
#include "services/store/job_store.hpp"
#include "support/raw_http.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Tests the job and printer endpoints by sending requests through one session and comparing the
// replies with what the store and the disk hold. Jobs are made in two ways: submitted as a form,
// which gives a source file but no prepared PDF, or written directly to the store with a PDF
// already in place. Tests then remove files, swap them for folders or change the record behind the
// server's back, and ask again. Refusals are checked by status and exact message, and some tests
// read the store afterwards to see that the job is unchanged.
const std::string JOB_NOT_FOUND = "مهمة الطباعة غير موجودة";
const std::string NO_PREPARED_PDF = "لا توجد نسخة PDF مجهزة لهذه المهمة";

class JobReadingTest : public ::testing::Test {
  protected:
    // A job of a file kept in its own spool folder, as the multipart form writes it.
    Json uploaded_job(const std::string& filename = "report.pdf") {
        // One empty manifest item is paired with one file part, so the reply carries exactly the
        // job that is read below. The returned value is the public form of the job, without paths;
        // a test that needs a path has to read the store's record by id.
        const Reply reply =
            jobs.submit_files({manifest_part({Json::object()}), file_part(filename, pdf_bytes())});
        // EXPECT is used because GoogleTest's ASSERT macros return without a value and so cannot
        // stand in a function that returns one.
        EXPECT_EQ(reply.status, 202) << reply.body;
        return reply.json()["jobs"][0];
    }

    // A job written straight to the store with a prepared PDF.
    Json prepared_job(const std::string& filename, const fs::path& prepared) {
        PdfShape shape;
        shape.pages = 3;
        write_file(prepared, pdf_bytes(shape));
        // Source and prepared path name the same file, so removing it takes both away from the
        // job. The file is written again on every call, which lets many jobs share one path. The
        // result is what the store returns, not an HTTP reply.
        return jobs.store().create_job(NewJob{
            .job_id = new_uuid4(),
            .batch_id = new_uuid4(),
            .filename = filename,
            .printer_name = "Office",
            .settings = Json::object(),
            .source_path = prepared.string(),
            .prepared_path = prepared.string(),
            .preparation_id = std::nullopt,
        });
    }

    // Prepared PDFs of jobs lie inside the data directory: the agent sends
    // no file from anywhere else.
    fs::path files_dir() const {
        const fs::path folder = jobs.spool_dir() / "prepared-files";
        // Does nothing when the folder already exists, so a test may call this as often as it
        // likes.
        fs::create_directories(folder);
        return folder;
    }

    // GoogleTest constructs a new fixture for each test, so no two tests share this session
    // object.
    JobSession jobs;
};

TEST_F(JobReadingTest, PrintersListsTheRowsAndAsksForTheDefaultSeparately) {
    const Json rows = {printer_row("Office", true), mono_printer_row("Mono")};
    jobs.use_printers(rows);
    // The default is the second row, so a reply that simply took the first printer would fail.
    jobs.printing().set_default_printer("Mono");
    const Reply reply = jobs.get("/api/printers");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json(), (Json{{"success", true}, {"printers", rows}, {"default", "Mono"}}));

    jobs.printing().set_default_printer(std::nullopt);
    // With no default the member is still present, as an empty string and not null.
    EXPECT_EQ(jobs.get("/api/printers").json()["default"], "");
}

TEST_F(JobReadingTest, PublicJobHasItsMembersInOrderAndNoPaths) {
    const Json job = uploaded_job();
    const Reply reply = jobs.get("/api/jobs/" + job["id"].get<std::string>());
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = reply.json();
    // An object sorted by key would begin with "job", so this holds only if the order of members
    // survives both writing and parsing.
    EXPECT_EQ(answer.begin().key(), "success");
    std::vector<std::string> members;
    for (const auto& [key, value] : answer["job"].items()) {
        members.push_back(key);
    }
    const std::vector<std::string> expected = {
        "id",           "batch_id",       "filename",         "printer_name",
        "status",       "error",          "progress_current", "progress_total",
        "spool_job_id", "preparation_id", "attempts",         "created_at",
        "updated_at",   "settings",       "source_available", "document_available"};
    // Comparing the whole list catches a reordered member and also an added one, such as a path
    // leaking out of the record.
    EXPECT_EQ(members, expected);
    // Submitting and reading must give the same public form, timestamps included, since nothing
    // touches the job in between.
    EXPECT_EQ(answer["job"], job);
}

TEST_F(JobReadingTest, AvailabilityFollowsTheFilesAtTheMomentOfTheReply) {
    const Json job = uploaded_job();
    const std::string id = job["id"].get<std::string>();
    const Json record = *jobs.store().get_job(id);
    fs::remove(record["source_path"].get<std::string>());
    // The record is not updated after the file is removed, so the false value can only come from
    // looking at the disk while answering.
    EXPECT_EQ(jobs.get("/api/jobs/" + id).json()["job"]["source_available"], false);

    // A folder in place of the file is no file.
    fs::create_directory(record["source_path"].get<std::string>());
    EXPECT_EQ(jobs.get("/api/jobs/" + id).json()["job"]["source_available"], false);
}

TEST_F(JobReadingTest, ListIsNewestFirstWithTheLimitClampedByTheStore) {
    // 501 jobs are one more than the largest page of 500, so the upper clamp really cuts something
    // off. All of them share one PDF, which saves writing 501 separate files.
    for (int index = 0; index < 501; ++index) {
        prepared_job("job-" + std::to_string(index) + ".pdf", files_dir() / "shared.pdf");
    }
    struct Case {
        const char* query;
        std::size_t count;
    };
    // No limit gives 100, 0 and -3 are raised to 1, 7 passes unchanged, and 1000 is lowered to
    // 500. Out-of-range numbers are therefore adjusted, not refused.
    const std::vector<Case> cases = {
        {"", 100}, {"?limit=0", 1}, {"?limit=-3", 1}, {"?limit=7", 7}, {"?limit=1000", 500}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.query);
        const Reply reply = jobs.get(std::string("/api/jobs") + test.query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json listed = reply.json()["jobs"];
        ASSERT_EQ(listed.size(), test.count);
        // Indexes run from 0 to 500, so job-500 was created last and must lead every page,
        // whatever its size.
        EXPECT_EQ(listed[0]["filename"], "job-500.pdf");
        EXPECT_EQ(listed[0]["document_available"], true);
        EXPECT_FALSE(listed[0].contains("prepared_path"));
        for (std::size_t index = 1; index < listed.size(); ++index) {
            // Equal times are allowed because jobs created in quick succession may carry the same
            // timestamp. A page of one job has no pair to compare and skips the loop.
            EXPECT_GE(listed[index - 1]["created_at"].get<std::string>(),
                      listed[index]["created_at"].get<std::string>());
        }
    }
}

TEST_F(JobReadingTest, NonNumericLimitIsARequestValidationError) {
    // The empty string sends "?limit=", which is refused, while leaving the parameter out falls
    // back to the default. "1.5" shows that the limit has to be a whole number.
    for (const char* limit : {"abc", "1.5", ""}) {
        SCOPED_TRACE(limit);
        const Reply reply = jobs.get(std::string("/api/jobs?limit=") + limit);
        EXPECT_EQ(reply.status, 422);
        const Json detail = reply.json()["detail"];
        // Here the detail is a list of issues, unlike the plain text of the other refusals, so its
        // type is checked before the first entry is read.
        ASSERT_TRUE(detail.is_array()) << reply.body;
        EXPECT_EQ(detail[0]["loc"], (Json{"query", "limit"}));
    }
}

TEST_F(JobReadingTest, UnknownJobIsNotFoundForEveryOperation) {
    // A freshly made id has the right form but belongs to no stored job, so the refusal comes from
    // the lookup and not from a malformed id.
    const std::string path = "/api/jobs/" + new_uuid4();
    const std::vector<std::pair<std::string, std::string>> requests = {{"GET", path},
                                                                       {"POST", path + "/retry"},
                                                                       {"POST", path + "/refresh"},
                                                                       {"POST", path + "/cancel"},
                                                                       {"GET", path + "/document"}};
    for (const auto& [method, target] : requests) {
        SCOPED_TRACE(method + " " + target);
        const Reply reply = method == "GET" ? jobs.get(target) : jobs.post(target);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.detail(), JOB_NOT_FOUND);
    }
}

TEST_F(JobReadingTest, ControlRefusalsOfAQueuedJob) {
    const std::string id = uploaded_job()["id"].get<std::string>();
    const Reply retry = jobs.post("/api/jobs/" + id + "/retry");
    EXPECT_EQ(retry.status, 409);
    EXPECT_EQ(retry.detail(), "لا يمكن إعادة هذه المهمة في حالتها الحالية");
    const Reply refresh = jobs.post("/api/jobs/" + id + "/refresh");
    EXPECT_EQ(refresh.status, 409);
    EXPECT_EQ(refresh.detail(), "لا توجد متابعة متاحة لهذه المهمة");
    // Neither refusal may alter the record. This also relies on the session not starting the
    // queued job by itself during the test.
    EXPECT_EQ(jobs.store().get_job(id)->at("status"), "queued");
}

TEST_F(JobReadingTest, CancelThenRetry) {
    // An uploaded job loses its file when cancelled, so it cannot come back.
    const std::string uploaded = uploaded_job()["id"].get<std::string>();
    const Reply cancelled = jobs.post("/api/jobs/" + uploaded + "/cancel");
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(cancelled.json()["job"]["status"], "cancelled");
    EXPECT_EQ(cancelled.json()["job"]["source_available"], false);
    // Cancelling is not repeatable: the second request meets a finished job and gets 409, not
    // another success.
    const Reply again = jobs.post("/api/jobs/" + uploaded + "/cancel");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.detail(), "المهمة منتهية بالفعل");
    const Reply retry_uploaded = jobs.post("/api/jobs/" + uploaded + "/retry");
    EXPECT_EQ(retry_uploaded.status, 409);
    // The message is about the lost file, not the state refusal a queued job gets, so a cancelled
    // job passes the state check and fails on its source.
    EXPECT_EQ(retry_uploaded.detail(), "انتهت صلاحية الملف الأصلي؛ أضفه إلى القائمة من جديد");

    // A job on a preparation keeps the preparation's PDF and is queued again.
    const std::string preparation = jobs.ready_preparation().value("id", std::string());
    // The nested braces build a list holding one object with a single member, the preparation's
    // id.
    const Reply submitted = jobs.submit(Json::array({{{"preparation_id", preparation}}}));
    ASSERT_EQ(submitted.status, 202) << submitted.body;
    const std::string prepared = submitted.json()["jobs"][0]["id"].get<std::string>();
    ASSERT_EQ(jobs.post("/api/jobs/" + prepared + "/cancel").status, 200);
    const Reply retried = jobs.post("/api/jobs/" + prepared + "/retry");
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(retried.json()["job"]["status"], "queued");
    EXPECT_EQ(retried.json()["job"]["error"], nullptr);
    EXPECT_EQ(retried.json()["job"]["document_available"], true);
}

TEST_F(JobReadingTest, DocumentDownloadIsNamedAfterTheJob) {
    struct Case {
        const char* filename;
        const char* encoded; // the UTF-8 form of the download name
    };
    // Only the last extension is replaced, so "scan.v2.JPG" becomes "scan.v2.pdf". A name without
    // an extension gets one added, and the leading dot of ".profile" does not count as the start
    // of an extension. The Arabic name has five letters of two UTF-8 bytes each, hence ten
    // percent-encoded bytes before ".pdf".
    const std::vector<Case> cases = {
        {"تقرير.docx", "filename*=UTF-8''%D8%AA%D9%82%D8%B1%D9%8A%D8%B1.pdf"},
        {"scan.v2.JPG", "filename*=UTF-8''scan.v2.pdf"},
        {"README", "filename*=UTF-8''README.pdf"},
        {".profile", "filename*=UTF-8''.profile.pdf"},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.filename);
        const fs::path prepared = files_dir() / (std::to_string(index++) + ".pdf");
        const std::string id = prepared_job(test.filename, prepared)["id"].get<std::string>();
        const Reply reply = jobs.get("/api/jobs/" + id + "/document");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, read_file(prepared));
        EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
        // The client library decodes header values, so the header is read raw.
        const std::string disposition = raw_header(
            jobs.session().raw_get("/api/jobs/" + id + "/document"), "Content-Disposition");
        EXPECT_TRUE(disposition.starts_with("attachment;")) << disposition;
        // Searching for the encoded part leaves the header free to carry other parameters, such as
        // a plain file name.
        EXPECT_NE(disposition.find(test.encoded), std::string::npos) << disposition;
    }
}

// Three ways to have no PDF must look alike to the client: a job that never had one, one whose
// file was deleted, and one whose path leads to a folder.
TEST_F(JobReadingTest, DocumentDownloadNeedsAnExistingPreparedFile) {
    const std::string uploaded = uploaded_job()["id"].get<std::string>();
    const fs::path prepared = files_dir() / "gone.pdf";
    const std::string gone = prepared_job("report.pdf", prepared)["id"].get<std::string>();
    fs::remove(prepared);
    const fs::path folder = files_dir() / "folder.pdf";
    fs::create_directory(folder);
    // The helper writes a file at the path it is given, so it cannot be handed the folder itself.
    // The job is created with a file inside the folder, and its record is pointed at the folder
    // afterwards.
    const std::string not_a_file = prepared_job("report.pdf", folder / "x.pdf")["id"];
    fs::remove(folder / "x.pdf");
    jobs.store().update_job(not_a_file, {{"prepared_path", folder.string()}});

    for (const std::string& id : {uploaded, gone, not_a_file}) {
        SCOPED_TRACE(id);
        const Reply reply = jobs.get("/api/jobs/" + id + "/document");
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.detail(), NO_PREPARED_PDF);
    }
}

TEST_F(JobReadingTest, EveryRouteRefusesWithoutTheToken) {
    const std::string path = "/api/jobs/" + uploaded_job()["id"].get<std::string>();
    // The entry with "limit=abc" would earn 422 from a client with a token; expecting 401 here
    // proves that the token is checked before the query is.
    const std::vector<std::pair<std::string, std::string>> routes = {{"GET", "/api/printers"},
                                                                     {"POST", "/api/jobs"},
                                                                     {"GET", "/api/jobs"},
                                                                     {"GET", "/api/jobs?limit=abc"},
                                                                     {"GET", path},
                                                                     {"POST", path + "/retry"},
                                                                     {"POST", path + "/refresh"},
                                                                     {"POST", path + "/cancel"},
                                                                     {"GET", path + "/document"}};
    for (const auto& [method, target] : routes) {
        SCOPED_TRACE(method + " " + target);
        EXPECT_EQ(jobs.without_token(method, target).status, 401);
    }
    // Cutting the prefix off the path leaves the job's id. A status still "queued" shows that the
    // refused cancel did not take effect before its 401.
    EXPECT_EQ(jobs.store().get_job(path.substr(std::string("/api/jobs/").size()))->at("status"),
              "queued");
}

} // namespace
} // namespace orvik::testing
