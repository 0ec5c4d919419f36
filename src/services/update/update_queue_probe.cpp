// The update mode's look into the installed agent's jobs.db. It never goes
// through JobStore, whose opening creates and migrates the schema: the file
// may belong to another version and is only read.
//
// A read-only connection to a database in WAL mode creates the -wal and -shm
// side files when they are missing and cannot remove them again. When
// neither existed before the probe (so the log held nothing), a second
// connection, opened for writing but running only a read, lets SQLite's own
// close remove them: as the last connection it checkpoints an empty log,
// which writes nothing to the database, and deletes both; while the agent has
// a connection open, the files are the agent's and its last close removes
// them.
#include "common/errors.hpp"
#include "services/store/sqlite/connection.hpp"
#include "services/update/update_helper.hpp"

#include <array>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvik {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds BUSY_TIMEOUT{2000};

// The tables whose rows carry a status of unfinished work, with that status.
struct StatusTable {
    const char* table;
    const char* status;
};
constexpr std::array<StatusTable, 2> STATUS_TABLES{{
    {"documents", "analyzing"},
    {"preparations", "preparing"},
}};

std::set<std::string> table_names(sqlite::Connection& db) {
    sqlite::Statement statement = db.prepare("SELECT name FROM sqlite_master WHERE type='table'");
    std::set<std::string> names;
    while (statement.step()) {
        const Json row = statement.row();
        if (const auto name = row.find("name"); name != row.end() && name->is_string()) {
            names.emplace(name->get<std::string>());
        }
    }
    return names;
}

bool has_status(sqlite::Connection& db, const StatusTable& entry) {
    return db.prepare(std::string("SELECT 1 FROM ") + entry.table + " WHERE status=? LIMIT 1")
        .bind(1, entry.status)
        .step();
}

bool pending_in(sqlite::Connection& db) {
    const std::set<std::string> tables = table_names(db);
    if (!tables.contains("jobs")) {
        throw UpdateError(QUEUE_UNRECOGNIZED);
    }
    if (db.prepare("SELECT 1 FROM jobs WHERE status IN ('queued','preparing','spooling') LIMIT 1")
            .step()) {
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
    explicit SideFileTidy(const fs::path& database)
        : database_(database), wal_(fs::path(database) += "-wal"),
          shm_(fs::path(database) += "-shm"),
          had_side_files_(file_exists(wal_) || file_exists(shm_)) {}
    ~SideFileTidy() {
        if (had_side_files_ || !(file_exists(wal_) || file_exists(shm_))) {
            return;
        }
        try {
            sqlite::Connection db(database_, BUSY_TIMEOUT, sqlite::WalFiles::remove,
                                  sqlite::Access::existing);
            db.prepare("SELECT 1 FROM sqlite_master LIMIT 1").step();
        } catch (...) {
        }
    }
    SideFileTidy(const SideFileTidy&) = delete;
    SideFileTidy& operator=(const SideFileTidy&) = delete;

  private:
    fs::path database_;
    fs::path wal_;
    fs::path shm_;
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
    const SideFileTidy tidy(database);
    sqlite::Connection db(database, BUSY_TIMEOUT, sqlite::WalFiles::remove,
                          sqlite::Access::read_only);
    return pending_in(db);
}

} // namespace orvik
