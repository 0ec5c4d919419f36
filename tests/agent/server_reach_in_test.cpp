// The server drives cpp-httplib through members beyond its public interface
// (process_request, and a planted listening socket). These cases fail when
// the library's behaviour there moves.
#include "agent/http/server.hpp"
#include "support/raw_http.hpp"
#include "support/raw_socket.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;

http::ServerLimits quick_heads() {
    http::ServerLimits limits;
    limits.head_timeout = 300ms;
    limits.idle_timeout = 10s;
    return limits;
}

// Replies written by a content provider (files and replies with an action)
// are cut short when the library believes the server is shutting down.
TEST(ServerReachIn, RepliesOfAContentProviderArriveWhole) {
    const TempDir folder;
    const auto file = folder.path() / "large.pdf";
    const std::string content(6 * 1048576 + 17, 'f');
    std::ofstream(file, std::ios::binary) << content;
    bool action_ran = false;
    TestServer served(quick_heads(), [&](http::Request& request) {
        if (request.path() == "/file") {
            return http::Response::file_download(file, "application/pdf", "large.pdf");
        }
        auto reply = http::Response::bytes(200, "text/plain", std::string(300000, 'a'));
        reply.after_send = [&action_ran] { action_ran = true; };
        return reply;
    });
    RawSocket client(served.port());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(served.port()) + "\r\n";
    ASSERT_TRUE(client.send("GET /file HTTP/1.1\r\n" + host + "\r\nGET /action HTTP/1.1\r\n" +
                            host + "\r\n"));
    std::size_t offset = 0;
    // The client reads slowly: the replies outlast the socket buffers.
    std::this_thread::sleep_for(300ms);
    const auto download = read_raw_reply(client, offset, 30s);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_EQ(download->body.size(), content.size());
    EXPECT_EQ(download->body, content);
    const auto with_action = read_raw_reply(client, offset, 30s);
    ASSERT_TRUE(with_action);
    EXPECT_EQ(with_action->body, std::string(300000, 'a'));
    EXPECT_TRUE(action_ran);
}

// The head callback runs once the head is parsed and before the handler: a
// handler that takes longer than the head deadline still sends its reply,
// and the next head on the connection gets a deadline of its own.
TEST(ServerReachIn, TheHeadCallbackRunsBeforeTheHandler) {
    TestServer served(quick_heads(), [](http::Request& request) {
        if (request.path() == "/slow") {
            std::this_thread::sleep_for(900ms);
        }
        return http::Response::bytes(200, "text/plain", request.path());
    });
    RawSocket client(served.port());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(served.port()) + "\r\n";
    ASSERT_TRUE(client.send("GET /slow HTTP/1.1\r\n" + host + "\r\n"));
    std::size_t offset = 0;
    const auto slow = read_raw_reply(client, offset, 10s);
    ASSERT_TRUE(slow) << client.received();
    EXPECT_EQ(slow->body, "/slow");
    ASSERT_TRUE(client.send("GET /next HTTP/1.1\r\n" + host + "\r\n"));
    const auto next = read_raw_reply(client, offset, 10s);
    ASSERT_TRUE(next) << client.received();
    EXPECT_EQ(next->body, "/next");
    // A head left unfinished still runs out of time.
    ASSERT_TRUE(client.send("GET /late HTTP/1.1\r\n"));
    EXPECT_TRUE(client.closed_within(5s));
    EXPECT_EQ(client.received().size(), offset);
}

} // namespace
} // namespace orvik::testing
