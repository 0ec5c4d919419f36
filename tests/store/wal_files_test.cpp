#include "services/store/sqlite/connection.hpp"
#include "store/store_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace orvik::testing_store {
namespace {

namespace fs = std::filesystem;

fs::path companion(const fs::path& db, const char* suffix) {
    return fs::path(db.string() + suffix);
}

// The inode of a file, or nothing when it does not exist: a file deleted and
// made again gets a new one.
std::optional<ino_t> inode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_ino;
}

using WalFilesTest = StoreTest;

TEST_F(WalFilesTest, StoreOperationsKeepTheSameWalAndShmFiles) {
    store_.add_client("https://a.example", "token-a");
    const auto wal = inode_of(companion(db_path_, "-wal"));
    const auto shm = inode_of(companion(db_path_, "-shm"));
    ASSERT_TRUE(wal.has_value());
    ASSERT_TRUE(shm.has_value());

    store_.add_client("https://b.example", "token-b");
    EXPECT_TRUE(store_.is_origin_paired("https://a.example"));
    EXPECT_EQ(inode_of(companion(db_path_, "-wal")), wal);
    EXPECT_EQ(inode_of(companion(db_path_, "-shm")), shm);

    // Every committed row is in the database file itself once the last
    // connection has closed: a copy without the -wal file still has them.
    const fs::path copy = folder_.path() / "copy.db";
    fs::copy_file(db_path_, copy);
    EXPECT_EQ(RawDatabase(copy).value("SELECT COUNT(*) FROM clients"), 2);
}

struct WalFilesCase {
    sqlite::WalFiles mode;
    bool left_behind;
};

class WalFilesModeTest : public ::testing::TestWithParam<WalFilesCase> {};

TEST_P(WalFilesModeTest, TheLastCloseLeavesTheFilesOnlyWhenAskedToKeepThem) {
    orvik::testing::TempDir folder;
    const fs::path db = folder.path() / "modes.db";
    {
        sqlite::Connection connection(db, std::chrono::seconds(5), GetParam().mode);
        connection.execute("PRAGMA journal_mode=WAL");
        connection.execute("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7)");
        EXPECT_TRUE(fs::exists(companion(db, "-wal")));
    }
    EXPECT_EQ(fs::exists(companion(db, "-wal")), GetParam().left_behind);
    EXPECT_EQ(fs::exists(companion(db, "-shm")), GetParam().left_behind);
    EXPECT_EQ(RawDatabase(db).value("SELECT v FROM t"), 7);
}

INSTANTIATE_TEST_SUITE_P(Modes, WalFilesModeTest,
                         ::testing::Values(WalFilesCase{sqlite::WalFiles::keep, true},
                                           WalFilesCase{sqlite::WalFiles::remove, false}));

} // namespace
} // namespace orvik::testing_store
