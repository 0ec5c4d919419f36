// The update mode's look into the installed agent's jobs.db. It never goes
// through JobStore, whose opening creates and migrates the schema: the file
// may belong to another version and is only read.
//
// A read-only connection to a database in WAL mode creates the -wal and -shm
// side files when they are missing and cannot remove them again. When
// neither existed before the probe (so the log held nothing), a second
// connection that only reads lets SQLite's own close remove them: as the
// last connection it checkpoints an empty log, which writes nothing to the
// database, and deletes both; while the agent has a connection open, the
// files are the agent's and its last close removes them.
#include "common/errors.hpp"
#include "services/store/sqlite/error.hpp"
#include "services/update/update_helper.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvik {

namespace {

namespace fs = std::filesystem;

constexpr int BUSY_TIMEOUT_MS = 2000;

// The tables whose rows carry a status of unfinished work, with that status.
struct StatusTable {
    const char* table;
    const char* status;
};
constexpr std::array<StatusTable, 2> STATUS_TABLES{{
    {"documents", "analyzing"},
    {"preparations", "preparing"},
}};

struct CloseDatabase {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// "file:" and the absolute path, every byte outside the unreserved set and
// "/" percent-encoded.
std::string file_uri(const fs::path& absolute) {
    const std::u8string generic = absolute.generic_u8string();
    std::string path(generic.begin(), generic.end());
    if (!path.starts_with('/')) {
        path.insert(path.begin(), '/');
    }
    std::string uri = "file://";
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/' || byte == ':';
        if (plain) {
            uri += character;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri;
}

Database open(const std::string& uri, int flags) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(uri.c_str(), &raw, flags | SQLITE_OPEN_URI, nullptr);
    Database db(raw);
    sqlite::check(code, db.get(), "open jobs.db");
    sqlite::check(sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS), db.get(), "busy timeout");
    sqlite::check(sqlite3_exec(db.get(), "PRAGMA query_only=ON", nullptr, nullptr, nullptr),
                  db.get(), "PRAGMA query_only");
    return db;
}

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    Statement statement(raw);
    sqlite::check(code, db, "prepare");
    return statement;
}

// True when the statement yields a row.
bool yields_row(sqlite3* db, sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    sqlite::check(code, db, "query");
    return code == SQLITE_ROW;
}

std::set<std::string> table_names(sqlite3* db) {
    const Statement statement = prepare(db, "SELECT name FROM sqlite_master WHERE type='table'");
    std::set<std::string> names;
    for (;;) {
        const int code = sqlite3_step(statement.get());
        sqlite::check(code, db, "read tables");
        if (code != SQLITE_ROW) {
            return names;
        }
        if (const unsigned char* name = sqlite3_column_text(statement.get(), 0)) {
            names.emplace(reinterpret_cast<const char*>(name));
        }
    }
}

bool has_status(sqlite3* db, const StatusTable& entry) {
    const Statement statement =
        prepare(db, std::string("SELECT 1 FROM ") + entry.table + " WHERE status=? LIMIT 1");
    sqlite::check(sqlite3_bind_text(statement.get(), 1, entry.status, -1, SQLITE_STATIC), db,
                  "bind status");
    return yields_row(db, statement.get());
}

bool pending_in(sqlite3* db) {
    const std::set<std::string> tables = table_names(db);
    if (!tables.contains("jobs")) {
        throw UpdateError(QUEUE_UNRECOGNIZED);
    }
    const Statement jobs =
        prepare(db, "SELECT 1 FROM jobs WHERE status IN ('queued','preparing','spooling') LIMIT 1");
    if (yields_row(db, jobs.get())) {
        return true;
    }
    for (const StatusTable& entry : STATUS_TABLES) {
        if (tables.contains(entry.table) && has_status(db, entry)) {
            return true;
        }
    }
    return false;
}

bool file_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Lets SQLite remove the side files that a read-only connection left when
// neither existed before; failures leave them in place.
class SideFileTidy {
  public:
    SideFileTidy(const fs::path& database, std::string uri)
        : wal_(fs::path(database) += "-wal"), shm_(fs::path(database) += "-shm"),
          uri_(std::move(uri)), had_side_files_(file_exists(wal_) || file_exists(shm_)) {}
    ~SideFileTidy() {
        if (had_side_files_ || !(file_exists(wal_) || file_exists(shm_))) {
            return;
        }
        try {
            const Database db = open(uri_, SQLITE_OPEN_READWRITE);
            const Statement statement = prepare(db.get(), "SELECT 1 FROM sqlite_master LIMIT 1");
            yields_row(db.get(), statement.get());
        } catch (...) {
        }
    }
    SideFileTidy(const SideFileTidy&) = delete;
    SideFileTidy& operator=(const SideFileTidy&) = delete;

  private:
    fs::path wal_;
    fs::path shm_;
    std::string uri_;
    bool had_side_files_;
};

} // namespace

bool local_work_pending(const fs::path& data_dir) {
    const fs::path database = data_dir / "jobs.db";
    if (!file_exists(database)) {
        throw NotFoundError(QUEUE_UNAVAILABLE);
    }
    if (database.is_relative()) {
        throw std::invalid_argument("relative path can't be expressed as a file URI: " +
                                    database.string());
    }
    const std::string uri = file_uri(database);
    const SideFileTidy tidy(database, uri);
    const Database db = open(uri + "?mode=ro", SQLITE_OPEN_READONLY);
    return pending_in(db.get());
}

} // namespace orvik
