// Origin reading, the pairing gate's limits, pairing and authorization over
// real HTTP.
#include "agent/http/http_error.hpp"
#include "agent/pairing.hpp"
#include "common/logging.hpp"
#include "core/temporary_files.hpp"
#include "services/store/job_store.hpp"
#include "support/log_capture.hpp"
#include "support/served_app.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

// These tests check how the agent reads the Origin header, when it lets an origin pair, and how a
// paired token then opens a protected route. The first part calls origin() on requests built in
// memory; most others send HTTP to a ServedApp. Limit tests swap in a PairingGate driven by a
// hand-moved clock, so cooldown and hourly counts need no waiting. The expected refusal texts are
// shared constants compared in full, so a change of wording in the agent fails here.
// ORVIK_PRINT_AUTO_APPROVE belongs to the whole process, so a test that sets it must clear it
// again for the tests that follow.
const std::string BAD_ORIGIN = "تعذر تحديد موقع النظام الطالب للاتصال";
const std::string NEEDS_PAIRING = "يلزم ربط هذا المتصفح ببرنامج الطباعة";
const std::string PAIRING_INVALID = "انتهى ربط برنامج الطباعة أو أصبح غير صالح";
const std::string NOT_APPROVED = "لم تتم الموافقة على ربط هذا الموقع";
const std::string NOT_ALLOWLISTED =
    "هذا الموقع غير مصرح له بربط برنامج الطباعة؛ أضفه إلى ORVIK_PRINT_ALLOWED_ORIGINS";
const std::string COOLDOWN = "انتظر 30 ثانية قبل إعادة محاولة الربط";
const std::string HOURLY = "تجاوز هذا الموقع عدد محاولات الربط المسموح بها في الساعة؛ حاول لاحقاً";

std::string origin_of_length(std::size_t length) {
    return "http://" + std::string(length - 7, 'a');
}

// Builds the request without a socket, so it can carry values a client would refuse to send, such
// as line breaks. nullopt leaves the header out, while an empty string sends a header with no
// value; the cases below need both.
http::Request request_with_origin(std::optional<std::string> value) {
    http::HeaderList headers;
    if (value) {
        headers.emplace_back("Origin", *value);
    }
    return http::Request("GET", "/api/status", headers, {});
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct OriginCase {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> expected; // nullopt: refused with 400
};

class OriginHeader : public ::testing::TestWithParam<OriginCase> {};

// An accepted value must match after trimming. For a refusal, reaching ADD_FAILURE means that
// origin() returned normally.
TEST_P(OriginHeader, IsReadOrRefused) {
    const auto& param = GetParam();
    auto request = request_with_origin(param.header);
    if (param.expected) {
        EXPECT_EQ(origin(request), *param.expected);
    } else {
        try {
            origin(request);
            ADD_FAILURE() << "accepted";
        } catch (const http::HttpError& refusal) {
            EXPECT_EQ(refusal.status(), 400);
            EXPECT_EQ(refusal.detail(), BAD_ORIGIN);
        }
    }
}

// The limit lies between 500 and 501 characters. White space and line breaks are trimmed at the
// ends but refused inside the value. Trailing slashes go and letter case stays. Blank input is
// refused, yet "///" passes as an empty origin, because the slashes are removed without a refusal
// for what remains; later steps must therefore cope with an empty origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, OriginHeader,
    ::testing::Values(
        OriginCase{"absent", std::nullopt, std::nullopt}, OriginCase{"empty", "", std::nullopt},
        OriginCase{"only_spaces", " \t ", std::nullopt},
        OriginCase{"exactly_500", origin_of_length(500), origin_of_length(500)},
        OriginCase{"length_501", origin_of_length(501), std::nullopt},
        OriginCase{"line_breaks_at_ends_trimmed", "\r\n http://a.example \n", "http://a.example"},
        OriginCase{"line_feed_inside", "http://a\n.example", std::nullopt},
        OriginCase{"carriage_return_inside", "http://a\r.example", std::nullopt},
        OriginCase{"trailing_slashes_removed", "http://A.example//", "http://A.example"},
        OriginCase{"only_slashes_is_empty_origin", "///", ""}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Repeats the limits through a real server, where the HTTP library parses the header before
// origin() sees it.
TEST(OriginOverHttp, LengthLimitAndLineBreak) {
    ServedApp served;
    EXPECT_EQ(served.get("/api/status", origin_of_length(500))->status, 200);
    auto too_long = served.get("/api/status", origin_of_length(501));
    EXPECT_EQ(too_long->status, 400);
    EXPECT_EQ(detail_of(too_long), BAD_ORIGIN);
    EXPECT_EQ(served.get("/api/status", std::nullopt)->status, 400);

    // httplib's client refuses to send a line break in a header; send it raw.
    auto reply = served.send_raw("GET /api/status HTTP/1.1\r\nHost: " + served.host() +
                                 "\r\n"
                                 "Origin: http://a\r.example\r\nConnection: close\r\n\r\n");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
}

// A monotonic clock the test moves by hand.
struct ManualClock {
    // The value is shared, not copied: each function from clock() holds the same pointer, so set()
    // also moves the clock inside a gate built earlier.
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    MonotonicClock clock() const {
        return [now = now] { return *now; };
    }
    // Seconds count from the fixed start at 1000 and do not add up: set(100) followed by set(70)
    // moves the clock back from 1100 to 1070.
    void set(double seconds) { *now = 1000.0 + seconds; }
};

// Puts a gate with known limits in front of a running server: one allowed origin, a cooldown of 30
// seconds and 3 attempts an hour. The test plays the user through answer_.
class PairingLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        // Approval must come from answer_ here, so a value inherited from the environment is
        // cleared before the gate is built.
        unsetenv("ORVIK_PRINT_AUTO_APPROVE");
        gate_ = std::make_shared<PairingGate>(
            config::OriginSet{LOCAL_ORIGIN},
            [this](const std::string&) {
                ++asked_;
                return answer_;
            },
            30, 3, clock_.clock());
        // The callback keeps its own share of the gate. Members are destroyed in reverse order, so
        // gate_ goes before served_, and the gate must last as long as the server can call it.
        served_.state().approve_origin = [gate = gate_](const std::string& o) {
            return (*gate)(o);
        };
    }

    // Moves the clock first, then pairs, so the attempt is judged at that moment. It returns the
    // HTTP status, or 0 without a reply, and keeps the detail text because two different limits
    // share status 429.
    int pair_at(double seconds) {
        clock_.set(seconds);
        auto reply = served_.post("/api/pair", LOCAL_ORIGIN);
        last_detail_ = detail_of(reply);
        return reply ? reply->status : 0;
    }

    ServedApp served_;
    ManualClock clock_;
    std::shared_ptr<PairingGate> gate_;
    // Read at the moment the gate asks, so a test can change it between attempts.
    bool answer_ = true;
    // Counts how often the user was asked, which tells a refusal by the limits or the allowlist
    // from a refusal by the user.
    int asked_ = 0;
    std::string last_detail_;
};

// Attempts at 0, 31 and 62 are recorded and use up the hour. At 100 the last one is 38 seconds
// old, so only the hourly limit applies; at 70 it is 8 seconds old and both limits apply.
TEST_F(PairingLimits, CooldownComesBeforeTheHourlyLimit) {
    EXPECT_EQ(pair_at(0), 200);
    EXPECT_EQ(pair_at(10), 429);
    EXPECT_EQ(last_detail_, COOLDOWN);
    // This passes only because the refusal at 10 left no record: 31 - 10 is 21 seconds, which
    // would still be inside the cooldown.
    EXPECT_EQ(pair_at(31), 200);
    EXPECT_EQ(pair_at(62), 200);
    // A fourth attempt within the hour, well after the cooldown.
    EXPECT_EQ(pair_at(100), 429);
    EXPECT_EQ(last_detail_, HOURLY);
    // Within the cooldown and over the limit: the cooldown message wins.
    EXPECT_EQ(pair_at(70), 429);
    EXPECT_EQ(last_detail_, COOLDOWN);
    // The attempt at 0 is 3600 seconds old now and no longer counts.
    EXPECT_EQ(pair_at(3600), 200);
    // The user was asked at 0, 31, 62 and 3600; the three rate-limited attempts never reached the
    // question.
    EXPECT_EQ(asked_, 4);
}

TEST_F(PairingLimits, RefusedAttemptsCountAndRateLimitedOnesDoNot) {
    answer_ = false;
    EXPECT_EQ(pair_at(0), 403);
    EXPECT_EQ(last_detail_, NOT_APPROVED);
    // Status 429 instead of another 403 shows that the attempt the user refused at 0 was recorded.
    // The cooldown ends at exactly 30 seconds, so 29 is the last whole second inside it.
    EXPECT_EQ(pair_at(29), 429);
    answer_ = true;
    // The 429 at 29 was not recorded, so 30 seconds after the first is fine.
    EXPECT_EQ(pair_at(30), 200);
}

// origin() removes the slash but keeps the capitals, so the gate itself must ignore case. With a
// separate queue for each spelling, changing the case would get round the cooldown and this would
// answer 200.
TEST_F(PairingLimits, OriginsDifferingInCaseShareOneAttemptQueue) {
    EXPECT_EQ(pair_at(0), 200);
    clock_.set(5);
    auto upper = served_.post("/api/pair", "HTTP://LOCALHOST:8000/");
    EXPECT_EQ(upper->status, 429);
}

TEST(PairingGateCooldown, MessageNamesTheWholeSecondsOfTheCooldown) {
    ManualClock clock;
    // No callback is given because only reserve_attempt is called, which checks and records an
    // attempt without asking anyone.
    PairingGate gate(config::OriginSet{LOCAL_ORIGIN}, nullptr, 2.5, 3, clock.clock());
    gate.reserve_attempt(LOCAL_ORIGIN);
    clock.set(2.4);
    try {
        gate.reserve_attempt(LOCAL_ORIGIN);
        ADD_FAILURE() << "recorded within the cooldown";
    } catch (const http::HttpError& refusal) {
        EXPECT_EQ(refusal.status(), 429);
        // The message gives the cooldown cut to whole seconds, 2.5 to 2, and not the time left,
        // which is 0.1 seconds here.
        EXPECT_EQ(refusal.detail(), "انتظر 2 ثانية قبل إعادة محاولة الربط");
    }
    clock.set(2.5);
    // At exactly 2.5 seconds the cooldown is over. The refused call at 2.4 was not recorded, or
    // this one would fail too.
    EXPECT_NO_THROW(gate.reserve_attempt(LOCAL_ORIGIN));
}

TEST_F(PairingLimits, OriginOutsideTheAllowlistIsRefusedAndLogged) {
    // A folder that an ended process left in the temporary folder: the
    // server's start-up repair removes it and logs that, on its own logger.
    const fs::path abandoned = process_temp_folder().parent_path() / "orvik-print-test-abandoned";
    fs::create_directories(abandoned);
    fs::last_write_time(abandoned, fs::file_time_type::clock::now() - std::chrono::hours(2));
    LogCapture capture("orvik_print.agent");
    auto reply = served_.post("/api/pair", "https://evil.example");
    // The records are copied as soon as the reply is in, before the checks.
    const std::vector<LogRecord> records = capture.records();
    EXPECT_EQ(reply->status, 403);
    EXPECT_EQ(detail_of(reply), NOT_ALLOWLISTED);
    // The allowlist decides before the user is asked, so a foreign site cannot raise a question.
    EXPECT_EQ(asked_, 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "orvik_print.agent");
    EXPECT_EQ(records[0].message,
              "رُفض طلب ربط من موقع خارج القائمة المسموح بها: https://evil.example");
}

// Two slashes are trimmed to an empty origin, which is not a malformed header. Pairing therefore
// fails at the allowlist with 403 instead of 400, and status still answers, as unpaired.
TEST_F(PairingLimits, OnlySlashesIsRefusedAsOutsideTheAllowlist) {
    auto reply = served_.post("/api/pair", "//");
    EXPECT_EQ(reply->status, 403);
    EXPECT_EQ(detail_of(reply), NOT_ALLOWLISTED);
    auto status = served_.get("/api/status", "//");
    EXPECT_EQ(Json::parse(status->body)["paired"], false);
}

// The capture is a member, so it is in place before the test body assembles an app and also sees
// what is logged during assembly.
class AutoApprove : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("ORVIK_PRINT_AUTO_APPROVE"); }
    std::vector<LogRecord> records() const { return capture_.records(); }
    LogCapture capture_{"orvik_print.agent"};
};

TEST_F(AutoApprove, AssemblyWarnsOnceWithTheSortedAllowlist) {
    setenv("ORVIK_PRINT_AUTO_APPROVE", "1", 1);
    TempDir dir;
    // The warning shows the list after cleaning: spaces and the final slash are removed, letters
    // are lowered, the empty entry is dropped and the rest is sorted, so a.example comes before
    // b.example although it was given second.
    auto app = create_app(dir.path(), nullptr, false,
                          std::vector<std::string>{"http://b.example", " HTTP://A.example/ ", ""});
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].logger, "orvik_print.agent");
    EXPECT_EQ(records()[0].level, "WARNING");
    EXPECT_EQ(records()[0].message,
              "تحذير: ORVIK_PRINT_AUTO_APPROVE=1 — سيتم ربط أي موقع من القائمة المسموح بها "
              "بدون سؤال المستخدم. القائمة: http://a.example, http://b.example");
}

TEST_F(AutoApprove, NoWarningWithOtherValuesOrAnInjectedCallback) {
    TempDir dir;
    // Only the exact text "1" switches approval on; " 1" is not trimmed and "true" does not count.
    for (const char* value : {"0", "true", " 1", ""}) {
        setenv("ORVIK_PRINT_AUTO_APPROVE", value, 1);
        create_app(dir.path(), nullptr, false);
    }
    setenv("ORVIK_PRINT_AUTO_APPROVE", "1", 1);
    // With a callback supplied, the variable has no say in pairing, so there is nothing to warn
    // about even at "1".
    create_app(
        dir.path(), [](const std::string&) { return true; }, false);
    EXPECT_TRUE(records().empty());
}

TEST_F(AutoApprove, PairsWithoutTheDialogButAttemptsStillCount) {
    setenv("ORVIK_PRINT_AUTO_APPROVE", "1", 1);
    ServedApp served;
    // Assembling the server has already logged its warning, so the request is measured by what it
    // adds to this count.
    const std::size_t earlier = records().size();
    auto first = served.post("/api/pair", LOCAL_ORIGIN);
    ASSERT_EQ(first->status, 200);
    ASSERT_EQ(records().size(), earlier + 1);
    EXPECT_EQ(records().back().message,
              "ORVIK_PRINT_AUTO_APPROVE=1: تمت الموافقة على ربط http://localhost:8000 بدون سؤال "
              "المستخدم");
    auto second = served.post("/api/pair", LOCAL_ORIGIN);
    // Automatic approval replaces only the question; the attempt is still recorded. This gate runs
    // on the real clock, so both requests must fall within 30 seconds.
    EXPECT_EQ(second->status, 429);
    EXPECT_EQ(detail_of(second), COOLDOWN);
}

TEST(DefaultGate, RefusesWithoutAutoApprovalOrADesktopToAsk) {
    unsetenv("ORVIK_PRINT_AUTO_APPROVE");
    // Without a display the desktop dialog cannot ask, so the answer is no.
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ServedApp served;
    auto reply = served.post("/api/pair", LOCAL_ORIGIN);
    EXPECT_EQ(reply->status, 403);
    EXPECT_EQ(detail_of(reply), NOT_APPROVED);
}

// An explicitly empty list allows nothing, unlike leaving the argument out, which lets
// LOCAL_ORIGIN pair. Automatic approval is on to show that it cannot override the allowlist.
TEST(DefaultGate, EmptyAllowlistRefusesEveryOrigin) {
    setenv("ORVIK_PRINT_AUTO_APPROVE", "1", 1);
    ServedApp served(nullptr, std::vector<std::string>{});
    auto reply = served.post("/api/pair", LOCAL_ORIGIN);
    unsetenv("ORVIK_PRINT_AUTO_APPROVE");
    EXPECT_EQ(reply->status, 403);
    EXPECT_EQ(detail_of(reply), NOT_ALLOWLISTED);
}

// Pairing through an injected callback and authorization of a protected route.
class Authorization : public ::testing::Test {
  protected:
    // Passing a callback takes the place of the gate with its limits, and this one approves every
    // origin and notes it. The added route echoes the origin that the guard hands to its handler,
    // so tests can see what was authorized.
    Authorization()
        : served_([this](const std::string& origin) {
              asked_.push_back(origin);
              return true;
          }) {
        served_.app().router().get(
            "/test/whoami",
            client_route(served_.state(), [](http::Request&, const std::string& origin) {
                return http::success(200, {{"origin", origin}});
            }));
    }

    // nullopt sends no Authorization header at all, which the guard answers differently from a
    // wrong token.
    httplib::Result whoami(const std::string& origin, std::optional<std::string> authorization) {
        httplib::Headers extra;
        if (authorization) {
            extra.emplace("Authorization", *authorization);
        }
        return served_.get("/test/whoami", origin, extra);
    }

    // Declared before served_ so that it is built first and destroyed last; the server's callback
    // writes to it.
    std::vector<std::string> asked_;
    ServedApp served_;
};

// Four pairings in a row from an unlisted site would fail in the default gate at the allowlist;
// here each one reaches the callback.
TEST_F(Authorization, CallbackIsCalledForEveryRequestWithoutLimits) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(served_.post("/api/pair", "https://outside.example")->status, 200);
    }
    EXPECT_EQ(asked_, std::vector<std::string>(4, "https://outside.example"));
}

TEST_F(Authorization, PairReplyAndStatus) {
    EXPECT_EQ(Json::parse(served_.get("/api/status", "https://shop.example")->body)["paired"],
              false);
    auto reply = served_.post("/api/pair", " https://shop.example/ ");
    ASSERT_EQ(reply->status, 200);
    auto body = Json::parse(reply->body);
    ASSERT_EQ(body.size(), 3u);
    // In alphabetical order "origin" would come first, so this checks that the members keep the
    // order in which they were written.
    EXPECT_EQ(body.begin().key(), "success");
    EXPECT_EQ(body["success"], true);
    EXPECT_EQ(body["origin"], "https://shop.example");
    const std::string token = body["token"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_EQ(Json::parse(served_.get("/api/status", "https://shop.example")->body),
              Json::parse(R"({"success":true,"service":"Orvik Print Agent","version":"2.3.5",
                             "protocol_version":8,"transfer_encodings":["identity","gzip"],
                             "paired":true})"));
}

// Compares the raw text, so the order of members and the absence of spaces count as well as the
// values.
TEST_F(Authorization, StatusReplyHasItsMembersInOrder) {
    auto reply = served_.get("/api/status", LOCAL_ORIGIN);
    EXPECT_EQ(reply->body, R"({"success":true,"service":"Orvik Print Agent","version":"2.3.5",)"
                           R"("protocol_version":8,"transfer_encodings":["identity","gzip"],)"
                           R"("paired":false})");
}

// Pairing and later requests trim the origin in the same way, so the token is tied to the form
// without a slash.
TEST_F(Authorization, TokenAuthorizesItsOriginWithOrWithoutTrailingSlash) {
    const std::string token = served_.pair("https://shop.example/");
    for (const char* sent : {"https://shop.example", "https://shop.example/"}) {
        auto reply = whoami(sent, "Bearer " + token);
        ASSERT_EQ(reply->status, 200) << sent;
        EXPECT_EQ(Json::parse(reply->body)["origin"], "https://shop.example");
    }
}

// Pairing again adds a token and leaves the earlier one valid, so a second browser on the same
// site does not cut off the first.
TEST_F(Authorization, TwoPairingsGiveTwoValidTokens) {
    const std::string first = served_.pair("https://shop.example");
    const std::string second = served_.pair("https://shop.example");
    EXPECT_NE(first, second);
    EXPECT_EQ(whoami("https://shop.example", "Bearer " + first)->status, 200);
    EXPECT_EQ(whoami("https://shop.example", "Bearer " + second)->status, 200);
}

TEST_F(Authorization, TokenIsStoredOnlyAsItsDigest) {
    const std::string token = served_.pair("https://shop.example");
    sqlite3* db = nullptr;
    // Opened read-only beside the running server, so the check cannot change its data. The path is
    // a temporary that lives until the call ends, which is long enough for c_str().
    ASSERT_EQ(sqlite3_open_v2((served_.data_dir() / "jobs.db").c_str(), &db, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT token_hash, origin FROM clients", -1, &statement, nullptr);
    std::vector<std::pair<std::string, std::string>> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // SQLite's text pointers hold only until the next step or finalize, so each value is
        // copied into a string at once.
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
    // The statement must be finalized first; sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, token_digest(token));
    EXPECT_EQ(rows[0].second, "https://shop.example");
}

// The header is made by a function because the token exists only once the test has paired. An
// empty origin stands for no Origin header, and an empty detail skips the text check.
struct HeaderCase {
    const char* name;
    std::string origin;
    std::function<std::optional<std::string>(const std::string& token)> authorization;
    int status;
    std::string detail;
};

TEST_F(Authorization, RefusalsOfTheGuard) {
    const std::string token = served_.pair("https://Upper.Example");
    // Swaps upper and lower case and leaves digits, '-' and '_' alone, so "Ab3-" becomes "aB3-".
    // The casts matter because the cctype functions are undefined for negative char values.
    auto flip_case = [](std::string text) {
        for (char& c : text) {
            c = std::isupper(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return text;
    };
    // The two 401 texts mark two stages. Without a header that starts with exactly "Bearer " the
    // browser is told to pair; once a token has been read, a mismatch in token or origin means the
    // pairing is invalid. Unlike the gate, the guard compares origins with their case. A missing
    // Origin gives 400 even with a valid token, because the origin is read first.
    const std::vector<HeaderCase> cases{
        {"accepted", "https://Upper.Example", [](auto& t) { return "Bearer " + t; }, 200, ""},
        {"spaces_around_token", "https://Upper.Example",
         [](auto& t) { return "Bearer   " + t + "  "; }, 200, ""},
        {"no_origin_first", "", [](auto& t) { return "Bearer " + t; }, 400, BAD_ORIGIN},
        {"no_header", "https://Upper.Example", [](auto&) { return std::nullopt; }, 401,
         NEEDS_PAIRING},
        {"lower_case_scheme", "https://Upper.Example", [](auto& t) { return "bearer " + t; }, 401,
         NEEDS_PAIRING},
        {"scheme_without_space", "https://Upper.Example", [](auto& t) { return "Bearer" + t; }, 401,
         NEEDS_PAIRING},
        {"token_case_changed", "https://Upper.Example",
         [&](auto& t) { return "Bearer " + flip_case(t); }, 401, PAIRING_INVALID},
        {"origin_case_changed", "https://upper.example", [](auto& t) { return "Bearer " + t; }, 401,
         PAIRING_INVALID},
        {"other_port", "https://Upper.Example:444", [](auto& t) { return "Bearer " + t; }, 401,
         PAIRING_INVALID},
    };
    for (const auto& c : cases) {
        // whoami always sends an Origin header, so the case without one calls get directly with
        // nullopt and builds the same Authorization value itself.
        auto reply = c.origin.empty() ? served_.get("/test/whoami", std::nullopt,
                                                    {{"Authorization", "Bearer " + token}})
                                      : whoami(c.origin, c.authorization(token));
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        if (!c.detail.empty()) {
            EXPECT_EQ(detail_of(reply), c.detail) << c.name;
        }
    }
}

// Servers trim header values, so "Bearer" followed only by spaces cannot
// arrive over HTTP; the guard itself still treats it as an empty token.
TEST_F(Authorization, BearerFollowedOnlyBySpacesIsAnEmptyToken) {
    // The origin is paired first, so the refusal below can only come from the empty token.
    served_.pair("https://shop.example");
    http::Request request("GET", "/test/whoami",
                          {{"Origin", "https://shop.example"}, {"Authorization", "Bearer    "}},
                          {});
    try {
        require_client(served_.state(), request);
        ADD_FAILURE() << "authorized";
    } catch (const http::HttpError& refusal) {
        EXPECT_EQ(refusal.status(), 401);
        // The prefix "Bearer " is present, so the header counts as carrying a token, and the empty
        // token then fails as invalid instead of asking for pairing.
        EXPECT_EQ(refusal.detail(), PAIRING_INVALID);
    }
}

} // namespace
} // namespace orvik::testing
