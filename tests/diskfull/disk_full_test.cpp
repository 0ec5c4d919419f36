// The agent on a data directory whose file system fills up: uploads, gzip
// uploads, job submissions and preparations that find no space are refused
// with the disk-full message and leave no file and no row behind, a
// preparation is never recorded as ready, what a full disk kept from being
// recorded is repaired by the start-up repair, and once space is freed the
// agent works again.
#include "common/errors.hpp"
#include "common/sha256.hpp"
#include "core/temporary_files.hpp"
#include "diskfull/small_disk.hpp"
#include "doubles/scripted_printing.hpp"
#include "services/documents/start_up_repair.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"
#include "support/document_fixtures.hpp"
#include "support/eventually.hpp"
#include "transfer/gzip_streams.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t MIB = 1048576;
// Enough for the store's few writes of a preparation, far too little for
// its prepared PDF.
constexpr std::uintmax_t ROOM_FOR_RECORDS = 256 * 1024;

FormItem file_item(std::string name, std::string filename, std::string content) {
    return {std::move(name), std::move(filename), std::move(content), std::nullopt, {},
            std::nullopt};
}

FormItem text_item(std::string name, std::string value) {
    return {std::move(name), std::nullopt, std::move(value), std::nullopt, {}, std::nullopt};
}

// A one-page PDF whose content stream carries `noise_bytes` of text that
// hardly compresses, so that every copy of it costs about that much disk.
std::string noisy_pdf(std::size_t noise_bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(7);
    std::string content = "q 0 0 1 rg 50 50 200 200 re f Q\n%";
    for (std::size_t index = 0; index < noise_bytes; ++index) {
        content.push_back(ALPHABET[random() % 64]);
    }
    content += "\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    return pdf_of_objects(objects);
}

struct PreparationRow {
    std::string status;
    std::string error;
    std::string prepared_path;
};

// Every preparation row of a document, read from jobs.db itself.
std::vector<PreparationRow> preparation_rows(const fs::path& db_path,
                                             const std::string& document_id) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        throw std::runtime_error("cannot open " + db_path.string());
    }
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // The agent writes meanwhile: a read may have to wait for its lock.
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT status, COALESCE(error, ''), COALESCE(prepared_path, '') "
                       "FROM preparations WHERE document_id = ?",
                       -1, &statement, nullptr);
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(statement,
                                                                           &sqlite3_finalize);
    sqlite3_bind_text(statement, 1, document_id.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<PreparationRow> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto text = [statement](int column) {
            return std::string(
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
        };
        rows.push_back({text(0), text(1), text(2)});
    }
    return rows;
}

class DiskFullTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (disk.unavailable()) {
            GTEST_SKIP() << "disk-full cases skipped: " << *disk.unavailable()
                         << " (they need root and a private mount namespace)";
        }
        // The engine's temporary files stay on the machine's disk; only the
        // data directory lies on the small one.
        process_temp_folder();
        ScopedEnv on_small_disk("TMPDIR", disk.path().string());
        session = std::make_unique<AgentSession>();
    }

    void TearDown() override { session.reset(); }

    // The session again, now printing on the scripted printer "Office"
    // whose spooler jobs print until told otherwise.
    void print_on_a_scripted_printer() {
        session.reset();
        PrinterScript office = capable_printer("Office");
        office.new_job_script = {JobStep::with_status(0)};
        printing.add_printer("Office", office);
        printing.set_default_printer("Office");
        SessionPrinting setup;
        setup.start_manager = true;
        setup.setup.modules = [this]() -> platform::WindowsPrinting& { return printing; };
        JobManagerOptions options;
        options.poll_interval = 0.05;
        options.spool_poll_interval = 0.02;
        setup.setup.manager_options = options;
        ScopedEnv on_small_disk("TMPDIR", disk.path().string());
        session = std::make_unique<AgentSession>(std::move(setup));
    }

    Reply submit(const std::string& preparation_id) {
        return session->post_json("/api/jobs", Json::array({{{"preparation_id", preparation_id},
                                                             {"printer_name", "Office"}}}));
    }

    void expect_no_document_left() {
        EXPECT_TRUE(entries_of(session->documents_dir()).empty());
        EXPECT_TRUE(session->all_documents().empty());
    }

    static void expect_disk_full_refusal(const Reply& reply) {
        EXPECT_EQ(reply.status, 507) << reply.body;
        EXPECT_EQ(reply.detail(), DISK_FULL_MESSAGE) << reply.body;
    }

    // A ready document whose PDF holds about 2 MiB that every prepared copy
    // repeats.
    std::string noisy_document() {
        const Reply reply = session->upload_pdf("noisy.pdf", noisy_pdf(2 * MIB));
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply.json()["document"].value("id", std::string());
    }

    Reply prepare(const std::string& document_id) {
        return session->post_json("/api/documents/" + document_id + "/prepare", Json::object());
    }

    // No row of the document is "ready" and no prepared file exists.
    void expect_nothing_prepared(const std::string& document_id) {
        for (const PreparationRow& row :
             preparation_rows(session->store().db_path(), document_id)) {
            EXPECT_NE(row.status, "ready");
            EXPECT_TRUE(row.prepared_path.empty());
        }
        const fs::path preparations = session->documents_dir() / document_id / "preparations";
        for (const fs::path& folder : entries_of(preparations)) {
            EXPECT_TRUE(entries_of(folder).empty()) << folder;
        }
        EXPECT_TRUE(leftover_temporaries().empty());
    }

    SmallDisk disk;
    ScriptedPrinting printing; // outlives the session that prints on it
    std::unique_ptr<AgentSession> session;
};

TEST_F(DiskFullTest, IdentityUploadIsRefusedAndLeavesNothingUntilSpaceIsFreed) {
    const std::string pdf = pdf_bytes({.pages = 1, .exact_size = 4 * MIB});
    disk.fill(ROOM_FOR_RECORDS);

    expect_disk_full_refusal(session->upload_pdf("report.pdf", pdf));
    expect_no_document_left();

    disk.free_space();
    EXPECT_EQ(session->upload_pdf("report.pdf", pdf).status, 201);
}

TEST_F(DiskFullTest, GzipUploadWhoseDecodingFindsNoSpaceIsRefusedAndLeavesNothing) {
    const std::string pdf = pdf_bytes({.pages = 1, .exact_size = 8 * MIB});
    const MultipartBody body({file_item("file", "report.pdf", gzip_member(pdf)),
                              text_item("transfer_encoding", "gzip"),
                              text_item("original_size", std::to_string(pdf.size())),
                              text_item("original_sha256", sha256_hex(pdf))});
    // The compressed transfer fits; its decoded 8 MiB do not.
    disk.fill(MIB);

    expect_disk_full_refusal(session->upload(body));
    expect_no_document_left();

    disk.free_space();
    EXPECT_EQ(session->upload(body).status, 201);
}

TEST_F(DiskFullTest, JobSubmissionWithFilesIsRefusedAndLeavesNoFolderOrJob) {
    const MultipartBody body(
        {file_item("files", "report.pdf", pdf_bytes({.pages = 1, .exact_size = 4 * MIB})),
         text_item("manifest", R"([{"printer_name": "Office"}])")});
    disk.fill(ROOM_FOR_RECORDS);

    expect_disk_full_refusal(session->upload(body, "/api/jobs"));
    for (const fs::path& entry : entries_of(session->data_dir() / "spool")) {
        EXPECT_EQ(entry.filename(), "exports") << "a job folder was left: " << entry;
    }
    EXPECT_TRUE(session->store().list_jobs().empty());
}

// A paired client is let in although the note of its last use finds no room.
TEST_F(DiskFullTest, UploadOnADiskWithoutAFreeBlockSaysTheDiskIsFull) {
    const std::string pdf = pdf_bytes({.pages = 1, .exact_size = 4 * MIB});
    disk.fill();

    expect_disk_full_refusal(session->upload_pdf("report.pdf", pdf));
    expect_no_document_left();
}

TEST_F(DiskFullTest, PreparationThatFindsNoSpaceFailsAndLeavesNoPreparedFile) {
    const std::string document_id = noisy_document();
    disk.fill(ROOM_FOR_RECORDS);

    const Reply reply = prepare(document_id);
    EXPECT_NE(reply.status, 201) << reply.body;
    const std::vector<PreparationRow> rows =
        preparation_rows(session->store().db_path(), document_id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
    expect_nothing_prepared(document_id);

    disk.free_space();
    EXPECT_EQ(session->ready_preparation(document_id).value("status", ""), "ready");
}

TEST_F(DiskFullTest, PreparationThatFindsNoSpaceSaysTheDiskIsFull) {
    const std::string document_id = noisy_document();
    disk.fill(ROOM_FOR_RECORDS);

    expect_disk_full_refusal(prepare(document_id));
    const std::vector<PreparationRow> rows =
        preparation_rows(session->store().db_path(), document_id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
    EXPECT_EQ(rows[0].error, DISK_FULL_MESSAGE);
}

TEST_F(DiskFullTest, PreparationOnAFullDiskIsRepairedAtTheNextStart) {
    const std::string document_id = noisy_document();
    disk.fill();

    // The store may find no room for the preparation's row, or for its
    // failure: whatever it kept must not be ready.
    EXPECT_NE(prepare(document_id).status, 201);
    expect_nothing_prepared(document_id);

    disk.free_space();
    repair_after_interruption(session->store(), session->data_dir());
    for (const PreparationRow& row : preparation_rows(session->store().db_path(), document_id)) {
        EXPECT_EQ(row.status, "failed");
    }
    EXPECT_EQ(session->ready_preparation(document_id).value("status", ""), "ready");
}

TEST_F(DiskFullTest, JobSubmissionOfAPreparationSaysTheDiskIsFullAndStoresNoJob) {
    print_on_a_scripted_printer();
    const Json document = session->ready_document("report.pdf");
    const std::string preparation = session->ready_preparation(document["id"]).value("id", "");
    disk.fill();

    expect_disk_full_refusal(submit(preparation));
    EXPECT_TRUE(session->store().list_jobs().empty());

    disk.free_space();
    EXPECT_EQ(submit(preparation).status, 202);
}

// The spooler has the job and reports it printed while the disk is full: the
// job reads "spooling" until the store takes the outcome, then "printed".
TEST_F(DiskFullTest, AnOutcomeFoundOnAFullDiskIsWrittenOnceSpaceIsFreed) {
    print_on_a_scripted_printer();
    const Json document = session->ready_document("report.pdf");
    const std::string preparation = session->ready_preparation(document["id"]).value("id", "");
    const Reply submitted = submit(preparation);
    ASSERT_EQ(submitted.status, 202) << submitted.body;
    const std::string job_id = submitted.json()["jobs"][0].value("id", "");
    ASSERT_TRUE(eventually([&] { return printing.job_queries(1) > 0; }));

    Gate query;
    printing.on_get_job([&](const JobQuery&) { query.wait(); });
    ASSERT_TRUE(query.wait_for_arrival());
    disk.fill();
    printing.mark_printed(1);
    query.open();
    JobManager& manager = *session->state().manager;
    ASSERT_TRUE(eventually([&] { return manager.pending_outcomes() == 1; }));

    EXPECT_EQ(session->store().get_job(job_id)->at("status"), "spooling");
    const Reply refresh = session->post_raw("/api/jobs/" + job_id + "/refresh", "");
    EXPECT_EQ(refresh.status, 409) << refresh.body;
    const Reply cancel = session->post_raw("/api/jobs/" + job_id + "/cancel", "");
    expect_disk_full_refusal(cancel);
    EXPECT_EQ(manager.pending_outcomes(), 1u);

    disk.free_space();
    ASSERT_TRUE(
        eventually([&] { return session->store().get_job(job_id)->at("status") == "printed"; }));
    EXPECT_EQ(manager.pending_outcomes(), 0u);
    EXPECT_EQ(printing.documents().size(), 1u);
}

} // namespace
} // namespace orvik::testing
