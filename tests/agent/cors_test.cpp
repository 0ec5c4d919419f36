// The CORS middleware over real HTTP.
#include "agent/http/http_error.hpp"
#include "agent/pairing.hpp"
#include "support/served_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace orvik::testing {
namespace {

// The fixed headers that go with an allowed origin. expect_cors wants each of them exactly once,
// and expect_no_cors wants none of them, so a header added to the middleware belongs here as well.
const std::vector<std::pair<std::string, std::string>> CORS_HEADERS{
    {"Vary", "Origin"},
    {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
    {"Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS"},
    {"Access-Control-Allow-Private-Network", "true"},
    {"Access-Control-Max-Age", "600"},
};

void expect_cors(const httplib::Result& reply, const std::string& origin) {
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), origin);
    for (const auto& [name, value] : CORS_HEADERS) {
        EXPECT_EQ(reply->get_header_value(name), value) << name;
        // The value check reads a single occurrence, so a header sent twice would pass it; the
        // count catches that.
        EXPECT_EQ(reply->get_header_value_count(name), 1u) << name;
    }
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(reply->has_header("Access-Control-Expose-Headers"));
}

void expect_no_cors(const httplib::Result& reply) {
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
    for (const auto& header : CORS_HEADERS) {
        EXPECT_FALSE(reply->has_header(header.first)) << header.first;
    }
}

// Serves the real application with extra routes, one for each way a reply can come about: a
// handler that throws, a file that is missing, a handler with its own cache header, and a route
// that needs a paired client. PAIRED is paired before each test, while LOCAL_ORIGIN stays unpaired
// unless a test pairs it.
class Cors : public ::testing::Test {
  protected:
    Cors() : served_([](const std::string&) { return true; }) {
        auto& router = served_.app().router();
        // The text stands for detail that must not reach the page; the 500 test compares the whole
        // body to prove it.
        router.get("/test/boom", [](http::Request&) -> http::Response {
            throw std::runtime_error("secret internal detail /var/data/x");
        });
        // The file is never created, so the handler returns normally and the failure comes only
        // when the reply is sent.
        router.get("/test/vanished", [this](http::Request&) {
            return http::Response::file_download(served_.data_dir() / "gone.pdf", "application/pdf",
                                                 "gone.pdf");
        });
        router.get("/test/cached", [](http::Request&) {
            auto reply = http::Response::bytes(200, "image/png", "png");
            // Differs from the middleware's "no-store", so that a replacement can be told from a
            // value left alone.
            reply.set_header("Cache-Control", "max-age=3600");
            return reply;
        });
        router.get("/test/protected",
                   client_route(served_.state(), [](http::Request&, const std::string&) {
                       return http::success(200);
                   }));
        // The token is kept because being paired is not enough on the protected route: the request
        // must also carry it as a bearer token.
        paired_token_ = served_.pair(PAIRED);
    }

    static constexpr const char* PAIRED = "https://paired.example";
    ServedApp served_;
    std::string paired_token_;
};

TEST_F(Cors, PreflightFromAllowlistedUnpairedOriginOnPairingPaths) {
    for (const char* path : {"/api/pair", "/api/status"}) {
        auto reply = served_.options(path, "http://LOCALHOST:8000/");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 204) << path;
        expect_cors(reply, "http://LOCALHOST:8000");
        EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
        EXPECT_TRUE(reply->body.empty());
    }
}

TEST_F(Cors, PreflightRefusalsCarryNoCorsAndNoCacheControl) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> refused{
        {"/api/jobs", LOCAL_ORIGIN},            // allowlisted, not paired, not a pairing path
        {"/api/status", std::nullopt},          // no Origin
        {"/api/status", "https://evil.example"} // neither allowlisted nor paired
    };
    // Each case fails for a different reason, yet status, body and headers are the same, so the
    // reply does not tell the page which rule refused it.
    for (const auto& [path, origin] : refused) {
        auto reply = served_.options(path, origin);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 403) << path;
        EXPECT_EQ(Json::parse(reply->body), Json({{"detail", "هذا الموقع غير مصرح له"}}));
        expect_no_cors(reply);
        EXPECT_FALSE(reply->has_header("Cache-Control"));
    }
}

TEST_F(Cors, PreflightFromPairedOriginNeedsNoRoute) {
    // The path exists nowhere, so a 204 instead of a 404 shows that the preflight is answered
    // without looking for a route.
    auto reply = served_.options("/no/such/route", PAIRED);
    EXPECT_EQ(reply->status, 204);
    expect_cors(reply, PAIRED);
}

TEST_F(Cors, RequestWithoutOriginGetsOnlyCacheControl) {
    auto reply = served_.get("/api/status", std::nullopt);
    EXPECT_EQ(reply->status, 400);
    expect_no_cors(reply);
    EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
}

TEST_F(Cors, RefusalsToAPairedOriginCarryCors) {
    // The three refusals arise at different points: the client check of a route, a path without a
    // route, and a known path with the wrong method. The headers must be added to all of them, or
    // the page could not read the status.
    const std::vector<std::pair<std::string, int>> refusals{
        {"/test/protected", 401}, {"/no/such/route", 404}, {"/api/pair", 405}};
    for (const auto& [path, status] : refusals) {
        auto reply = served_.get(path, PAIRED);
        EXPECT_EQ(reply->status, status) << path;
        expect_cors(reply, PAIRED);
        EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
    }
}

TEST_F(Cors, AllowlistedButUnpairedOriginOnAProtectedRoute) {
    // The allowlist lets an origin ask for pairing but does not give it readable replies
    // elsewhere, so the 401 goes out without CORS headers.
    auto reply = served_.get("/test/protected", LOCAL_ORIGIN);
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(detail_of(reply), "يلزم ربط هذا المتصفح ببرنامج الطباعة");
    expect_no_cors(reply);
    EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
}

TEST_F(Cors, OriginPairedInOtherCaseIsNotPairedHere) {
    // The token is valid, so only the origin's spelling can cause the refusal. Paired origins are
    // compared with case, unlike the allowlist.
    auto reply = served_.get("/test/protected", "https://PAIRED.example",
                             {{"Authorization", "Bearer " + paired_token_}});
    EXPECT_EQ(reply->status, 401);
    expect_no_cors(reply);
}

TEST_F(Cors, PairingReplyOfAnOriginOutsideTheAllowlistAlreadyCarriesCors) {
    // The origin is unpaired when the request arrives and paired when the reply leaves. The
    // headers must reflect the later state, or the page could not read the token it was just
    // given.
    auto reply = served_.post("/api/pair", "https://new.example");
    EXPECT_EQ(reply->status, 200);
    expect_cors(reply, "https://new.example");
}

TEST_F(Cors, HandlerCacheControlIsReplaced) {
    auto reply = served_.get("/test/cached", PAIRED);
    EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
    // Setting the header must replace the handler's value; adding a second one would leave two.
    EXPECT_EQ(reply->get_header_value_count("Cache-Control"), 1u);
}

// A failure that escapes a handler is a 500 the page can read; its text
// stays in the agent.
TEST_F(Cors, EscapingFailureIsA500ThePageCanRead) {
    struct Case {
        const char* name;
        std::optional<std::string> origin;
        bool cors;
    };
    // Only the paired origin may read the failure; the other two get the same status and body
    // without CORS headers.
    const Case cases[] = {
        {"paired", PAIRED, true},
        {"unpaired", "https://other.example", false},
        {"no_origin", std::nullopt, false},
    };
    // A handler that throws, and a reply whose file is gone when it is sent.
    for (const auto& [test, path] : {std::pair{cases[0], "/test/boom"},
                                     {cases[1], "/test/boom"},
                                     {cases[2], "/test/boom"},
                                     {cases[0], "/test/vanished"},
                                     {cases[1], "/test/vanished"}}) {
        SCOPED_TRACE(std::string(test.name) + " " + path);
        auto reply = served_.get(path, test.origin);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 500);
        // Comparing the whole body shows that neither the exception's text nor the missing file's
        // path is sent.
        EXPECT_EQ(reply->body, R"({"detail":"Internal Server Error"})");
        if (test.cors) {
            expect_cors(reply, PAIRED);
        } else {
            expect_no_cors(reply);
        }
        EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
    }
}

TEST_F(Cors, SuccessfulReplyToPairedOrigin) {
    // Origin and token together open the route; the same request without the token is the 401 case
    // among the refusals above.
    auto reply =
        served_.get("/test/protected", PAIRED, {{"Authorization", "Bearer " + paired_token_}});
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"success":true})");
    expect_cors(reply, PAIRED);
}

} // namespace
} // namespace orvik::testing
