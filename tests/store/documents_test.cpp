/*
 * Checks how the store keeps documents and the preparations made from them, from creation and
 * field-limited updates to deletion and expiry. Tests act through store_ and use raw() to look at
 * the tables directly or to put rows into states they need, such as an old timestamp or damaged
 * settings text. Jobs appear here because they decide whether a document is in use: a job names a
 * preparation, which in turn names a document.
 */
#include "store/store_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvik::testing_store {
namespace {

class DocumentsTest : public StoreTest {
  protected:
    // Everything but the id and the path built from it is fixed, so tests can compare records with
    // these literals.
    Json add_document(const std::string& id) {
        return store_.create_document(id, "تقرير.pdf", ".pdf",
                                      "/data/documents/" + id + "/source.pdf", 2048);
    }
    // Goes around the store because its updates stamp updated_at with the current time. The values
    // are pasted into the SQL, so they must not contain a single quote.
    void age_document(const std::string& id, const std::string& updated_at) {
        raw().execute("UPDATE documents SET updated_at = '" + updated_at + "' WHERE id = '" + id +
                      "'");
    }
    static std::string hours_ago(int hours) {
        return utc_timestamp(std::chrono::system_clock::now() - std::chrono::hours(hours));
    }
    // Sorts the ids so that a test does not depend on the order the store returns. Expected lists
    // must therefore be written in alphabetical order.
    static std::vector<std::string> ids_of(const Json& records) {
        std::vector<std::string> ids;
        for (const auto& record : records) {
            ids.push_back(record.at("id"));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// Arabic digits and the Arabic comma show whether text survives unescaped, and 2.5 and false check
// that number and boolean types survive too.
const Json ARABIC_SETTINGS = Json::parse(R"({"paper_size": "A4", "page_range": "١-٣، ٥",
                                             "copies": 2, "slide_margin": 2.5,
                                             "booklet": false})");

TEST_F(DocumentsTest, ANewDocumentIsAnalyzingWithDefaults) {
    const Json record = add_document("doc-1");
    // Comparing dumps checks the order of the members as well as their values. The creation time
    // cannot be known in advance, so it is taken from the record; updated_at must equal it, which
    // means one timestamp serves both.
    EXPECT_EQ(record.dump(), Json({{"id", "doc-1"},
                                   {"filename", "تقرير.pdf"},
                                   {"extension", ".pdf"},
                                   {"status", "analyzing"},
                                   {"source_path", "/data/documents/doc-1/source.pdf"},
                                   {"pdf_path", nullptr},
                                   {"page_count", 0},
                                   {"size_bytes", 2048},
                                   {"error", nullptr},
                                   {"created_at", record.at("created_at")},
                                   {"updated_at", record.at("created_at")}})
                                 .dump());
    EXPECT_EQ(store_.get_document("doc-1"), record);
    EXPECT_EQ(store_.get_document("doc-2"), std::nullopt);
}

TEST_F(DocumentsTest, ADuplicateIdIsAnError) {
    add_document("doc-1");
    EXPECT_ANY_THROW(add_document("doc-1"));
}

TEST_F(DocumentsTest, UpdatesApplyOnlyTheAllowedFields) {
    const Json created = add_document("doc-1");
    // The strict comparison of updated_at below needs the two writes to get different timestamps,
    // so the clock is given time to move on.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto updated =
        store_.update_document("doc-1", {{"status", "ready"},
                                         {"pdf_path", "/data/documents/doc-1/document.pdf"},
                                         {"page_count", 3},
                                         {"filename", "other.pdf"},
                                         {"id", "doc-9"},
                                         {"created_at", "x"},
                                         {"size_bytes", 1}});
    // Fields that may not change are dropped silently: the call still succeeds and applies the
    // three allowed ones.
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->at("status"), "ready");
    EXPECT_EQ(updated->at("pdf_path"), "/data/documents/doc-1/document.pdf");
    EXPECT_EQ(updated->at("page_count"), 3);
    EXPECT_EQ(updated->at("filename"), "تقرير.pdf");
    EXPECT_EQ(updated->at("size_bytes"), 2048);
    EXPECT_EQ(updated->at("created_at"), created.at("created_at"));
    EXPECT_GT(updated->at("updated_at").get<std::string>(), created.at("updated_at"));
    // The "id" member neither renamed doc-1 nor created a second row.
    EXPECT_EQ(store_.get_document("doc-9"), std::nullopt);
}

TEST_F(DocumentsTest, AnUpdateWithNothingAllowedWritesNothing) {
    const Json created = add_document("doc-1");
    // Without the pause, an unwanted write could carry the same timestamp as the creation and go
    // unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The last key would become part of the statement if field names were copied into the SQL
    // unchecked. It has to be ignored like any other name that is not allowed.
    const Json ignored = {{"filename", "x"}, {"extension", ".exe"}, {"status; DROP TABLE x", 1}};
    EXPECT_EQ(store_.update_document("doc-1", ignored), created);
    EXPECT_EQ(store_.update_document("doc-1", Json::object()), created);
    EXPECT_EQ(store_.get_document("doc-1"), created);
}

TEST_F(DocumentsTest, AnUpdateOfAMissingIdCreatesNothing) {
    EXPECT_EQ(store_.update_document("missing", {{"status", "ready"}}), std::nullopt);
    EXPECT_EQ(store_.update_preparation("missing", {{"status", "ready"}}), std::nullopt);
    // One query covers both tables, so a row created by either update would show up in the result.
    EXPECT_EQ(raw().rows("SELECT id FROM documents UNION ALL SELECT id FROM preparations"),
              Json::array());
}

TEST_F(DocumentsTest, NullClearsAStoredValue) {
    add_document("doc-1");
    store_.update_document("doc-1", {{"status", "failed"}, {"error", "تعذر تحليل الملف"}});
    EXPECT_EQ(store_.get_document("doc-1")->at("error"), "تعذر تحليل الملف");
    // A null member is a value to store, unlike an absent member, which leaves the column alone.
    const auto cleared = store_.update_document("doc-1", {{"error", nullptr}});
    EXPECT_TRUE(cleared->at("error").is_null());
}

TEST_F(DocumentsTest, APreparationStoresItsSettingsAsWritten) {
    add_document("doc-1");
    const Json record = store_.create_preparation("prep-1", "doc-1", ARABIC_SETTINGS);
    // The "copies" member stays 1 although the settings ask for 2: creation does not copy the
    // number out of the settings, and a later update has to set it.
    EXPECT_EQ(record.dump(), Json({{"id", "prep-1"},
                                   {"document_id", "doc-1"},
                                   {"status", "preparing"},
                                   {"prepared_path", nullptr},
                                   {"source_pages", 0},
                                   {"output_sides", 0},
                                   {"physical_sheets", 0},
                                   {"copies", 1},
                                   {"error", nullptr},
                                   {"created_at", record.at("created_at")},
                                   {"updated_at", record.at("created_at")},
                                   {"settings", ARABIC_SETTINGS}})
                                 .dump());
    const std::string stored =
        raw().value("SELECT settings_json FROM preparations").get<std::string>();
    EXPECT_NE(stored.find("١-٣، ٥"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("\\u"), std::string::npos) << stored;
    EXPECT_EQ(store_.get_preparation("prep-1")->at("settings").dump(), ARABIC_SETTINGS.dump());
}

TEST_F(DocumentsTest, EmptySettingsTextReadsAsAnEmptyObject) {
    add_document("doc-1");
    store_.create_preparation("prep-1", "doc-1", ARABIC_SETTINGS);
    // The store writes settings as JSON, so the empty text has to be put in with raw SQL.
    raw().execute("UPDATE preparations SET settings_json = ''");
    EXPECT_EQ(store_.get_preparation("prep-1")->at("settings"), Json::object());
}

TEST_F(DocumentsTest, InvalidSettingsTextFailsTheRead) {
    add_document("doc-1");
    store_.create_preparation("prep-1", "doc-1", ARABIC_SETTINGS);
    raw().execute("UPDATE preparations SET settings_json = '{broken'");
    // Broken text is not treated like empty text: the parse error reaches the caller instead of
    // turning into an empty object.
    EXPECT_THROW(store_.get_preparation("prep-1"), Json::parse_error);
}

TEST_F(DocumentsTest, PreparationUpdatesApplyOnlyTheAllowedFields) {
    add_document("doc-1");
    const Json created = store_.create_preparation("prep-1", "doc-1", ARABIC_SETTINGS);
    // Neither "settings" nor the column name "settings_json" is accepted, so an update cannot
    // replace the settings given at creation. The document link is fixed in the same way.
    const auto updated = store_.update_preparation("prep-1", {{"status", "ready"},
                                                              {"prepared_path", "/p.pdf"},
                                                              {"source_pages", 4},
                                                              {"output_sides", 2},
                                                              {"physical_sheets", 2},
                                                              {"copies", 2},
                                                              {"error", nullptr},
                                                              {"document_id", "doc-2"},
                                                              {"settings", Json::object()},
                                                              {"settings_json", "{}"}});
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->at("status"), "ready");
    EXPECT_EQ(updated->at("prepared_path"), "/p.pdf");
    EXPECT_EQ(updated->at("source_pages"), 4);
    EXPECT_EQ(updated->at("output_sides"), 2);
    EXPECT_EQ(updated->at("physical_sheets"), 2);
    EXPECT_EQ(updated->at("copies"), 2);
    EXPECT_EQ(updated->at("document_id"), "doc-1");
    EXPECT_EQ(updated->at("settings"), ARABIC_SETTINGS);

    // With nothing allowed in the fields, the current record comes back unchanged, including
    // updated_at.
    EXPECT_EQ(store_.update_preparation("prep-1", {{"document_id", "doc-2"}}), updated);
}

TEST_F(DocumentsTest, DeletingADocumentRemovesItsPreparationsButNotItsJobs) {
    const Json document = add_document("doc-1");
    add_document("doc-2");
    store_.create_preparation("prep-1", "doc-1", ARABIC_SETTINGS);
    store_.create_preparation("prep-2", "doc-1", ARABIC_SETTINGS);
    store_.create_preparation("prep-3", "doc-2", ARABIC_SETTINGS);
    insert_job("job-1", "prep-1", "printed");

    // The deleted record is returned as it was before the deletion. The second call below finds no
    // row and returns nullopt.
    EXPECT_EQ(store_.delete_document("doc-1"), document);
    EXPECT_EQ(store_.get_document("doc-1"), std::nullopt);
    EXPECT_EQ(store_.get_preparation("prep-1"), std::nullopt);
    EXPECT_EQ(store_.get_preparation("prep-2"), std::nullopt);
    EXPECT_TRUE(store_.get_preparation("prep-3"));
    // The job keeps the id of a preparation that no longer exists, so code that follows this link
    // must expect to find nothing.
    EXPECT_EQ(raw().value("SELECT preparation_id FROM jobs WHERE id = 'job-1'"), "prep-1");

    EXPECT_EQ(store_.delete_document("doc-1"), std::nullopt);
}

TEST_F(DocumentsTest, ActiveJobsHoldTheirDocument) {
    add_document("doc-1");
    add_document("doc-2");
    store_.create_preparation("prep-1", "doc-1", ARABIC_SETTINGS);
    store_.create_preparation("prep-2", "doc-2", ARABIC_SETTINGS);
    // These five jobs belong to doc-1 through prep-1 but have statuses that do not hold a
    // document, even "submitted" and "attention".
    int job = 0;
    for (const char* status : {"printed", "failed", "cancelled", "submitted", "attention"}) {
        insert_job("job-" + std::to_string(++job), "prep-1", status);
    }
    EXPECT_FALSE(store_.document_in_use("doc-1"));
    EXPECT_FALSE(store_.document_in_use("no-such-document"));

    for (const char* status : {"queued", "preparing", "spooling"}) {
        // Replacing the row tests one active status at a time; in the first round there is nothing
        // to delete yet. Checking doc-2 as well shows that a job holds its own document and not
        // others.
        raw().execute("DELETE FROM jobs WHERE id = 'active'");
        insert_job("active", "prep-1", status);
        EXPECT_TRUE(store_.document_in_use("doc-1")) << status;
        EXPECT_FALSE(store_.document_in_use("doc-2")) << status;
    }
}

TEST_F(DocumentsTest, ExpiredDocumentsAreOldAndUnused) {
    for (const char* id : {"old-idle", "old-failed", "old-held", "old-done", "fresh"}) {
        add_document(id);
    }
    // This must come before the ageing step, because the update sets updated_at to the current
    // time and would make the document fresh again.
    store_.update_document("old-failed", {{"status", "failed"}});
    for (const char* id : {"old-idle", "old-failed", "old-held", "old-done"}) {
        age_document(id, hours_ago(25));
    }
    // Adding a preparation and a job leaves the document's own updated_at alone: old-done still
    // counts as 25 hours old below.
    store_.create_preparation("prep-held", "old-held", ARABIC_SETTINGS);
    store_.create_preparation("prep-done", "old-done", ARABIC_SETTINGS);
    insert_job("job-held", "prep-held", "spooling");
    insert_job("job-done", "prep-done", "printed");

    // Four documents are 25 hours old and so past the limit of 24, but the spooling job keeps
    // old-held out. The failed status of old-failed makes no difference.
    EXPECT_EQ(ids_of(store_.expired_documents(24)),
              (std::vector<std::string>{"old-done", "old-failed", "old-idle"}));

    // Once the job is no longer active, the document expires without any change to its own row.
    raw().execute("UPDATE jobs SET status = 'printed' WHERE id = 'job-held'");
    EXPECT_EQ(ids_of(store_.expired_documents(24)),
              (std::vector<std::string>{"old-done", "old-failed", "old-held", "old-idle"}));
    // The same 25 hours are below a limit of 26, so nothing expires.
    EXPECT_EQ(ids_of(store_.expired_documents(26)), std::vector<std::string>{});
}

TEST_F(DocumentsTest, ValuesAreBoundNotPastedIntoSql) {
    // The quote would end a string literal if the id were pasted into the statement. Reading the
    // row back by this id shows that the table still exists and that the text was stored
    // unchanged.
    const std::string id = "x'); DROP TABLE documents; --";
    store_.create_document(id, "a'b\".pdf", ".pdf", "/tmp/a'b", 1);
    store_.update_document(id, {{"error", "'; DELETE FROM documents; --"}});
    const auto record = store_.get_document(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("filename"), "a'b\".pdf");
    EXPECT_EQ(record->at("error"), "'; DELETE FROM documents; --");
}

} // namespace
} // namespace orvik::testing_store
