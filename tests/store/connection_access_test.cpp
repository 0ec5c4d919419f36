/*
 * Checks the access modes of the SQLite connection on folders whose names have special meaning in
 * a file URI. Each test starts from a jobs.db with one row, written through a default connection,
 * and reopens it as read-only or as existing. Finding that row proves that the path reached the
 * same file.
 */
#include "services/store/sqlite/connection.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace orvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folder names that a file URI must escape to mean the same path.
class ConnectionAccess : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        folder_ = dir_.path() / GetParam();
        fs::create_directories(folder_);
        // Local to SetUp, so this connection is closed before a test opens its own.
        sqlite::Connection writer(folder_ / "jobs.db", 1s, sqlite::WalFiles::remove);
        writer.execute("CREATE TABLE jobs(id TEXT); INSERT INTO jobs VALUES('a')");
    }

    testing::TempDir dir_;
    fs::path folder_;
};

TEST_P(ConnectionAccess, ReadOnlyReadsTheSameFileAndRefusesEveryWrite) {
    sqlite::Connection reader(folder_ / "jobs.db", 1s, sqlite::WalFiles::remove,
                              sqlite::Access::read_only);
    EXPECT_TRUE(reader.prepare("SELECT 1 FROM jobs WHERE id='a'").step());
    EXPECT_ANY_THROW(reader.execute("INSERT INTO jobs VALUES('b')"));
    EXPECT_ANY_THROW(reader.execute("CREATE TABLE other(x)"));
}

TEST_P(ConnectionAccess, ExistingNeverCreatesAMissingFile) {
    EXPECT_ANY_THROW(sqlite::Connection(folder_ / "missing.db", 1s, sqlite::WalFiles::remove,
                                        sqlite::Access::existing));
    EXPECT_ANY_THROW(sqlite::Connection(folder_ / "missing.db", 1s, sqlite::WalFiles::remove,
                                        sqlite::Access::read_only));
    // Covers both failed opens above: neither may leave an empty database behind.
    EXPECT_FALSE(fs::exists(folder_ / "missing.db"));
    sqlite::Connection writer(folder_ / "jobs.db", 1s, sqlite::WalFiles::remove,
                              sqlite::Access::existing);
    writer.execute("INSERT INTO jobs VALUES('b')");
}

// Unescaped, "?" would start the query part and pass mode=rw as an option, "#" would cut the path
// off, and "%41" would be decoded to "A", pointing at a folder named perAcent.
INSTANTIATE_TEST_SUITE_P(Paths, ConnectionAccess,
                         ::testing::Values("plain", "with space", "what?mode=rw", "hash#part",
                                           "per%41cent", "بيانات المستخدم"));

} // namespace
} // namespace orvik
