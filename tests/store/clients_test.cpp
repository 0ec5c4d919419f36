/*
 * Tests how the store pairs web origins with tokens and later authorizes requests. add_client
 * stores a digest of the token beside the origin, authorize needs both to match exactly and
 * refreshes the time of last use, and is_origin_paired looks at the origin alone. Most tests act
 * through the store and then read or alter the clients table over a separate raw connection. The
 * last tests cover the digest and the timestamp text, whose format matters because times are
 * compared as strings.
 */
#include "store/store_fixture.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace orvik::testing_store {
namespace {

using ClientsTest = StoreTest;

// The capital letter matters: other tests use the lower-case spelling to show that origins are not
// folded to one case.
const std::string ORIGIN = "https://App.example:8443";
const std::string TOKEN = "token-one";

TEST_F(ClientsTest, APairedTokenAuthorizesItsOriginAndRecordsTheUse) {
    store_.add_client(ORIGIN, TOKEN);
    const Json before = raw().rows("SELECT * FROM clients");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].at("token_hash"), token_digest(TOKEN));
    EXPECT_EQ(before[0].at("origin"), ORIGIN);
    EXPECT_EQ(before[0].at("created_at"), before[0].at("last_used_at"));

    // A use in an earlier minute is replaced by this one.
    raw().execute("UPDATE clients SET last_used_at = '2020-01-01T10:00:59.999999+00:00'");
    // Taken before the call, so the recorded time must lie between this value and a second reading
    // afterwards. The timestamps order as text, which makes string comparison valid.
    const std::string earliest = utc_now();
    EXPECT_TRUE(store_.authorize(ORIGIN, TOKEN));
    const Json after = raw().rows("SELECT * FROM clients");
    EXPECT_EQ(after[0].at("created_at"), before[0].at("created_at"));
    EXPECT_GE(after[0].at("last_used_at").get<std::string>(), earliest);
    EXPECT_LE(after[0].at("last_used_at").get<std::string>(), utc_now());
}

// Authorizing writes to the store at most once a minute per token: the time
// of last use is right to the minute, and requests do not wait for writes.
TEST_F(ClientsTest, UsesWithinTheMinuteOfTheLastRecordedUseWriteNothing) {
    store_.add_client(ORIGIN, TOKEN);
    store_.add_client(ORIGIN, "other-token");
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first 16 characters reach to the minute, as in 2024-02-29T13:05. Adding ":00+00:00"
        // gives a time within the current minute that a new write would be expected to replace.
        const std::string minute = utc_now().substr(0, 16);
        const std::string recorded = minute + ":00+00:00";
        // There is no WHERE clause, so both clients get this time, and the count of 2 below
        // requires that neither row was touched.
        raw().execute("UPDATE clients SET last_used_at = '" + recorded + "'");
        for (int use = 0; use < 20; ++use) {
            ASSERT_TRUE(store_.authorize(ORIGIN, TOKEN));
        }
        if (utc_now().substr(0, 16) != minute) {
            continue; // the minute ended meanwhile: a write was allowed
        }
        EXPECT_EQ(
            raw().value("SELECT COUNT(*) FROM clients WHERE last_used_at = '" + recorded + "'"), 2);
        return;
    }
    // Reached only if all three attempts crossed a minute boundary, in which case nothing was
    // proved and the test must not pass silently.
    ADD_FAILURE() << "no attempt stayed within one minute";
}

TEST_F(ClientsTest, TheTokenItselfIsNeverStored) {
    store_.add_client(ORIGIN, TOKEN);
    const std::string dump = raw().rows("SELECT * FROM clients").dump();
    EXPECT_EQ(dump.find(TOKEN), std::string::npos);
}

// Near misses of a valid pair: other case, a trailing slash, another or no port, a leading space,
// and empty values. Comparing the whole table afterwards also shows that a refused attempt leaves
// last_used_at alone.
TEST_F(ClientsTest, AnyOtherOriginOrTokenIsRefusedAndWritesNothing) {
    store_.add_client(ORIGIN, TOKEN);
    const Json before = raw().rows("SELECT * FROM clients");
    for (const auto& [origin, token] : std::initializer_list<std::pair<std::string, std::string>>{
             {"https://app.example:8443", TOKEN},
             {"https://App.example:8443/", TOKEN},
             {"https://App.example:443", TOKEN},
             {"https://App.example", TOKEN},
             {" https://App.example:8443", TOKEN},
             {ORIGIN, "token-two"},
             {ORIGIN, "TOKEN-ONE"},
             {ORIGIN, ""},
             {"", TOKEN}}) {
        EXPECT_FALSE(store_.authorize(origin, token)) << origin << " " << token;
    }
    EXPECT_EQ(raw().rows("SELECT * FROM clients"), before);
}

TEST_F(ClientsTest, PairingAnOriginTwiceKeepsBothTokensValid) {
    store_.add_client(ORIGIN, "first");
    store_.add_client(ORIGIN, "second");
    // Rows belong to tokens and not to origins, so a second pairing adds a row and leaves the
    // first token working.
    EXPECT_EQ(raw().rows("SELECT origin FROM clients WHERE origin = '" + ORIGIN + "'").size(), 2u);
    EXPECT_TRUE(store_.authorize(ORIGIN, "first"));
    EXPECT_TRUE(store_.authorize(ORIGIN, "second"));
    EXPECT_TRUE(store_.is_origin_paired(ORIGIN));
}

TEST_F(ClientsTest, PairingIsCheckedForExactlyTheStoredOrigin) {
    EXPECT_FALSE(store_.is_origin_paired(ORIGIN));
    store_.add_client(ORIGIN, TOKEN);
    EXPECT_TRUE(store_.is_origin_paired(ORIGIN));
    EXPECT_FALSE(store_.is_origin_paired("https://app.example:8443"));
    EXPECT_FALSE(store_.is_origin_paired(ORIGIN + "/"));
    EXPECT_FALSE(store_.is_origin_paired(""));
}

TEST_F(ClientsTest, TheEmptyOriginIsNeverPaired) {
    // Storing an empty origin raises no error here; the refusal comes from both lookups, which
    // must hold even when a matching row exists.
    store_.add_client("", TOKEN);
    EXPECT_FALSE(store_.is_origin_paired(""));
    EXPECT_FALSE(store_.authorize("", TOKEN));
}

TEST_F(ClientsTest, ReusingATokenReplacesItsRow) {
    store_.add_client("https://old.example", TOKEN);
    const Json old_row = raw().rows("SELECT * FROM clients")[0];
    // Timestamps have microsecond resolution, so the pause guarantees that the replacement row
    // gets a strictly later created_at than the old one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    store_.add_client("https://new.example", TOKEN);

    const Json rows = raw().rows("SELECT * FROM clients");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("origin"), "https://new.example");
    EXPECT_GT(rows[0].at("created_at").get<std::string>(), old_row.at("created_at"));
    EXPECT_FALSE(store_.authorize("https://old.example", TOKEN));
    EXPECT_TRUE(store_.authorize("https://new.example", TOKEN));
}

TEST_F(ClientsTest, OriginsAreStoredAndComparedAsText) {
    // If this text were pasted into a query, its quote would end the literal and the OR would
    // match any row.
    const std::string tricky = "https://x.example' OR '1'='1";
    store_.add_client(tricky, TOKEN);
    EXPECT_TRUE(store_.is_origin_paired(tricky));
    EXPECT_FALSE(store_.is_origin_paired("https://x.example"));
    EXPECT_TRUE(store_.authorize(tricky, TOKEN));
}

TEST(TokenDigest, IsLowerCaseHexSha256) {
    // The digest of empty input is fixed by SHA-256 itself, so the empty token needs no special
    // case; both expected values are 64 lower-case hex digits.
    EXPECT_EQ(token_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(token_digest("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UtcTimestamp, HasMicrosecondsAndTheUtcOffset) {
    const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00)");
    EXPECT_TRUE(std::regex_match(utc_now(), shape)) << utc_now();

    using namespace std::chrono;
    const sys_days day = year{2024} / February / 29;
    EXPECT_EQ(utc_timestamp(day + hours(13) + minutes(5) + seconds(9) + microseconds(42)),
              "2024-02-29T13:05:09.000042+00:00");
    EXPECT_EQ(utc_timestamp(day + hours(23) + minutes(59) + seconds(59) + microseconds(999999)),
              "2024-02-29T23:59:59.999999+00:00");
    // 999 nanoseconds are less than one microsecond and are cut off, which leaves an exact second
    // and therefore no fraction.
    EXPECT_EQ(utc_timestamp(day + hours(13) + nanoseconds(999)), "2024-02-29T13:00:00+00:00");
}

TEST(UtcTimestamp, AnExactSecondHasNoFraction) {
    using namespace std::chrono;
    const sys_days day = year{1999} / December / 31;
    EXPECT_EQ(utc_timestamp(day + hours(23) + minutes(59) + seconds(59)),
              "1999-12-31T23:59:59+00:00");
    // Mixing times with and without a fraction keeps text order equal to time order, because '+'
    // sorts before '.': 00:00:01+00:00 comes before 00:00:01.000001+00:00.
    EXPECT_LT(utc_timestamp(day + seconds(1)), utc_timestamp(day + seconds(1) + microseconds(1)));
}

} // namespace
} // namespace orvik::testing_store
