// Every refusal of every route that takes a body leaves the connection able
// to carry the next request: the server reads the rest of the body, or says
// "Connection: close" and ends the connection after its reply.
#include "support/agent_session.hpp"
#include "support/raw_http.hpp"
#include "support/raw_socket.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;

const std::string UNKNOWN_ID = "0b0f8f3e-2f57-4c3f-9d39-2a0e7f1f6c11";

std::string form_with_file(const std::string& filename, const std::string& content) {
    return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--b--\r\n";
}

std::string jobs_form(const std::string& manifest, int files) {
    std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"manifest\"\r\n\r\n" + manifest + "\r\n";
    for (int index = 0; index < files; ++index) {
        body += "--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.pdf\"\r\n"
                "Content-Type: application/pdf\r\n\r\n%PDF-1.4 x\r\n";
    }
    return body + "--b--\r\n";
}

struct RefusalCase {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    std::string content_type = "application/json";
    int status = 0;
    // Credentials: the paired origin with its token, the origin alone, or
    // nothing.
    enum class Access { token, origin, none } access = Access::token;
    // A Host other than the agent's own.
    std::optional<std::string> host = std::nullopt;
    bool chunked = false;
};

std::string chunked(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::string piece = body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

class KeepAliveRefusals : public ::testing::Test {
  protected:
    std::string own_host() const { return "127.0.0.1:" + std::to_string(session_.port()); }

    std::string request_of(const RefusalCase& test) const {
        std::string head = test.method + " " + test.path +
                           " HTTP/1.1\r\nHost: " + test.host.value_or(own_host()) + "\r\n";
        if (test.access != RefusalCase::Access::none) {
            head += "Origin: " + std::string(TEST_ORIGIN) + "\r\n";
        }
        if (test.access == RefusalCase::Access::token) {
            head += "Authorization: Bearer " + session_.token() + "\r\n";
        }
        head += "Content-Type: " + test.content_type + "\r\n";
        if (test.chunked) {
            return head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(test.body);
        }
        return head + "Content-Length: " + std::to_string(test.body.size()) + "\r\n\r\n" +
               test.body;
    }

    std::string status_request() const {
        return "GET /api/status HTTP/1.1\r\nHost: " + own_host() + "\r\nOrigin: " + TEST_ORIGIN +
               "\r\n\r\n";
    }

    AgentSession session_;
};

TEST_F(KeepAliveRefusals, TheNextRequestOnTheConnectionGetsItsOwnReply) {
    using Access = RefusalCase::Access;
    const std::string form = "multipart/form-data; boundary=b";
    const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    const std::vector<RefusalCase> cases = {
        {"pair_without_origin", "POST", "/api/pair", std::string(3000, 'p'), "text/plain", 400,
         Access::none},
        {"pair_wrong_host", "POST", "/api/pair", "{}", "application/json", 403, Access::origin,
         "evil.example:" + std::to_string(session_.port())},
        {"status_wrong_method", "POST", "/api/status", std::string(5000, 's'), "text/plain", 405},
        {"no_route", "POST", "/api/nowhere", std::string(5000, 'n'), "text/plain", 404},
        {"upload_json_body", "POST", "/api/documents", R"({"file":"x"})", "application/json", 422},
        {"upload_without_token", "POST", "/api/documents", form_with_file("a.pdf", pdf), form, 401,
         Access::origin},
        {"upload_without_origin", "POST", "/api/documents", form_with_file("a.pdf", pdf), form, 400,
         Access::none},
        {"upload_wrong_host", "POST", "/api/documents", form_with_file("a.pdf", pdf), form, 403,
         Access::token, "localhost"},
        {"upload_form_without_boundary", "POST", "/api/documents", form_with_file("a.pdf", pdf),
         "multipart/form-data", 422},
        {"upload_malformed_form", "POST", "/api/documents",
         "--b\r\nContent-Disposition: nothing\r\n\r\n" + std::string(20000, 'm') + "\r\n--b--\r\n",
         form, 422},
        {"upload_unsupported_type", "POST", "/api/documents", form_with_file("a.exe", "MZ"), form,
         415},
        {"upload_empty_file", "POST", "/api/documents", form_with_file("a.pdf", ""), form, 422},
        {"upload_bad_signature", "POST", "/api/documents", form_with_file("a.pdf", "nope"), form,
         422},
        {"upload_unreadable_pdf", "POST", "/api/documents", form_with_file("a.pdf", "%PDF-"), form,
         500},
        {"upload_chunked_without_token", "POST", "/api/documents",
         form_with_file("a.pdf", std::string(30000, 'c')), form, 401, Access::origin, std::nullopt,
         true},
        {"prepare_unknown_document", "POST", "/api/documents/" + UNKNOWN_ID + "/prepare",
         R"({"settings":{}})", "application/json", 404},
        {"prepare_not_json", "POST", "/api/documents/" + UNKNOWN_ID + "/prepare",
         std::string(4000, '{'), "application/json", 422},
        {"prepare_chunked_not_json", "POST", "/api/documents/" + UNKNOWN_ID + "/prepare",
         std::string(4000, '{'), "application/json", 422, Access::token, std::nullopt, true},
        {"combine_documents_not_json", "POST", "/api/documents/combine", "[", "application/json",
         422},
        {"combine_preparations_not_json", "POST", "/api/preparations/combine", "nope",
         "application/json", 422},
        {"merge_not_json", "POST", "/api/preparations/merge", "nope", "application/json", 422},
        {"merge_without_token", "POST", "/api/preparations/merge", std::string(9000, 'x'),
         "application/json", 401, Access::origin},
        {"jobs_not_json", "POST", "/api/jobs", "nope", "application/json", 422},
        {"jobs_no_items", "POST", "/api/jobs", R"({"jobs":[]})", "application/json", 422},
        {"jobs_form_without_manifest", "POST", "/api/jobs", form_with_file("a.pdf", pdf), form,
         422},
        {"jobs_form_count_mismatch", "POST", "/api/jobs", jobs_form("[{},{}]", 1), form, 422},
        {"jobs_form_bad_manifest", "POST", "/api/jobs", jobs_form("[", 1), form, 422},
        {"jobs_form_malformed", "POST", "/api/jobs", "--b\r\n" + std::string(9000, 'j'), form, 422},
        {"retry_unknown_job", "POST", "/api/jobs/" + UNKNOWN_ID + "/retry", "{}",
         "application/json", 404},
        {"refresh_unknown_job", "POST", "/api/jobs/" + UNKNOWN_ID + "/refresh",
         std::string(2000, 'r'), "text/plain", 404},
        {"cancel_unknown_job", "POST", "/api/jobs/" + UNKNOWN_ID + "/cancel", "{}",
         "application/json", 404},
        {"delete_unknown_document", "DELETE", "/api/documents/" + UNKNOWN_ID, "{}",
         "application/json", 404},
        {"preflight_with_body", "OPTIONS", "/api/jobs", std::string(3000, 'o'), "text/plain", 204},
    };
    for (const RefusalCase& test : cases) {
        SCOPED_TRACE(test.name);
        RawSocket connection(session_.port());
        ASSERT_TRUE(connection.connected());
        // The next request follows in the same write, right behind the body.
        ASSERT_TRUE(connection.send(request_of(test) + status_request()));
        std::size_t offset = 0;
        const auto first = read_raw_reply(connection, offset, 30s);
        ASSERT_TRUE(first) << connection.received().substr(0, 300);
        EXPECT_EQ(first->status, test.status) << first->head << "\n" << first->body;
        if (first->header("Connection") == "close") {
            // Allowed, and then the connection must really end.
            EXPECT_TRUE(connection.closed_within(5s));
            continue;
        }
        const auto second = read_raw_reply(connection, offset, 10s);
        ASSERT_TRUE(second) << connection.received().substr(offset, 300);
        EXPECT_EQ(second->status, 200) << second->head << "\n" << second->body;
        EXPECT_NE(second->body.find(R"("service":"Orvik Print Agent")"), std::string::npos)
            << second->body;
    }
}

// A refusal sent before a large body was read does not read all of it: the
// reply says so and the connection ends, and the client still gets the
// reply whole although it was still sending.
TEST_F(KeepAliveRefusals, ALargeUnreadBodyEndsTheConnectionAfterTheReply) {
    const std::vector<RefusalCase> cases = {
        {"upload_without_token", "POST", "/api/documents",
         form_with_file("a.pdf", "%PDF-" + std::string(3 << 20, 'x')),
         "multipart/form-data; boundary=b", 401, RefusalCase::Access::origin},
        {"malformed_upload", "POST", "/api/documents",
         "--b\r\nContent-Disposition: nothing\r\n\r\n" + std::string(3 << 20, 'm'),
         "multipart/form-data; boundary=b", 422},
        {"wrong_host", "POST", "/api/jobs", std::string(3 << 20, 'h'), "application/json", 403,
         RefusalCase::Access::token, "attacker.example"},
        {"chunked_without_token", "POST", "/api/documents",
         form_with_file("a.pdf", std::string(3 << 20, 'c')), "multipart/form-data; boundary=b", 401,
         RefusalCase::Access::origin, std::nullopt, true},
    };
    for (const RefusalCase& test : cases) {
        SCOPED_TRACE(test.name);
        RawSocket connection(session_.port());
        ASSERT_TRUE(connection.connected());
        connection.send(request_of(test) + status_request());
        std::size_t offset = 0;
        const auto reply = read_raw_reply(connection, offset, 30s);
        ASSERT_TRUE(reply) << connection.received().substr(0, 300);
        EXPECT_EQ(reply->status, test.status) << reply->head << "\n" << reply->body;
        EXPECT_EQ(reply->header("Connection"), "close") << reply->head;
        EXPECT_TRUE(connection.closed_within(5s));
        EXPECT_EQ(connection.received().size(), offset) << "a second reply came";
    }
    // The agent still serves new connections.
    EXPECT_EQ(session_.get("/api/status").status, 200);
}

} // namespace
} // namespace orvik::testing
