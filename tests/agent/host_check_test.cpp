// Requests must name the agent's own loopback address in their Host: a page
// of another site whose name resolves to 127.0.0.1 is refused before any
// route runs.
#include "services/store/job_store.hpp"
#include "support/raw_http.hpp"
#include "support/served_app.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {
namespace {

const std::string FOREIGN_HOST =
    "رُفض الطلب: عنوان الخادم فيه ليس عنوان برنامج الطباعة على هذا الجهاز";

class HostCheck : public ::testing::Test {
  protected:
    // The server is started here because the tests need its port to build a correct Host.
    HostCheck() : served_([](const std::string&) { return true; }) { served_.serve(); }

    // A raw request, so that any Host (or none) can be sent.
    std::string send(const std::string& method, const std::string& path,
                     const std::optional<std::string>& host, const std::string& version = "1.1") {
        std::string request = method + " " + path + " HTTP/" + version + "\r\n";
        if (host) {
            request += "Host: " + *host + "\r\n";
        }
        // The origin is an allowlisted one, so a 403 comes from the Host and not from the Origin.
        // Closing the connection marks the end of the raw reply.
        request += "Origin: " + std::string(LOCAL_ORIGIN) +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return served_.send_raw(request);
    }

    ServedApp served_;
};

TEST_F(HostCheck, OnlyTheAgentsOwnAddressIsServed) {
    const std::string port = std::to_string(served_.port());
    // Picks a port that surely differs from the served one: 8008, or 8009 when the agent itself
    // runs on 8008.
    const std::string other_port = std::to_string(served_.port() == 8008 ? 8009 : 8008);
    struct Case {
        const char* name;
        std::optional<std::string> host;
        bool served;
    };
    const std::vector<Case> cases = {
        {"ipv4", "127.0.0.1:" + port, true},
        {"localhost", "localhost:" + port, true},
        {"localhost_upper_case", "LocalHost:" + port, true},
        {"ipv6", "[::1]:" + port, true},
        {"ipv4_without_port", "127.0.0.1", false},
        {"localhost_without_port", "localhost", false},
        {"another_port", "127.0.0.1:" + other_port, false},
        {"rebound_name", "evil.example:" + port, false},
        {"name_ending_in_loopback", "evil127.0.0.1:" + port, false},
        {"loopback_as_subdomain", "localhost.evil.example:" + port, false},
        {"trailing_dot", "localhost.:" + port, false},
        {"port_with_suffix", "127.0.0.1:" + port + "0", false},
        {"other_loopback_address", "127.0.0.2:" + port, false},
        {"empty", "", false},
        {"absent", std::nullopt, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string reply = send("GET", "/api/status", test.host);
        if (test.served) {
            // Searching backwards from position 0 can match only at the very start, so 0 means
            // that the reply begins with this status.
            EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 300);
            continue;
        }
        EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << reply.substr(0, 300);
        // The body starts after the blank line, whose four characters are skipped.
        const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
        EXPECT_EQ(Json::parse(body)["detail"], FOREIGN_HOST);
        EXPECT_EQ(raw_header(reply, "Cache-Control"), "no-store");
        // Even an allowlisted origin gets no CORS header here, so the page cannot read the
        // refusal.
        EXPECT_EQ(raw_header(reply, "Access-Control-Allow-Origin"), "");
    }
}

TEST_F(HostCheck, ARefusedRequestReachesNoRoute) {
    // Pairing, a preflight and an unknown path: refused alike, nothing stored.
    for (const char* method : {"POST", "OPTIONS"}) {
        SCOPED_TRACE(method);
        const std::string reply =
            send(method, "/api/pair", "rebound.example:" + std::to_string(served_.port()));
        EXPECT_EQ(reply.rfind("HTTP/1.1 403 ", 0), 0u) << reply.substr(0, 300);
    }
    // The POST above would have paired this origin had it reached its route, as the last request
    // of this test shows.
    EXPECT_FALSE(served_.state().store->is_origin_paired(LOCAL_ORIGIN));
    // An unknown path would normally give 404, so the 403 shows that the Host is checked before
    // routing.
    const std::string unknown = send("GET", "/nowhere", "rebound.example");
    EXPECT_EQ(unknown.rfind("HTTP/1.1 403 ", 0), 0u) << unknown.substr(0, 300);
    // An HTTP/1.0 request without a Host.
    const std::string old = send("GET", "/api/status", std::nullopt, "1.0");
    // HTTP/1.0 does not require a Host, so its absence must be refused by the agent's own rule.
    // The reply is still labelled HTTP/1.1.
    EXPECT_EQ(old.rfind("HTTP/1.1 403 ", 0), 0u) << old.substr(0, 300);
    // The same pairing with the agent's own Host goes through.
    EXPECT_EQ(send("POST", "/api/pair", served_.host()).rfind("HTTP/1.1 200 ", 0), 0u);
    // Guards the earlier check: with only the Host changed, the same request does store the
    // pairing.
    EXPECT_TRUE(served_.state().store->is_origin_paired(LOCAL_ORIGIN));
}

} // namespace
} // namespace orvik::testing
