// An HttpServer of its own on an ephemeral loopback port, served on a
// background thread, with a pipeline given by the test.
#pragma once

#include "agent/http/server.hpp"

#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>

namespace orvik::testing {

class TestServer {
  public:
    // Without a pipeline every request is answered 200 "ok".
    explicit TestServer(http::ServerLimits limits, http::Pipeline pipeline = nullptr)
        : server_(
              pipeline
                  ? std::move(pipeline)
                  : [](http::Request&) { return http::Response::bytes(200, "text/plain", "ok"); },
              limits) {
        port_ = server_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_.serve(); });
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() {
        server_.stop();
        thread_.join();
    }

    http::HttpServer& server() { return server_; }
    int port() const { return port_; }

    // Waits until `count` connections are open (the server's own count).
    bool open_connections_reach(std::size_t count) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (server_.open_connections() == count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    http::HttpServer server_;
    int port_ = 0;
    std::thread thread_;
};

} // namespace orvik::testing
