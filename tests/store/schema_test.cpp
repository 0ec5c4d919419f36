/*
 * Checks what constructing a JobStore leaves in its SQLite file: the tables, indexes, column order
 * and journal mode, and the rows already there. The results are mostly read back with plain SQL
 * through RawDatabase, so the schema is compared as SQLite itself reports it. The fixture tests
 * start from a store that already exists, while the migration and construction tests build their
 * own in a temporary folder, because the state of the path beforehand is what they vary.
 */
#include "store/store_fixture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvik::testing_store {
namespace {

// Names beginning with sqlite_ belong to SQLite itself, such as the automatic index behind a TEXT
// PRIMARY KEY; left in, they would upset the exact comparisons below. A set is returned because
// creation order does not matter here.
std::set<std::string> names_of(RawDatabase& db, const std::string& type) {
    std::set<std::string> names;
    for (const auto& row : db.rows("SELECT name FROM sqlite_master WHERE type = '" + type +
                                   "' AND name NOT LIKE 'sqlite_%'")) {
        names.insert(row.at("name").get<std::string>());
    }
    return names;
}

std::vector<std::string> columns_of(RawDatabase& db, const std::string& table) {
    std::vector<std::string> columns;
    for (const auto& row : db.rows("PRAGMA table_info(" + table + ")")) {
        columns.push_back(row.at("name"));
    }
    return columns;
}

using SchemaTest = StoreTest;

TEST_F(SchemaTest, ANewPathGetsFolderFileTablesAndIndexes) {
    EXPECT_TRUE(std::filesystem::is_directory(folder_.path() / "data"));
    EXPECT_TRUE(std::filesystem::is_regular_file(db_path_));
    EXPECT_EQ(store_.db_path(), db_path_);

    RawDatabase db = raw();
    // The sets are compared whole, so an extra table or index fails as surely as a missing one; a
    // schema change has to be entered here and in the migration test.
    EXPECT_EQ(names_of(db, "table"),
              (std::set<std::string>{"jobs", "clients", "documents", "preparations"}));
    EXPECT_EQ(names_of(db, "index"),
              (std::set<std::string>{"idx_jobs_status_created", "idx_jobs_printer_status",
                                     "idx_jobs_created", "idx_clients_origin",
                                     "idx_preparations_document"}));
    // WAL mode is recorded in the database file, so it shows on connections other than the one
    // that set it.
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
}

TEST_F(SchemaTest, ColumnsAreInTableOrder) {
    RawDatabase db = raw();
    // In a new file preparation_id is the 13th of 17 columns, but in an upgraded one it is the
    // 16th, so a column's position cannot be relied on across files.
    EXPECT_EQ(columns_of(db, "jobs"),
              (std::vector<std::string>{"id", "batch_id", "filename", "printer_name", "status",
                                        "settings_json", "source_path", "prepared_path", "error",
                                        "progress_current", "progress_total", "spool_job_id",
                                        "preparation_id", "attempts", "created_at", "updated_at",
                                        "spool_completed_at"}));
    EXPECT_EQ(columns_of(db, "clients"),
              (std::vector<std::string>{"token_hash", "origin", "created_at", "last_used_at"}));
    EXPECT_EQ(columns_of(db, "documents"),
              (std::vector<std::string>{"id", "filename", "extension", "status", "source_path",
                                        "pdf_path", "page_count", "size_bytes", "error",
                                        "created_at", "updated_at"}));
    EXPECT_EQ(
        columns_of(db, "preparations"),
        (std::vector<std::string>{"id", "document_id", "status", "settings_json", "prepared_path",
                                  "source_pages", "output_sides", "physical_sheets", "copies",
                                  "error", "created_at", "updated_at"}));
}

TEST_F(SchemaTest, ConstructingAgainChangesNothing) {
    store_.add_client("https://a.example", "token");
    store_.create_document("doc", "a.pdf", ".pdf", "/tmp/a.pdf", 10);
    RawDatabase db = raw();
    // SQLite raises this counter whenever the schema changes, so it would expose even a table or
    // index dropped and recreated with identical SQL, which the text comparison alone would miss.
    const Json schema_version = db.value("PRAGMA schema_version");
    const Json schema = db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    const Json clients = db.rows("SELECT * FROM clients");
    const Json documents = db.rows("SELECT * FROM documents");

    JobStore again(db_path_);

    EXPECT_EQ(db.value("PRAGMA schema_version"), schema_version);
    EXPECT_EQ(db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(db.rows("SELECT * FROM clients"), clients);
    EXPECT_EQ(db.rows("SELECT * FROM documents"), documents);
}

TEST(SchemaMigration, AnOldJobsTableGainsPreparationIdAndTheCompletionTimeLast) {
    TemporaryFolder folder;
    const auto path = folder.path() / "jobs.db";
    {
        RawDatabase db(path);
        // This older layout has 15 columns and no indexes, and lacks both preparation_id and
        // spool_completed_at.
        db.execute("CREATE TABLE jobs (id TEXT PRIMARY KEY, batch_id TEXT NOT NULL, "
                   "filename TEXT NOT NULL, printer_name TEXT NOT NULL, status TEXT NOT NULL, "
                   "settings_json TEXT NOT NULL, source_path TEXT, prepared_path TEXT, "
                   "error TEXT, progress_current INTEGER NOT NULL DEFAULT 0, "
                   "progress_total INTEGER NOT NULL DEFAULT 0, spool_job_id INTEGER, "
                   "attempts INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
                   "updated_at TEXT NOT NULL)");
        db.execute("INSERT INTO jobs (id, batch_id, filename, printer_name, status, "
                   "settings_json, created_at, updated_at) VALUES ('j1', 'b', 'a.pdf', 'P', "
                   "'printed', '{}', 't', 't'), ('j2', 'b', 'b.pdf', 'P', 'queued', '{}', 't', "
                   "'t')");
        // Left at the spooler by an agent that did not record completion.
        db.execute("INSERT INTO jobs (id, batch_id, filename, printer_name, status, "
                   "settings_json, spool_job_id, created_at, updated_at) VALUES ('j3', 'b', "
                   "'c.pdf', 'P', 'spooling', '{}', 57, 't', 'u')");
    }

    JobStore store(path);

    RawDatabase db(path);
    const auto columns = columns_of(db, "jobs");
    // The size is unsigned, so without this stop an empty list would make size() - 2 wrap round to
    // a huge index.
    ASSERT_GE(columns.size(), 2u);
    EXPECT_EQ(columns[columns.size() - 2], "preparation_id");
    EXPECT_EQ(columns.back(), "spool_completed_at");
    // Only j3 has a spool_job_id and the status spooling, and it gets its completion time from
    // updated_at: its 'u' differs from the 't' in created_at, which shows the source. j1 and j2
    // stay null.
    EXPECT_EQ(db.rows("SELECT id, preparation_id, spool_completed_at FROM jobs ORDER BY id"),
              Json::parse(R"([{"id": "j1", "preparation_id": null, "spool_completed_at": null},
                              {"id": "j2", "preparation_id": null, "spool_completed_at": null},
                              {"id": "j3", "preparation_id": null, "spool_completed_at": "u"}])"));
    // The old rows read as before, and the typed record knows the document
    // left at the spooler as complete, so it is followed as it was.
    EXPECT_EQ(store.get_job("j3")->at("spool_job_id"), 57);
    // The completion time is kept out of the JSON form of a job and is reached through find_job
    // instead.
    EXPECT_FALSE(store.get_job("j3")->contains("spool_completed_at"));
    EXPECT_EQ(store.find_job("j3")->spool_completed_at, "u");
    EXPECT_EQ(names_of(db, "table"),
              (std::set<std::string>{"jobs", "clients", "documents", "preparations"}));
    EXPECT_EQ(names_of(db, "index"),
              (std::set<std::string>{"idx_jobs_status_created", "idx_jobs_printer_status",
                                     "idx_jobs_created", "idx_clients_origin",
                                     "idx_preparations_document"}));

    // Opening an upgraded file once more must find both columns present and not add them again.
    JobStore again(path);
    EXPECT_EQ(columns_of(db, "jobs"), columns);
}

TEST(StoreConstruction, ARelativePathIsKeptAsGiven) {
    TemporaryFolder folder;
    const auto previous = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    std::filesystem::current_path(folder.path());
    {
        JobStore store(std::filesystem::path("nested") / "deeper" / "jobs.db");
        EXPECT_EQ(store.db_path(), std::filesystem::path("nested") / "deeper" / "jobs.db");
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "nested/deeper/jobs.db"));
    }
    std::filesystem::current_path(previous);
}

TEST(StoreConstruction, FailsWhenTheFolderCannotBeMade) {
    TemporaryFolder folder;
    const auto blocker = folder.path() / "file";
    // Creating a table makes SQLite really write the file, and a regular file cannot act as the
    // parent folder of jobs.db.
    RawDatabase(blocker).execute("CREATE TABLE t (x)");
    EXPECT_ANY_THROW(JobStore(blocker / "jobs.db"));
}

TEST_F(SchemaTest, PreparationsNeedAnExistingDocument) {
    // SQLite does not enforce foreign keys by default, and the setting is per connection, so a
    // REFERENCES clause alone would not guarantee this refusal.
    EXPECT_ANY_THROW(store_.create_preparation("prep", "no-such-document", Json::object()));
    EXPECT_EQ(raw().rows("SELECT id FROM preparations"), Json::array());
}

} // namespace
} // namespace orvik::testing_store
