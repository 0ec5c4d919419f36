// The job manager's own steps: preparing an uploaded job's PDF, removing a
// job's files, the periodic clean-up, and a dispatcher that outlives a
// failing store.
#include "core/pdf_reader.hpp"
#include "doubles/scripted_printing.hpp"
#include "services/documents/heavy_work.hpp"
#include "services/printing/printer_service.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"
#include "support/document_fixtures.hpp"
#include "support/eventually.hpp"
#include "support/heavy_work_slots.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// Drives a real JobManager over a real JobStore in a temporary folder, with scripted printing in
// place of the system's printers. Tests put jobs in the store and files in the spool folder, then
// either call a step such as prepare() or cleanup() directly, or call start() and watch the store
// until the dispatcher has done its work. Some open a second SQLite connection to the same
// database to backdate rows or to take the jobs table away. Rows and printer scripts that a start
// has to find must be in place before start() is called.
class JobManagerTest : public ::testing::Test {
  protected:
    // The service gets a function that returns printing_ rather than a printer interface of its
    // own, so whatever a test scripts on printing_ is what the manager meets.
    JobManagerTest()
        : store_(dir_.path() / "jobs.db"),
          service_([this]() -> platform::WindowsPrinting& { return printing_; }) {}

    JobManager& manager(JobManagerOptions options = {}) {
        // The manager is built on the first call, and only that call's options count. A test that
        // needs its own options must pass them before anything else calls manager(); later calls
        // return the same object.
        if (!manager_) {
            manager_ = std::make_unique<JobManager>(store_, spool_dir(), service_, options);
        }
        return *manager_;
    }
    fs::path spool_dir() const { return dir_.path() / "spool"; }

    // An uploaded job: its file stored as spool/<id>/source<extension>.
    Json uploaded_job(const std::string& id, const std::string& extension, const std::string& bytes,
                      const Json& settings = Json::object()) {
        // The folder is named after the job id and the row records the full path of the file in
        // it, so the manager finds the source through the row.
        const fs::path folder = spool_dir() / id;
        fs::create_directories(folder);
        write_file(folder / ("source" + extension), bytes);
        return store_.create_job({.job_id = id,
                                  .batch_id = "batch",
                                  .filename = "file" + extension,
                                  .printer_name = "Office",
                                  .settings = settings,
                                  .source_path = (folder / ("source" + extension)).string()});
    }

    // Sets a job's last change `days` ago, as the clock of the store reads it.
    void age(const std::string& id, const std::string& status, int days) {
        sqlite3* db = nullptr;
        // ASSERT_EQ returns from the enclosing function without a value, which is why this helper
        // returns void.
        ASSERT_EQ(sqlite3_open((dir_.path() / "jobs.db").c_str(), &db), SQLITE_OK);
        // The store has its own connection to this file; the timeout waits up to 30 seconds for a
        // lock instead of failing at once.
        sqlite3_busy_timeout(db, 30000);
        const std::string stamp =
            utc_timestamp(std::chrono::system_clock::now() - std::chrono::days(days));
        // Status and time are written straight into the row, so a job can be given any age without
        // passing through the states before it.
        const std::string sql = "UPDATE jobs SET status = '" + status + "', updated_at = '" +
                                stamp + "' WHERE id = '" + id + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    // Members are destroyed in reverse order: the manager goes first, then the service, printing
    // and store it was built on, and the folder with the database last.
    TempDir dir_;
    JobStore store_;
    ScriptedPrinting printing_;
    PrinterService service_;
    std::unique_ptr<JobManager> manager_;
};

TEST_F(JobManagerTest, AnImageJobPrintsFromPreparedPdfInItsFolderAndLeavesNoTemporaries) {
    const Json job = uploaded_job("image-job", ".png", png_bytes(), Json{{"paper_size", "A5"}});
    // prepare() is called without start(), so no dispatcher competes for the job and the file can
    // be inspected at leisure.
    const fs::path prepared = manager().prepare(job);
    EXPECT_EQ(prepared, spool_dir() / "image-job" / "prepared.pdf");
    EXPECT_TRUE(fs::is_regular_file(prepared));
    EXPECT_EQ(pdf_page_count(prepared), 1);
    EXPECT_TRUE(leftover_temporaries().empty());
}

TEST_F(JobManagerTest, APdfJobIsPreparedWithItsSettings) {
    const Json job = uploaded_job("pdf-job", ".pdf", pdf_bytes(PdfShape{.pages = 4}),
                                  Json{{"page_range", "2-3"}, {"numbering_mode", "off"}});
    const fs::path prepared = manager().prepare(job);
    EXPECT_EQ(prepared, spool_dir() / "pdf-job" / "prepared.pdf");
    // Pages 2 and 3 of the four remain, so a count of 4 would mean that the job's settings were
    // ignored.
    EXPECT_EQ(pdf_page_count(prepared), 2);
    EXPECT_TRUE(leftover_temporaries().empty());
}

TEST_F(JobManagerTest, PreparationRefusesWhatItCannotPrint) {
    struct Case {
        std::string name;
        std::string extension;
        bool store_file;
        std::string message;
    };
    JobManagerOptions no_office;
    // A converter that finds no result, so the Office case ends the same way whether or not the
    // machine has an Office program.
    no_office.converter = [](const fs::path&, const fs::path&) -> std::optional<fs::path> {
        return std::nullopt;
    };
    // Creates the manager with this converter; the calls to manager() in the loop reuse it.
    manager(no_office);
    for (const Case& c : {
             Case{"text", ".txt", true, "نوع الملف غير مدعوم للطباعة"},
             Case{"office", ".docx", true,
                  "تعذر تحويل ملف Office؛ ثبّت Microsoft Office أو LibreOffice"},
             Case{"missing", ".pdf", false, "الملف الأصلي للمهمة غير موجود"},
         }) {
        Json job = uploaded_job(c.name, c.extension, "content");
        if (!c.store_file) {
            // The row was created first and still names the source, so the job refers to a file
            // that is gone.
            fs::remove_all(spool_dir() / c.name);
        }
        try {
            manager().prepare(job);
            // Reached only if prepare() returns, which would otherwise pass unnoticed.
            ADD_FAILURE() << c.name << ": prepared";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
}

// Waiting for a heavy-work slot behind other work, the preparation of an
// uploaded job ends once its job is cancelled or the agent shuts down.
TEST_F(JobManagerTest, PreparationOfAnUploadStopsWhenItsJobIsCancelledOrAbandoned) {
    DocumentManager documents(store_, dir_.path() / "documents");
    JobManagerOptions options;
    options.document_manager = &documents;
    // The manager shares the document manager's heavy-work slots; without this, taking them below
    // would not hold up prepare().
    options.heavy_work = &documents.heavy_work();
    JobManager& jobs = manager(options);
    HeavyWork& heavy_work = documents.heavy_work();
    // The slots stay taken until the test ends, so a preparation cannot obtain one and has to
    // wait.
    std::vector<HeavyWork::Slot> taken = take_every_slot(heavy_work);
    const std::vector<std::pair<std::string, void (*)(CancelSignal&)>> stops = {
        {"cancelled", [](CancelSignal& signal) { signal.set(); }},
        {"abandoned", [](CancelSignal& signal) { signal.abandon(); }},
    };
    for (const auto& [name, stop] : stops) {
        const Json job = uploaded_job(name, ".pdf", pdf_bytes(PdfShape{.pages = 20}),
                                      Json{{"numbering_mode", "continuous"}});
        CancelSignal signal;
        std::exception_ptr failure;
        // An exception leaving a thread's function ends the process, so it is caught here and
        // carried out. `failure` is read only after join(), which makes that access orderly.
        std::thread preparing([&] {
            try {
                jobs.prepare(job, signal);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // Gives the thread time to reach the wait for a slot, so that the stop normally meets a
        // waiting preparation.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop(signal);
        preparing.join();
        // Asserted first because rethrowing an empty exception_ptr is undefined; empty here means
        // that prepare() returned normally.
        ASSERT_TRUE(failure) << name;
        EXPECT_THROW(std::rethrow_exception(failure), WorkStopped) << name;
        EXPECT_FALSE(fs::exists(spool_dir() / name / "prepared.pdf")) << name;
    }
    // The stopped preparations must not have given back a slot they never had: all are still held
    // by `taken`.
    EXPECT_EQ(heavy_work.busy(), heavy_work.capacity());
}

TEST_F(JobManagerTest, RemovingFilesNeverTouchesTheSpoolFolderOrAPreparation) {
    // A source lying directly in the spool folder: the file goes, the folder stays.
    fs::create_directories(spool_dir());
    write_file(spool_dir() / "stray.pdf", pdf_bytes());
    // A second file in the same folder, which would vanish if the whole folder were removed along
    // with the stray source.
    write_file(spool_dir() / "neighbour.pdf", pdf_bytes());
    Json stray = store_.create_job({.job_id = "stray",
                                    .batch_id = "b",
                                    .filename = "s.pdf",
                                    .printer_name = "Office",
                                    .source_path = (spool_dir() / "stray.pdf").string()});
    // With `true` the row is updated too: source_path reads null afterwards.
    manager().delete_job_files(stray, true);
    EXPECT_FALSE(fs::exists(spool_dir() / "stray.pdf"));
    EXPECT_TRUE(fs::is_regular_file(spool_dir() / "neighbour.pdf"));
    EXPECT_EQ(store_.get_job("stray")->at("source_path"), nullptr);

    // A file outside the spool folder is never removed.
    write_file(dir_.path() / "elsewhere.pdf", pdf_bytes());
    Json outside = store_.create_job({.job_id = "outside",
                                      .batch_id = "b",
                                      .filename = "e.pdf",
                                      .printer_name = "Office",
                                      .source_path = (dir_.path() / "elsewhere.pdf").string()});
    manager().delete_job_files(outside);
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "elsewhere.pdf"));

    // A job made from a preparation owns nothing.
    Json prepared = store_.create_job({.job_id = "prepared",
                                       .batch_id = "b",
                                       .filename = "p.pdf",
                                       .printer_name = "Office",
                                       .source_path = (spool_dir() / "neighbour.pdf").string(),
                                       .prepared_path = (spool_dir() / "neighbour.pdf").string(),
                                       .preparation_id = "preparation"});
    // This source lies in the spool folder just as the stray one did, yet both the file and the
    // row's source_path must survive, because the job carries a preparation_id.
    manager().delete_job_files(prepared, true);
    EXPECT_TRUE(fs::is_regular_file(spool_dir() / "neighbour.pdf"));
    EXPECT_EQ(store_.get_job("prepared")->at("source_path"),
              (spool_dir() / "neighbour.pdf").string());
}

TEST_F(JobManagerTest, CleanupDeletesOldFinalJobsWithTheirFoldersAndNeverParkedOnes) {
    // The ages of 8 and 6 days lie on either side of the limit for final jobs. The other two are
    // far older, so only their status can keep them.
    for (const auto& [id, status, days] : std::vector<std::tuple<std::string, std::string, int>>{
             {"cancelled-old", "cancelled", 8},
             {"printed-recent", "printed", 6},
             {"submitted-old", "submitted", 30},
             {"attention-old", "attention", 30},
         }) {
        uploaded_job(id, ".pdf", pdf_bytes());
        // Must follow uploaded_job(), which creates the row that this update changes.
        age(id, status, days);
    }
    manager().cleanup();
    EXPECT_FALSE(store_.get_job("cancelled-old"));
    EXPECT_FALSE(fs::exists(spool_dir() / "cancelled-old"));
    for (const char* kept : {"printed-recent", "submitted-old", "attention-old"}) {
        EXPECT_TRUE(store_.get_job(kept)) << kept;
        EXPECT_TRUE(fs::is_directory(spool_dir() / kept)) << kept;
    }
}

TEST_F(JobManagerTest, TheDispatcherKeepsRunningWhenTheStoreFails) {
    printing_.add_printer("Office", capable_printer("Office"));
    JobManagerOptions fast;
    // A short interval lets several dispatcher passes fall within the 200 ms in which the table is
    // away.
    fast.poll_interval = 0.02;
    manager(fast).start();

    // The jobs table disappears under the dispatcher, then comes back.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "jobs.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 30000); // the manager's start-up writes may hold the lock
    // Renaming makes statements on `jobs` fail while the rows stay intact, and renaming back
    // restores them.
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE jobs RENAME TO jobs_away", nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE jobs_away RENAME TO jobs", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    uploaded_job("after", ".pdf", pdf_bytes());
    manager().notify();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline ends the loop if the dispatcher died during the outage; the check after it then
    // reports the status the job was left in.
    while (store_.get_job("after")->value("status", "") != "printed" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(store_.get_job("after")->value("status", ""), "printed");
}

// Jobs an ended agent left "spooling": a document it was still sending is
// withdrawn from the spooler if the spooler still has it (a CUPS job without
// its whole document; Windows deletes it itself) and the job fails with a
// message that says so; a document handed over whole is followed.
TEST_F(JobManagerTest, AStartFailsJobsWhoseDocumentWasNotCompletedAndFollowsTheOthers) {
    constexpr const char* INTERRUPTED =
        "توقفت الطباعة قبل اكتمال إرسال الملف إلى الطابعة؛ يمكنك إعادة المحاولة لطباعته من البداية";
    struct Case {
        std::string id;
        std::int64_t spool_job_id;
        bool completed;
        bool still_at_the_spooler;
        std::string status;
    };
    // A spool_job_id of 0 stands for a job that ended before it had a number, so there is nothing
    // to withdraw. Of the three cut-off jobs only 57 is still known to the spooler.
    const std::vector<Case> cases = {
        {"cut-off-waiting", 57, false, true, "failed"},
        {"cut-off-deleted", 58, false, false, "failed"},
        {"cut-off-unnumbered", 0, false, false, "failed"},
        {"handed-over", 59, true, true, "printed"},
    };
    printing_.add_printer("Office", capable_printer("Office"));
    for (const Case& c : cases) {
        uploaded_job(c.id, ".pdf", pdf_bytes(PdfShape{.pages = 3}));
        Json fields{{"status", "spooling"},
                    {"spool_job_id", c.spool_job_id},
                    {"progress_current", 1},
                    {"progress_total", 3}};
        if (c.completed) {
            // This field alone tells a document handed over whole from one cut off; status and
            // progress are the same in all the rows.
            fields["spool_completed_at"] = utc_now();
        }
        store_.update_job(c.id, fields);
        if (c.still_at_the_spooler) {
            // The completed job is scripted as already printed, so following it can end at once.
            // The cut-off one has status 0 and would stay unfinished if nobody withdrew it.
            printing_.add_job(
                "Office", static_cast<std::uint32_t>(c.spool_job_id),
                {JobStep::with_status(c.completed ? platform::JOB_STATUS_PRINTED : 0)});
        }
    }
    JobManagerOptions fast;
    fast.poll_interval = 0.02;
    fast.spool_poll_interval = 0.02;
    // Started only now, with the rows and spooler jobs in place, since the start itself decides
    // what becomes of jobs left in "spooling".
    manager(fast).start();

    for (const Case& c : cases) {
        ASSERT_TRUE(eventually([&] { return store_.get_job(c.id)->at("status") == c.status; }))
            << c.id << ": " << store_.get_job(c.id)->dump();
        const Json job = *store_.get_job(c.id);
        EXPECT_EQ(job["error"], c.completed ? Json(nullptr) : Json(INTERRUPTED)) << c.id;
    }
    // One request in all for the cut-off document and none for the completed one, which must be
    // left to finish.
    EXPECT_EQ(printing_.cancel_requests(57), 1);
    EXPECT_TRUE(printing_.job_cancelled(57));
    EXPECT_EQ(printing_.cancel_requests(59), 0);
    // Neither failing nor following a job may send a document again; printing anew is left to the
    // retry below.
    EXPECT_TRUE(printing_.documents().empty());

    // A retry prints the interrupted document from its first page.
    manager().retry("cut-off-waiting");
    ASSERT_TRUE(
        eventually([&] { return store_.get_job("cut-off-waiting")->at("status") == "printed"; }));
    const auto documents = printing_.documents();
    ASSERT_EQ(documents.size(), 1u);
    // All three sides, although the row said that one had been sent: the retry does not resume at
    // the second.
    EXPECT_EQ(documents[0].sides.size(), 3u);
    EXPECT_EQ(documents[0].end, DocumentEnd::ended);
    EXPECT_EQ(documents[0].title, "file.pdf");
    EXPECT_TRUE(store_.find_job("cut-off-waiting")->spool_completed_at);
}

TEST_F(JobManagerTest, TheDocumentIsRecordedCompleteOnlyOnceEndDocReturned) {
    PrinterScript office = capable_printer("Office");
    // Status 0 is neither printed nor failed, so the manager keeps following the job and it stays
    // "spooling" for the checks below.
    office.new_job_script = {JobStep::with_status(0)}; // printing until told
    printing_.add_printer("Office", office);
    Gate second_side;
    printing_.on_start_page([&](const PageEvent& event) {
        // Holds the printing thread at the start of side 2: the document has begun, but its end
        // cannot have been reported.
        if (event.side == 2) {
            second_side.wait();
        }
    });
    uploaded_job("job", ".pdf", pdf_bytes(PdfShape{.pages = 2}));
    JobManagerOptions fast;
    fast.poll_interval = 0.02;
    fast.spool_poll_interval = 0.02;
    manager(fast).start();

    // From here until open() the document is half sent, so the row can be read without racing the
    // printing thread. The spooler's number must be there already, the completion time not yet.
    ASSERT_TRUE(second_side.wait_for_arrival());
    const JobRecord sending = *store_.find_job("job");
    EXPECT_EQ(sending.status, JobStatus::spooling);
    EXPECT_TRUE(sending.spool_job_id);
    EXPECT_FALSE(sending.spool_completed_at);
    second_side.open();
    // A query about spooler job 1 shows that following has begun, and by then the completion time
    // must be in the store.
    ASSERT_TRUE(eventually([&] { return printing_.job_queries(1) > 0; }));
    const JobRecord followed = *store_.find_job("job");
    EXPECT_EQ(followed.status, JobStatus::spooling);
    EXPECT_TRUE(followed.spool_completed_at);
    EXPECT_EQ(printing_.documents().at(0).end, DocumentEnd::ended);
}

// The store refuses the outcome once the spooler has the job (here its table
// is away for a moment; on a full disk it is the same): the job reads
// "spooling" meanwhile, and the outcome is written once the store takes it.
TEST_F(JobManagerTest, AnOutcomeTheStoreRefusesIsWrittenOnceItAcceptsWritesAgain) {
    PrinterScript office = capable_printer("Office");
    office.new_job_script = {JobStep::with_status(0)};
    printing_.add_printer("Office", office);
    uploaded_job("job", ".pdf", pdf_bytes());
    JobManagerOptions fast;
    fast.poll_interval = 0.02;
    fast.spool_poll_interval = 0.02;
    manager(fast).start();
    // Waits until the document is sent and the job is being followed, so that only the outcome
    // remains to be written when the table goes.
    ASSERT_TRUE(eventually([&] { return printing_.job_queries(1) > 0; }));

    Gate query;
    printing_.on_get_job([&](const JobQuery&) { query.wait(); });
    // The follower now stands inside a query. The table is renamed and the job marked printed
    // before the gate opens, so the outcome cannot be learned while the store still accepts it.
    ASSERT_TRUE(query.wait_for_arrival());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "jobs.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 30000);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE jobs RENAME TO jobs_away", nullptr, nullptr, nullptr),
              SQLITE_OK);
    printing_.mark_printed(1);
    query.open();
    // The refused outcome is kept by the manager and counted here.
    ASSERT_TRUE(eventually([&] { return manager().pending_outcomes() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // several dispatcher passes
    // Further passes against the missing table must neither drop the outcome nor queue it a second
    // time.
    EXPECT_EQ(manager().pending_outcomes(), 1u);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE jobs_away RENAME TO jobs", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    ASSERT_TRUE(eventually([&] { return store_.get_job("job")->at("status") == "printed"; }));
    EXPECT_EQ(manager().pending_outcomes(), 0u);
    // The usual tidying after printing follows the late write as well: the job's folder is gone
    // and its source_path is null.
    EXPECT_FALSE(fs::exists(spool_dir() / "job"));
    EXPECT_EQ(store_.get_job("job")->at("source_path"), nullptr);
}

} // namespace
} // namespace orvik::testing
