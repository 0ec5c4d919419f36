// Every kind of reply arrives whole on one keep-alive connection, and the
// connection carries the next request.
#include "agent/http/response.hpp"
#include "support/served_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace orvik::testing {
namespace {

// The client port the request came from, so that replies show which
// connection carried them.
std::string client_port(const http::Request& request) {
    // REMOTE_PORT is not sent by the client; httplib's server adds it to the request from the
    // socket's peer address.
    return request.header("REMOTE_PORT").value_or("");
}

// Takes the reply by value and hands it back, so a route can mark any kind of reply in its return
// statement.
http::Response from_port(http::Response reply, const http::Request& request) {
    reply.set_header("X-Client-Port", client_port(request));
    return reply;
}

struct ReplyCase {
    const char* name;
    const char* path;
    // The status expected in each round.
    int status;
    // Zero means that the size is not checked, not that the body must be empty.
    std::size_t body_bytes;
};

// Offers one route for each way of replying, plus a form route that answers with the number of
// file bytes it received. Each reply carries the client's port, so a test sees a reconnect as a
// second port number.
class KeepAliveServer : public ::testing::Test {
  protected:
    KeepAliveServer() {
        // Written and closed here, before the server starts, so the file route finds it complete.
        std::ofstream(file_, std::ios::binary) << std::string(300000, 'f');
        auto& router = served_.app().router();
        router.get("/test/json", [](http::Request& request) {
            return from_port(http::success(200, {{"text", std::string(5000, 'j')}}), request);
        });
        router.get("/test/file", [this](http::Request& request) {
            return from_port(http::Response::file_download(file_, "application/pdf", "a.pdf"),
                             request);
        });
        router.get("/test/streamed", [](http::Request& request) {
            auto reply = http::Response::bytes(200, "image/png", std::string(200000, 's'));
            // The action does nothing, but having one set is what distinguishes this reply from a
            // plain bytes reply.
            reply.after_send = [] {};
            return from_port(std::move(reply), request);
        });
        router.get("/test/empty", [](http::Request& request) {
            return from_port(http::Response::empty(204), request);
        });
        router.post("/test/form", [](http::Request& request) {
            std::size_t received = 0;
            request.read_form({"file"}, [&](const http::FormPart&) {
                // Counts only the part's data; boundaries and part headers are not passed to the
                // receiver.
                return [&](std::string_view piece) { received += piece.size(); };
            });
            return from_port(http::Response::bytes(200, "text/plain", std::to_string(received)),
                             request);
        });
        // Called last, when the routes and the file are in place.
        served_.serve();
    }

    ServedApp served_;
    // Initialised from served_, so it must stay declared after it.
    std::filesystem::path file_ = served_.data_dir() / "download.pdf";
};

// The parameter is added in a subclass so that the plain fixture can also serve tests without one.
class KeepAlive : public KeepAliveServer, public ::testing::WithParamInterface<ReplyCase> {};

const ReplyCase REPLIES[] = {
    {"Json", "/test/json", 200, 0},
    {"File", "/test/file", 200, 300000},
    {"Streamed", "/test/streamed", 200, 200000},
    {"Empty", "/test/empty", 204, 0},
};

TEST_P(KeepAlive, RepliesOfOneKindFollowEachOtherOnOneConnection) {
    httplib::Client client = served_.client();
    // The httplib client closes its connection after each request unless told otherwise.
    client.set_keep_alive(true);
    std::set<std::string> ports;
    // Any bytes missing from or left over after one reply would disturb the next, so repetition is
    // the actual check.
    for (int round = 0; round < 12; ++round) {
        const auto reply = client.Get(GetParam().path);
        ASSERT_TRUE(reply) << "request " << round;
        EXPECT_EQ(reply->status, GetParam().status);
        if (GetParam().body_bytes > 0) {
            EXPECT_EQ(reply->body.size(), GetParam().body_bytes);
        }
        ports.insert(reply->get_header_value("X-Client-Port"));
    }
    // A new connection would normally come from another port, so one distinct value over twelve
    // rounds means the same socket.
    EXPECT_EQ(ports.size(), 1u) << "the connection was not kept";
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeepAlive, ::testing::ValuesIn(REPLIES),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(KeepAliveServer, MixedRepliesAndUploadsShareOneConnection) {
    httplib::Client client = served_.client();
    client.set_keep_alive(true);
    std::set<std::string> ports;
    // Each kind of reply is followed by a 70,000-byte upload, eight requests in all, so a reply is
    // also followed by a request with a body.
    for (const ReplyCase& kind : REPLIES) {
        const auto reply = client.Get(kind.path);
        ASSERT_TRUE(reply) << kind.name;
        EXPECT_EQ(reply->status, kind.status) << kind.name;
        ports.insert(reply->get_header_value("X-Client-Port"));

        httplib::MultipartFormDataItems items{
            {"file", std::string(70000, 'u'), "u.pdf", "application/pdf"}};
        const auto upload = client.Post("/test/form", items);
        ASSERT_TRUE(upload) << kind.name;
        EXPECT_EQ(upload->body, "70000");
        ports.insert(upload->get_header_value("X-Client-Port"));
    }
    EXPECT_EQ(ports.size(), 1u) << "the connection was not kept";
}

// A request sent right behind a form body, in the same write: reading the
// body, small or large, never takes the bytes of the request after it.
TEST_F(KeepAliveServer, ARequestPipelinedBehindAFormBodyIsAnswered) {
    for (const std::size_t size :
         {std::size_t{70000}, std::size_t{1} << 20, (std::size_t{3} << 20) + 5}) {
        SCOPED_TRACE(size);
        const std::string body =
            "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"u.pdf\"\r\n"
            "Content-Type: application/pdf\r\n\r\n" +
            std::string(size, 'p') + "\r\n--b--\r\n";
        const std::string reply =
            served_.send_raw("POST /test/form HTTP/1.1\r\nHost: " + served_.host() +
                             "\r\n"
                             "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body +
                             "GET /test/empty HTTP/1.1\r\nHost: " + served_.host() +
                             "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply.substr(0, 200);
        EXPECT_NE(reply.find("\r\n\r\n" + std::to_string(size) + "HTTP/1.1 204 "),
                  std::string::npos)
            << reply.substr(0, 400);
    }
}

} // namespace
} // namespace orvik::testing
