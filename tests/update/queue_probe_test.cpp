// The read-only look into jobs.db: real SQLite files, in WAL mode, with and
// without a writer holding them open; the file is never changed.
#include "common/errors.hpp"
#include "services/store/job_store.hpp"
#include "services/store/sqlite/error.hpp"
#include "services/update/update_helper.hpp"
#include "support/document_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvik;
using orvik::testing::TempDir;
namespace fs = std::filesystem;

// A connection of the tests' own, in WAL mode like the agent's.
class Writer {
  public:
    explicit Writer(const fs::path& file) {
        sqlite3* raw = nullptr;
        sqlite3_open(file.c_str(), &raw);
        db_.reset(raw);
        run("PRAGMA journal_mode=WAL");
    }
    void run(const std::string& sql) {
        char* error = nullptr;
        // sqlite3_exec runs all statements in the text, separated by semicolons, and stops at the
        // first that fails, so one call can clear several tables.
        if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is copied before sqlite3_free releases SQLite's buffer; the pointer may
            // also be null.
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in " + sql);
        }
    }

  private:
    struct Close {
        // Closing the last connection to a WAL database moves the log into the main file and
        // removes the side files. Tests that expect jobs.db alone depend on the Writer being gone
        // first.
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

// Only id and status matter to the tests; the other columns get fixed fillers. Both values go into
// the SQL as they are, so they must not contain a single quote.
std::string job_row(const std::string& id, const std::string& status) {
    return "INSERT INTO jobs (id, batch_id, filename, printer_name, status, settings_json, "
           "created_at, updated_at) VALUES ('" +
           id + "', 'b', 'f.pdf', 'p', '" + status + "', '{}', 't', 't')";
}

std::string document_row(const std::string& id, const std::string& status) {
    return "INSERT INTO documents (id, filename, extension, status, source_path, created_at, "
           "updated_at) VALUES ('" +
           id + "', 'f', '.pdf', '" + status + "', '/s', 't', 't')";
}

// The row always refers to the document 'doc', which the caller inserts beforehand.
std::string preparation_row(const std::string& id, const std::string& status) {
    return "INSERT INTO preparations (id, document_id, status, settings_json, created_at, "
           "updated_at) VALUES ('" +
           id + "', 'doc', '" + status + "', '{}', 't', 't')";
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class QueueProbe : public ::testing::Test {
  protected:
    // Creates jobs.db with the schema of the real store. The store is a local, so it is destroyed
    // before any test body begins.
    QueueProbe() { JobStore store(db_file()); }
    fs::path db_file() const { return dir_.path() / "jobs.db"; }
    TempDir dir_;
};

TEST_F(QueueProbe, PendingByStatusOfJobsDocumentsAndPreparations) {
    struct Case {
        std::string row;
        bool pending;
    };
    const std::vector<Case> cases{
        {job_row("j", "queued"), true},         {job_row("j", "preparing"), true},
        {job_row("j", "spooling"), true},       {job_row("j", "submitted"), false},
        {job_row("j", "attention"), false},     {job_row("j", "printed"), false},
        {job_row("j", "failed"), false},        {job_row("j", "cancelled"), false},
        {document_row("d", "analyzing"), true}, {document_row("d", "ready"), false},
        {document_row("d", "failed"), false},   {preparation_row("p", "preparing"), true},
        {preparation_row("p", "ready"), false}, {preparation_row("p", "failed"), false},
    };
    // The freshly created tables are empty, which counts as nothing pending.
    EXPECT_FALSE(local_work_pending(dir_.path()));
    for (const Case& entry : cases) {
        {
            // The inner block closes the writer before the probe reads, so each case looks at a
            // database that nobody holds open.
            Writer writer(db_file());
            // Preparations refer to documents, so they are deleted first.
            writer.run("DELETE FROM preparations; DELETE FROM documents; DELETE FROM jobs");
            // A ready document is not pending, so this row serves preparation_row without
            // affecting the expected answer.
            writer.run(document_row("doc", "ready"));
            writer.run(entry.row);
        }
        EXPECT_EQ(local_work_pending(dir_.path()), entry.pending) << entry.row;
    }
}

TEST_F(QueueProbe, OlderSchemaWithOnlyAJobsTable) {
    TempDir other;
    {
        Writer writer(other.path() / "jobs.db");
        writer.run("CREATE TABLE jobs (id TEXT, status TEXT)");
        writer.run("INSERT INTO jobs VALUES ('j', 'printed')");
    }
    // The documents and preparations tables do not exist here; their absence must count as no work
    // and not as an error.
    EXPECT_FALSE(local_work_pending(other.path()));
    Writer(other.path() / "jobs.db").run("INSERT INTO jobs VALUES ('k', 'spooling')");
    EXPECT_TRUE(local_work_pending(other.path()));
}

TEST_F(QueueProbe, RefusesMissingForeignAndRelativeDatabases) {
    TempDir empty;
    EXPECT_THROW(local_work_pending(empty.path()), NotFoundError);
    try {
        // Besides the text, this second call shows that the first did not create an empty jobs.db:
        // a database without a jobs table would raise UpdateError instead.
        local_work_pending(empty.path());
    } catch (const NotFoundError& error) {
        EXPECT_STREQ(error.what(), "Local print queue is unavailable");
    }

    Writer(empty.path() / "jobs.db").run("CREATE TABLE printers (name TEXT)");
    try {
        local_work_pending(empty.path());
        // Without this line, a call that throws nothing would pass unnoticed. The block above
        // needs no such line because EXPECT_THROW has already covered it.
        ADD_FAILURE() << "a database without jobs passed";
    } catch (const UpdateError& error) {
        EXPECT_STREQ(error.what(), "Unrecognized print queue");
    }

    fs::create_directories(dir_.path() / "garbage");
    std::ofstream(dir_.path() / "garbage" / "jobs.db") << std::string(4096, 'x');
    EXPECT_THROW(local_work_pending(dir_.path() / "garbage"), sqlite::SqliteError);

    // The same directory holds a valid database, so the refusal can only be due to the relative
    // form of the path.
    const fs::path relative = fs::relative(dir_.path(), fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    EXPECT_THROW(local_work_pending(relative), std::invalid_argument);
}

TEST_F(QueueProbe, NeverChangesTheFileNorLeavesSideFiles) {
    Writer(db_file()).run(job_row("j", "queued"));
    const std::vector<std::string> before = entries(dir_.path());
    // Makes sure the writer left no side files, otherwise the comparison after the probe would
    // prove nothing.
    ASSERT_EQ(before, std::vector<std::string>{"jobs.db"});
    const std::string bytes = orvik::testing::read_file(db_file());
    EXPECT_TRUE(local_work_pending(dir_.path()));
    // Reading a WAL database through an ordinary connection creates the -wal and -shm files, so
    // the directory is compared as well as the bytes.
    EXPECT_EQ(entries(dir_.path()), before);
    EXPECT_EQ(orvik::testing::read_file(db_file()), bytes);
}

TEST_F(QueueProbe, ReadsWhileAWriterHoldsTheDatabaseInWalMode) {
    Writer writer(db_file());
    writer.run(job_row("committed", "printed"));
    // BEGIN IMMEDIATE takes the write lock at once, so the probe below really runs against a held
    // lock.
    writer.run("BEGIN IMMEDIATE");
    writer.run(job_row("uncommitted", "queued"));
    // The writer's lock does not block the reader, who sees committed rows only.
    EXPECT_FALSE(local_work_pending(dir_.path()));
    writer.run("COMMIT");
    const std::vector<std::string> side = entries(dir_.path());
    EXPECT_EQ(side, (std::vector<std::string>{"jobs.db", "jobs.db-shm", "jobs.db-wal"}));
    // The committed row lives in the log, not yet in the database file.
    EXPECT_TRUE(local_work_pending(dir_.path()));
    // The writer is still connected and needs its log and shared memory file, so the probe must
    // leave both in place when it closes.
    EXPECT_EQ(entries(dir_.path()), side);
}

TEST(QueueProbeUri, PathsThatNeedEscaping) {
    TempDir dir;
    // In a URI, an unescaped '?' or '#' ends the path and '%' begins an escape; the space and the
    // Arabic letters need encoding too. Each must reach SQLite as part of the directory's name.
    const fs::path odd = dir.path() / "a b?c#d%e ملف";
    fs::create_directories(odd);
    {
        Writer writer(odd / "jobs.db");
        writer.run("CREATE TABLE jobs (id TEXT, status TEXT)");
        writer.run("INSERT INTO jobs VALUES ('j', 'queued')");
    }
    EXPECT_TRUE(local_work_pending(odd));
    // Only jobs.db may be there, so the escaped path must not have made a file of its own.
    EXPECT_EQ(entries(odd), std::vector<std::string>{"jobs.db"});
}

} // namespace
