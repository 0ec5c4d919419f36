// Statements kept prepared on a connection: each use starts from the first
// row with no parameters left from the one before, a use left half-way does
// not leak into the next, and the connection counts as idle once every use
// has ended.
#include "services/store/sqlite/connection.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace orvik::testing_store {
namespace {

using namespace std::chrono_literals;

TEST(KeptStatements, EachUseStartsAfreshAndTheConnectionIsIdleAfterwards) {
    orvik::testing::TempDir dir;
    sqlite::Connection connection(dir.path() / "kept.db", 1000ms);
    connection.execute("CREATE TABLE t (k INTEGER, v TEXT);"
                       "INSERT INTO t VALUES (1, 'a'), (1, 'b'), (2, 'c')");
    constexpr const char* query = "SELECT v FROM t WHERE k = ? ORDER BY v";
    {
        auto first = connection.prepare_cached(query);
        ASSERT_TRUE(first.bind(1, 1).step());
        EXPECT_EQ(first.row()["v"], "a");
        EXPECT_FALSE(connection.is_idle()) << "a statement is between rows";
    } // left after its first row
    EXPECT_TRUE(connection.is_idle());

    EXPECT_EQ(connection.prepare_cached(query).bind(1, 1).all_rows(),
              Json::parse(R"([{"v": "a"}, {"v": "b"}])"));
    EXPECT_EQ(connection.prepare_cached(query).bind(1, 2).all_rows(),
              Json::parse(R"([{"v": "c"}])"));
    // Unbound parameters are null again, not the last use's value.
    EXPECT_EQ(connection.prepare_cached(query).all_rows(), Json::array());

    connection.prepare_cached("INSERT INTO t VALUES (?, ?)").bind(1, 2).bind(2, "d").run();
    EXPECT_EQ(connection.prepare_cached(query).bind(1, 2).all_rows(),
              Json::parse(R"([{"v": "c"}, {"v": "d"}])"));
    EXPECT_TRUE(connection.is_idle());

    auto ordinary = connection.prepare("SELECT 1");
    EXPECT_FALSE(connection.is_idle()) << "a statement that is not kept is in use while it lives";
}

} // namespace
} // namespace orvik::testing_store
