/*
 * Implements the raw SQLite side of the store tests. Queries come back as JSON, so a test can
 * compare whole results with literals, and SQL that fails to run or compile is recorded as a test
 * failure without throwing. Job rows are inserted through the same route.
 */
#include "store/store_fixture.hpp"

#include "common/random.hpp"

#include <system_error>

namespace orvik::testing_store {

RawDatabase::RawDatabase(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.string().c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes ownership before the result is checked, because SQLite can hand back a handle even
    // when opening fails, and that handle still has to be closed.
    db_.reset(raw);
    if (code != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errstr(code);
    }
    // Waits up to 30 seconds for a lock held by another connection, such as the store's, before
    // reporting busy.
    sqlite3_busy_timeout(raw, 30000);
}

void RawDatabase::execute(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
    }
    // SQLite allocates the message, so it is freed here. Without an error the pointer is null and
    // this does nothing.
    sqlite3_free(error);
}

Json RawDatabase::rows(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    // Compiles only the first statement in the text; execute() is the one that runs several.
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_.get());
        return Json::array();
    }
    // Finalizes the statement on every way out, including an exception while the JSON is built.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    Json result = Json::array();
    while (sqlite3_step(raw) == SQLITE_ROW) {
        Json row = Json::object();
        for (int column = 0; column < sqlite3_column_count(raw); ++column) {
            const std::string name = sqlite3_column_name(raw, column);
            switch (sqlite3_column_type(raw, column)) {
            case SQLITE_NULL:
                // Columns are keyed by name, so two with the same name in one query end up as a
                // single member.
                row[name] = nullptr;
                break;
            case SQLITE_INTEGER:
                row[name] = static_cast<std::int64_t>(sqlite3_column_int64(raw, column));
                break;
            case SQLITE_FLOAT:
                row[name] = sqlite3_column_double(raw, column);
                break;
            default:
                row[name] =
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, column)));
            }
        }
        result.push_back(std::move(row));
    }
    return result;
}

Json RawDatabase::value(const std::string& sql) {
    const Json found = rows(sql);
    if (found.empty()) {
        return nullptr;
    }
    return found.front().begin().value();
}

// Uses a connection that lasts for this one statement. The arguments are pasted between quotes, so
// they must not contain an apostrophe, and an empty preparation_id is stored as empty text, not as
// null.
void StoreTest::insert_job(const std::string& job_id, const std::string& preparation_id,
                           const std::string& status) {
    raw().execute("INSERT INTO jobs (id, batch_id, filename, printer_name, status, settings_json, "
                  "preparation_id, created_at, updated_at) VALUES ('" +
                  job_id + "', 'batch', 'a.pdf', 'Printer', '" + status + "', '{}', '" +
                  preparation_id + "', '" + utc_now() + "', '" + utc_now() + "')");
}

} // namespace orvik::testing_store
