// What the server does with clients that are slow, many, or still being
// served when it stops: a head that arrives too slowly closes its
// connection, connections beyond the cap are closed at once, quick requests
// are answered while many slow connections are open, and stopping closes
// idle connections at once and shuts busy ones down after the grace.
#include "agent/http/server.hpp"
#include "support/raw_socket.hpp"
#include "support/served_app.hpp"
#include "support/test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <list>
#include <thread>
#include <vector>

namespace orvik::testing {
namespace {

using namespace std::chrono_literals;

const std::string PARTIAL_HEAD = "GET /slow HTTP/1.1\r\nHost: x\r\n";

http::ServerLimits limits_with(std::size_t max_connections, std::chrono::milliseconds head) {
    http::ServerLimits limits;
    limits.max_connections = max_connections;
    limits.head_timeout = head;
    limits.idle_timeout = 60s;
    return limits;
}

TEST(ConnectionLimits, AHeadThatArrivesTooSlowlyClosesTheConnectionWithoutAReply) {
    TestServer served(limits_with(16, 400ms));
    RawSocket slow(served.port());
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send(PARTIAL_HEAD));
    // One header byte at a time, each well within the time one read may
    // wait: only the deadline for the whole head can end this.
    bool closed = false;
    for (int byte = 0; byte < 200 && !closed; ++byte) {
        slow.send("a");
        closed = slow.closed_within(50ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(slow.received(), "");

    RawSocket quick(served.port());
    ASSERT_TRUE(quick.send("GET /quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(quick.closed_within(10s));
    EXPECT_EQ(quick.received().rfind("HTTP/1.1 200", 0), 0u) << quick.received();
}

TEST(ConnectionLimits, TheHeadDeadlineRestartsAfterEachReply) {
    // Each reply is one more dot.
    std::atomic<int> replies = 0;
    TestServer served(limits_with(16, 600ms), [&](http::Request&) {
        return http::Response::bytes(200, "text/plain",
                                     std::string(static_cast<std::size_t>(++replies), '.'));
    });
    RawSocket client(served.port());
    // Requests spread over several head deadlines, each head quick.
    for (int round = 1; round <= 4; ++round) {
        ASSERT_TRUE(client.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n")) << round;
        ASSERT_TRUE(client.received_within(std::string(static_cast<std::size_t>(round), '.'), 10s))
            << round;
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_FALSE(client.closed_within(0ms));
}

TEST(ConnectionLimits, ConnectionsBeyondTheCapAreClosedAtOnce) {
    constexpr std::size_t CAP = 3;
    TestServer served(limits_with(CAP, 60s));
    std::list<RawSocket> open;
    for (std::size_t index = 0; index < CAP; ++index) {
        open.emplace_back(served.port());
        ASSERT_TRUE(open.back().send(PARTIAL_HEAD));
    }
    ASSERT_TRUE(served.open_connections_reach(CAP));

    RawSocket beyond(served.port());
    EXPECT_TRUE(beyond.closed_within(10s));
    EXPECT_EQ(beyond.received(), "");

    // The connections within the cap are served, and a freed place serves
    // a new connection.
    ASSERT_TRUE(open.front().send("\r\n"));
    EXPECT_TRUE(open.front().received_within("ok", 10s));
    open.pop_front();
    ASSERT_TRUE(served.open_connections_reach(CAP - 1));
    RawSocket next(served.port());
    ASSERT_TRUE(next.send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(next.received_within("ok", 10s));
}

TEST(ConnectionLimits, StatusIsAnsweredWhileManySlowConnectionsAreOpen) {
    ServedApp served;
    constexpr int SLOW = 200; // far more than a fixed pool of workers
    std::list<RawSocket> slow;
    for (int index = 0; index < SLOW; ++index) {
        slow.emplace_back(served.port());
        ASSERT_TRUE(slow.back().send(PARTIAL_HEAD));
    }
    // They keep trickling header bytes, so none of them ends by itself.
    std::atomic<bool> answered = false;
    std::thread trickle([&] {
        for (int second = 0; second < 60 && !answered; ++second) {
            for (auto& connection : slow) {
                connection.send("a");
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    auto client = served.client();
    client.set_read_timeout(30, 0);
    const auto status = client.Get("/api/status", with_origin(LOCAL_ORIGIN));
    answered = true;
    trickle.join();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    int still_open = 0;
    for (auto& connection : slow) {
        still_open += connection.closed_within(0ms) ? 0 : 1;
    }
    EXPECT_EQ(still_open, SLOW) << "the status reply waited for slow connections to end";
}

TEST(ConnectionLimits, FinishClosesIdleConnectionsAndShutsBusyOnesDownAfterTheGrace) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    TestServer served(limits_with(16, 60s), [&](http::Request& request) {
        if (request.path() == "/busy") {
            entered.set_value();
            released.wait();
        }
        return http::Response::bytes(200, "text/plain", "ok");
    });
    RawSocket idle(served.port());
    ASSERT_TRUE(idle.send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.received_within("ok", 10s));
    RawSocket busy(served.port());
    ASSERT_TRUE(busy.send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
    entered.get_future().wait();

    served.server().request_stop();
    EXPECT_FALSE(served.server().finish(200ms)); // the busy request still runs
    EXPECT_TRUE(idle.closed_within(10s));
    EXPECT_TRUE(busy.closed_within(10s)); // shut down: its reply cannot go out
    EXPECT_EQ(busy.received(), "");
    release.set_value();
}

TEST(ConnectionLimits, AnUploadThatStallsEndsWhenTheServerFinishes) {
    std::promise<void> entered;
    std::promise<std::size_t> body_read;
    TestServer served(limits_with(16, 60s), [&](http::Request& request) {
        entered.set_value();
        body_read.set_value(request.read_body(1 << 20).value_or("").size());
        return http::Response::bytes(200, "text/plain", "ok");
    });
    RawSocket upload(served.port());
    ASSERT_TRUE(upload.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                            std::string(1000, 'u')));
    // Stopped only once its handler runs: before that the connection is
    // still idle and closes at once, which another case shows.
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    served.server().request_stop();
    served.server().finish(100ms);
    auto outcome = body_read.get_future();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    EXPECT_LT(outcome.get(), 100000u); // the handler saw its body end short
    EXPECT_TRUE(upload.closed_within(10s));
}

} // namespace
} // namespace orvik::testing
