// What a start repairs before serving, on a real store and real folders: the
// debris of a process killed while uploading, analysing, preparing and
// merging.
#include "agent/app.hpp"
#include "common/random.hpp"
#include "services/documents/start_up_repair.hpp"
#include "services/store/job_store.hpp"
#include "support/document_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

class StartUpRepair : public ::testing::Test {
  protected:
    StartUpRepair()
        : app(create_app(
              data.path(), [](const std::string&) { return true; }, false)) {}

    JobStore& store() { return *app->state().store; }
    fs::path documents() const { return data.path() / "documents"; }

    // A document record with its folder and source file.
    std::string document(const std::string& status) {
        const std::string id = new_uuid4();
        const fs::path source = documents() / id / "source.pdf";
        fs::create_directories(source.parent_path());
        write_file(source, pdf_bytes());
        store().create_document(id, "a.pdf", ".pdf", source.string(), 100);
        if (status != "analyzing") {
            store().update_document(
                id, {{"status", status}, {"pdf_path", source.string()}, {"page_count", 1}});
        }
        return id;
    }

    // A preparation record with its folder and a prepared file.
    std::string preparation(const std::string& document_id, const std::string& status) {
        const std::string id = new_uuid4();
        store().create_preparation(id, document_id, Json::object());
        const fs::path prepared = preparation_folder(document_id, id) / "prepared.pdf";
        fs::create_directories(prepared.parent_path());
        write_file(prepared, "%PDF-1.7 partial");
        if (status != "preparing") {
            store().update_preparation(id,
                                       {{"status", status}, {"prepared_path", prepared.string()}});
        }
        return id;
    }

    fs::path preparation_folder(const std::string& document_id, const std::string& id) const {
        return documents() / document_id / "preparations" / id;
    }

    TempDir data;
    std::unique_ptr<App> app;
};

TEST_F(StartUpRepair, InterruptedWorkFailsAndDebrisGoesBeforeServing) {
    const std::string analyzing = document("analyzing");
    const std::string ready = document("ready");
    const std::string preparing = preparation(ready, "preparing");
    const std::string prepared = preparation(ready, "ready");
    // Killed mid-upload: a folder with a partial file and no record.
    const fs::path orphan = documents() / new_uuid4();
    fs::create_directories(orphan);
    write_file(orphan / "source.pdf", "%PDF-1.7 partial");
    // Killed mid-merge: an export that was never sent.
    const fs::path exports = data.path() / "spool" / "exports";
    fs::create_directories(exports);
    write_file(exports / "merged-0123.pdf", "");
    // A job's folder in the spool is the job manager's, not this repair's.
    const fs::path job_folder = data.path() / "spool" / new_uuid4();
    fs::create_directories(job_folder);

    { const BackgroundServer server(*app); }

    const Json document_now = store().get_document(analyzing).value();
    EXPECT_EQ(document_now["status"], "failed");
    EXPECT_EQ(document_now["error"], INTERRUPTED_ANALYSIS);
    const Json preparation_now = store().get_preparation(preparing).value();
    EXPECT_EQ(preparation_now["status"], "failed");
    EXPECT_EQ(preparation_now["error"], INTERRUPTED_PREPARATION);
    EXPECT_FALSE(fs::exists(preparation_folder(ready, preparing)));

    // What belongs to a record stays as it was.
    EXPECT_EQ(store().get_document(ready).value()["status"], "ready");
    EXPECT_EQ(store().get_preparation(prepared).value()["status"], "ready");
    EXPECT_TRUE(fs::exists(preparation_folder(ready, prepared) / "prepared.pdf"));
    EXPECT_TRUE(fs::exists(documents() / analyzing / "source.pdf"));
    EXPECT_TRUE(fs::exists(documents() / ready / "source.pdf"));

    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(entries_of(exports).empty());
    EXPECT_TRUE(fs::exists(job_folder));
}

TEST_F(StartUpRepair, ARepairOfACleanDataDirectoryChangesNothing) {
    const std::string ready = document("ready");
    const std::string prepared = preparation(ready, "ready");
    const Json before = store().get_preparation(prepared).value();
    repair_after_interruption(store(), data.path());
    repair_after_interruption(store(), data.path());
    EXPECT_EQ(store().get_preparation(prepared).value(), before);
    EXPECT_EQ(entries_of(documents()), std::vector<fs::path>{documents() / ready});
}

} // namespace
} // namespace orvik::testing
