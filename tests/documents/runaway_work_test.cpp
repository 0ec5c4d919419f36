// Runaway work on documents: previews and preparations end at their budget,
// when their client leaves or when their document is deleted; a stopped
// preparation is recorded "failed" with its reason, frees its slot and
// leaves no folder.
#include "core/hostile_files.hpp"
#include "services/documents/document_manager.hpp"
#include "services/store/job_store.hpp"
#include "support/agent_session.hpp"
#include "support/eventually.hpp"
#include "support/heavy_work_slots.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status and error of every preparation row of a document.
Json preparation_rows(const fs::path& db_path, const std::string& document_id) {
    // Reads the database file through a connection of its own, without going through the store.
    // The array is empty when the document has no rows, and also when the file cannot be opened,
    // which is reported as a test failure as well.
    sqlite3* db = nullptr;
    Json rows = Json::array();
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The agent writes meanwhile: a read may have to wait for its lock.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT status, error FROM preparations WHERE document_id = ?", -1,
                           &statement, nullptr);
        sqlite3_bind_text(statement, 1, document_id.c_str(), -1, SQLITE_TRANSIENT);
        // Kept after the loop, because the loop also ends on an error: only SQLITE_DONE means that
        // all rows were read, and a lock that outlasts the timeout must not pass for a short list.
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            // The column may be NULL, which becomes a JSON null since a string cannot be built
            // from a null pointer. SQLite's text is valid only until the next step, so it is
            // copied into the row at once.
            const auto* error = sqlite3_column_text(statement, 1);
            rows.push_back(
                Json{{"status", reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))},
                     {"error", error ? Json(reinterpret_cast<const char*>(error)) : Json()}});
        }
        EXPECT_EQ(step, SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(statement);
    } else {
        ADD_FAILURE() << "cannot open " << db_path;
    }
    // Also needed after a failed open, which usually still hands back a handle; closing a null one
    // does nothing.
    sqlite3_close(db);
    return rows;
}

// The tests compare these texts with the record's error word for word. Running out of time has its
// own reason, while a client that left and a deleted document share the second one.
constexpr const char* STOPPED_FOR_TIME =
    "تعذر تجهيز المستند: توقفت المعالجة لأنها استغرقت وقتاً أطول من المسموح";
constexpr const char* STOPPED_FOR_CLIENT =
    "تعذر تجهيز المستند: توقفت المعالجة لأن الطلب أُلغي أو حُذف المستند";

TEST(RunawayPreview, FanOutPageIsRefusedAtThePreviewBudget) {
    AgentSession session;
    const Reply upload = session.upload_pdf("fan.pdf", orvik::test::pdf_fanning_out());
    ASSERT_EQ(upload.status, 201) << upload.body;
    const std::string document = upload.json()["document"]["id"];
    const std::string preparation = session.ready_preparation(document)["id"];
    HeavyWork& heavy_work = session.state().document_manager->heavy_work();
    // The first budget is for previews, the second for preparations. It is lowered only now, after
    // the preparation is ready, so that just the render below runs into it.
    heavy_work.set_budgets({1s, 10min});

    const Reply preview = session.get("/api/preparations/" + preparation + "/pages/1?width=2400");
    EXPECT_EQ(preview.status, 422);
    EXPECT_EQ(preview.detail(),
              "تعذرت معاينة الصفحة: توقفت المعالجة لأنها استغرقت وقتاً أطول من المسموح");
    // Checked without waiting: the slot has to be free by the time the refusal arrives.
    EXPECT_EQ(heavy_work.busy(), 0u);
}

// A document of `pages` pages that share one content stream: minutes of
// numbering at 100,000 pages.
std::string many_pages(int pages) {
    // Objects 1 to 3 are the catalog, the page tree and the shared content stream, so page k is
    // object k + 4 and the list starts "4 0 R 5 0 R".
    std::string kids;
    for (int k = 0; k < pages; ++k) {
        kids += std::to_string(k + 4) + " 0 R ";
    }
    std::vector<std::string> objects = {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Count " + std::to_string(pages) + "/Kids[" + kids + "]>>",
        orvik::test::pdf_stream("", "0 0 100 100 re f"),
    };
    // Pages are added after the three fixed objects and in the order of the list above, or the
    // references would point at the wrong objects.
    for (int k = 0; k < pages; ++k) {
        objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 3 0 R>>");
    }
    return orvik::test::pdf_of_objects(objects);
}

// A client that sends `method` `path` and gives up waiting after a second,
// closing its connection while the agent still works on the request.
void leave_after_a_second(AgentSession& session, const std::string& method, const std::string& path,
                          const std::string& body = "") {
    httplib::Client client("127.0.0.1", session.port());
    // The limit is on waiting for the reply, so the request itself is sent in full before the
    // client gives up.
    client.set_read_timeout(1, 0);
    const httplib::Headers headers = {{"Origin", TEST_ORIGIN},
                                      {"Authorization", "Bearer " + session.token()}};
    // Any method but GET goes out as a POST, and the body is used only then.
    const auto reply = method == "GET" ? client.Get(path, headers)
                                       : client.Post(path, headers, body, "application/json");
    // An empty result is the expected one. An answer within the second would mean that there was
    // no running work to abandon.
    EXPECT_FALSE(reply) << "the agent answered within a second";
}

TEST(RunawayPreview, ClientThatLeavesStopsTheRender) {
    AgentSession session;
    const Reply upload = session.upload_pdf("fan.pdf", orvik::test::pdf_fanning_out());
    ASSERT_EQ(upload.status, 201) << upload.body;
    const std::string preparation =
        session.ready_preparation(upload.json()["document"]["id"])["id"];
    HeavyWork& heavy_work = session.state().document_manager->heavy_work();
    heavy_work.set_budgets({10min, 10min}); // only the client's leaving can end it early

    leave_after_a_second(session, "GET",
                         "/api/preparations/" + preparation + "/pages/1?width=2400");
    // The agent notices the closed connection in its own time, so the slot is polled for and not
    // checked once.
    EXPECT_TRUE(eventually([&] { return heavy_work.busy() == 0; }));
}

TEST(RunawayPreparationOverHttp, ClientThatLeavesStopsItAndItIsRecordedFailed) {
    AgentSession session;
    const Reply upload = session.upload_pdf("big.pdf", many_pages(100000));
    ASSERT_EQ(upload.status, 201) << upload.body;
    const std::string id = upload.json()["document"]["id"];

    leave_after_a_second(session, "POST", "/api/documents/" + id + "/prepare",
                         R"({"numbering_mode": "per_file"})");
    const fs::path db = session.data_dir() / "jobs.db";
    // Right after the client leaves, the row may be missing or still "preparing"; both mean wait.
    // Any other status ends the wait, and the checks below then say which one it was.
    EXPECT_TRUE(eventually([&] {
        const Json rows = preparation_rows(db, id);
        return rows.size() == 1 && rows[0]["status"] != "preparing";
    }));
    const Json rows = preparation_rows(db, id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "failed");
    EXPECT_EQ(rows[0]["error"], STOPPED_FOR_CLIENT);
    // The folder goes right after the record.
    EXPECT_TRUE(eventually(
        [&] { return entries_of(session.documents_dir() / id / "preparations").empty(); }));
    EXPECT_TRUE(
        eventually([&] { return session.state().document_manager->heavy_work().busy() == 0; }));
}

// Checking an uploaded image decodes all of it: heavy work that waits for a
// slot like any other. The record is made only once the check has passed.
TEST(RunawayUpload, AnImageCheckWaitsForAHeavyWorkSlot) {
    AgentSession session;
    HeavyWork& heavy_work = session.state().document_manager->heavy_work();
    // With every slot held here, the image check cannot begin until the test lets go.
    std::vector<HeavyWork::Slot> taken = take_every_slot(heavy_work);
    const MultipartBody body(
        {{"file", "picture.png", png_bytes(), std::nullopt, "", std::nullopt}});
    // Written by the uploading thread and read only after join, so it needs no lock.
    std::optional<Reply> reply;
    std::thread uploading([&] { reply = session.upload(body); });
    // The upload's folder appears before its check, which shows that the request has arrived. The
    // folder's name is the id the document will get.
    ASSERT_TRUE(eventually([&] { return entries_of(session.documents_dir()).size() == 1; }));
    const std::string id = entries_of(session.documents_dir()).at(0).filename().string();
    // Gives a check that ignored the slots time to finish and make its record, which the next line
    // would then find.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(session.state().store->get_document(id)) << "the image was checked without a slot";
    // Must come before join, since the upload cannot finish while the slots are held.
    taken.clear();
    uploading.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201) << reply->body;
}

// An upload whose checks wait for a slot gives up when its client leaves.
TEST(RunawayUpload, AnUploadWaitingForASlotEndsWhenTheClientLeaves) {
    AgentSession session;
    HeavyWork& heavy_work = session.state().document_manager->heavy_work();
    std::vector<HeavyWork::Slot> taken = take_every_slot(heavy_work);
    const MultipartBody body(
        {{"file", "picture.png", png_bytes(), std::nullopt, "", std::nullopt}});
    // A client of its own, so that it can stop waiting after one second; with all slots taken no
    // reply can come by then.
    httplib::Client client("127.0.0.1", session.port());
    client.set_read_timeout(1, 0);
    const httplib::Headers headers = {{"Origin", TEST_ORIGIN},
                                      {"Authorization", "Bearer " + session.token()}};
    EXPECT_FALSE(client.Post("/api/documents", headers, body.whole(), body.content_type()));
    EXPECT_TRUE(eventually([&] { return entries_of(session.documents_dir()).empty(); }))
        << "the upload was not given up";
    // The slots held by the test are still counted, so the abandoned upload must neither keep one
    // nor give back one it never had.
    EXPECT_EQ(heavy_work.busy(), heavy_work.capacity());
}

// Drives a DocumentManager directly, without HTTP, so that a test can see the WorkStopped
// exception and its cause, delete a document at a chosen moment and stand in for the client's
// leaving with a plain function.
class RunawayPreparation : public ::testing::Test {
  protected:
    RunawayPreparation()
        : store(dir.path() / "jobs.db"), root(dir.path() / "documents"), manager(store, root) {}

    // The file and the record must both exist before analyze, which has to finish before a
    // document can be prepared.
    std::string ready_document(const std::string& id, const std::string& bytes) {
        const fs::path folder = root / id;
        fs::create_directories(folder);
        write_file(folder / "source.pdf", bytes);
        store.create_document(id, id + ".pdf", ".pdf", (folder / "source.pdf").string(), 10);
        return manager.analyze(id)["id"];
    }

    // The preparation folders of a document.
    std::vector<fs::path> preparations_of(const std::string& id) const {
        return entries_of(root / id / "preparations");
    }

    // Runs `prepare` on a thread of its own; returns why it stopped.
    std::optional<StopCause> stopped_by(const std::function<void()>& before_join,
                                        const std::string& id) {
        // Stays empty when prepare ends normally or with some other error, so a caller that
        // expects a cause fails in both cases. Exceptions are caught inside the thread because one
        // that escaped it would end the whole program.
        std::optional<StopCause> cause;
        std::thread preparing([&] {
            try {
                manager.prepare(id, Json{{"numbering_mode", "per_file"}});
            } catch (const WorkStopped& stopped) {
                cause = stopped.cause();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "ended by another error: " << error.what();
            }
        });
        // The preparation's folder is the sign that prepare is under way. Acting earlier could
        // delete the document before there was anything to stop.
        while (preparations_of(id).empty()) {
            std::this_thread::sleep_for(2ms);
        }
        // Runs on the calling thread while prepare is still working or waiting; the cause is read
        // only after the join.
        before_join();
        preparing.join();
        return cause;
    }

    // The only preparation record of a document that still exists.
    Json only_preparation(const std::string& id) {
        const Json rows = preparation_rows(store.db_path(), id);
        // A failed EXPECT does not end the function, so the empty case still has to be handled
        // before the first row is used.
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? Json() : rows[0];
    }

    // Members are built in this order and destroyed in reverse: the manager needs the store and
    // the root, and the directory must outlast them all.
    TempDir dir;
    JobStore store;
    fs::path root;
    DocumentManager manager;
};

TEST_F(RunawayPreparation, DocumentDeletedWhileItRunsStopsItAndLeavesNoFolder) {
    // Enough pages that the work is still going on when the delete comes.
    const std::string id = ready_document("big", many_pages(100000));
    const auto cause = stopped_by([&] { EXPECT_TRUE(manager.delete_document(id)); }, id);
    EXPECT_EQ(cause, StopCause::cancelled);
    EXPECT_FALSE(fs::exists(root / id));
    // Deleting the document takes its preparation rows too, so unlike a client's leaving this stop
    // leaves no failed record behind.
    EXPECT_TRUE(preparation_rows(store.db_path(), id).empty());
    EXPECT_EQ(manager.heavy_work().busy(), 0u);
}

TEST_F(RunawayPreparation, DocumentDeletedWhileItWaitsForASlotStopsIt) {
    // The size does not matter here, since prepare never gets a slot. Its folder must still appear
    // before the wait for one, because stopped_by watches for it.
    const std::string id = ready_document("small", orvik::test::pdf_fanning_out(1, 1));
    HeavyWork& heavy_work = manager.heavy_work();
    std::vector<HeavyWork::Slot> taken = take_every_slot(heavy_work);
    const auto cause = stopped_by([&] { EXPECT_TRUE(manager.delete_document(id)); }, id);
    EXPECT_EQ(cause, StopCause::cancelled);
    EXPECT_FALSE(fs::exists(root / id));
    // All slots still belong to the test: the stopped preparation left the queue without taking
    // one.
    EXPECT_EQ(heavy_work.busy(), heavy_work.capacity());
}

TEST_F(RunawayPreparation, ClientThatLeftStopsItAndItIsRecordedFailed) {
    const std::string id = ready_document("left", many_pages(3));
    // The last argument tells prepare whether the client has gone. It says so from the start, so
    // even three pages are not finished.
    EXPECT_THROW(manager.prepare(id, Json::object(), [] { return true; }), WorkStopped);
    const Json preparation = only_preparation(id);
    EXPECT_EQ(preparation["status"], "failed");
    EXPECT_EQ(preparation["error"], STOPPED_FOR_CLIENT);
    EXPECT_TRUE(preparations_of(id).empty());
    // Only the preparation's own folder is removed; the document keeps its source.
    EXPECT_TRUE(fs::exists(root / id / "source.pdf"));
    EXPECT_EQ(manager.heavy_work().busy(), 0u);
}

TEST_F(RunawayPreparation, BudgetThatPassesStopsItAndItIsRecordedFailed) {
    const std::string id = ready_document("slow", many_pages(3));
    // The preparation budget of 0 ms is already used up when the work starts, so the stop does not
    // depend on how fast the machine is.
    manager.heavy_work().set_budgets({30s, 0ms});
    EXPECT_THROW(manager.prepare(id, Json::object()), WorkStopped);
    const Json preparation = only_preparation(id);
    EXPECT_EQ(preparation["status"], "failed");
    EXPECT_EQ(preparation["error"], STOPPED_FOR_TIME);
    EXPECT_TRUE(preparations_of(id).empty());
}

} // namespace
} // namespace orvik::testing
