// A JobStore on a real database file in a fresh temporary folder, plus raw
// SQLite access for arranging and inspecting rows the store does not expose.
#pragma once

#include "common/json.hpp"
#include "services/store/job_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

namespace orvik::testing_store {

using TemporaryFolder = orvik::testing::TempDir;

// A plain connection to a database file, for tests only.
class RawDatabase {
  public:
    explicit RawDatabase(const std::filesystem::path& path);
    // Runs SQL whose values are all literals; fails the test on error.
    void execute(const std::string& sql);
    // Every row of a query, as JSON objects keyed by column name.
    Json rows(const std::string& sql);
    // The single value of a one-row, one-column query (null when no row).
    Json value(const std::string& sql);

  private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() : db_path_(folder_.path() / "data" / "jobs.db"), store_(db_path_) {}

    RawDatabase raw() { return RawDatabase(db_path_); }
    // Inserts a job row that prints `preparation_id`, with the given status.
    void insert_job(const std::string& job_id, const std::string& preparation_id,
                    const std::string& status);

    TemporaryFolder folder_;
    std::filesystem::path db_path_;
    JobStore store_;
};

} // namespace orvik::testing_store
