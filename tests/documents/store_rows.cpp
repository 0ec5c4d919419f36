/*
 * Puts rows and files into the state a test wants to start from. Document and preparation rows go
 * through the caller's JobStore, created first and then updated to ready, while a job row is
 * written with plain SQL over a short-lived SQLite connection opened on the database path. The
 * rows only record paths: a test that needs the named file to exist has to make it separately.
 */
#include "documents/store_rows.hpp"

#include "agent/settings/print_settings.hpp"
#include "services/store/job_store.hpp"

#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace orvik::testing {

namespace fs = std::filesystem;

void insert_job(const fs::path& db_path, const std::string& preparation_id,
                const std::string& status) {
    sqlite3* raw = nullptr;
    if (sqlite3_open(db_path.c_str(), &raw) != SQLITE_OK) {
        // sqlite3_open usually hands back a handle even when it fails, so it has to be closed
        // here; closing null does nothing.
        sqlite3_close(raw);
        throw std::runtime_error("cannot open the store");
    }
    // Declared before the statement so that it is destroyed after it: sqlite3_close refuses to
    // close a connection that still has an unfinalized statement.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // Waits up to 30 seconds for a lock held by another connection instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db.get(), 30000);
    sqlite3_stmt* raw_statement = nullptr;
    // The id is 32 lower-case hex digits made from 16 random bytes, so repeated calls do not
    // collide. Only the status and the preparation id vary; the rest is fixed filler.
    const char* sql =
        "INSERT INTO jobs (id, batch_id, filename, printer_name, status, settings_json, "
        "preparation_id, created_at, updated_at) VALUES (lower(hex(randomblob(16))), 'batch', "
        "'a.pdf', 'Printer', ?, '{}', ?, '2024-01-01T00:00:00+00:00', "
        "'2024-01-01T00:00:00+00:00')";
    if (sqlite3_prepare_v2(db.get(), sql, -1, &raw_statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw_statement,
                                                                               &sqlite3_finalize);
    sqlite3_bind_text(statement.get(), 1, status.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 2, preparation_id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
}

void make_sparse_file(const fs::path& path, std::int64_t size) {
    fs::create_directories(path.parent_path());
    // Creates the file, or empties an existing one, so that the resize extends from zero and no
    // old bytes remain at the front.
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

void insert_ready_document(JobStore& store, const std::string& id, const fs::path& pdf_path) {
    store.create_document(id, id + ".pdf", ".pdf", pdf_path.string(), 1);
    store.update_document(id, Json{{"status", "ready"},
                                   {"pdf_path", pdf_path.string()},
                                   {"page_count", 1},
                                   {"error", nullptr}});
}

void insert_ready_preparation(JobStore& store, const std::string& id,
                              const std::string& document_id, const fs::path& prepared_path,
                              const Json& settings) {
    store.create_preparation(id, document_id, normalize_settings(settings));
    store.update_preparation(id, Json{{"status", "ready"},
                                      {"prepared_path", prepared_path.string()},
                                      {"output_sides", 1},
                                      {"physical_sheets", 1}});
}

} // namespace orvik::testing
