// The HTTP server: its own accept loop and connection threads, with
// cpp-httplib parsing requests and writing replies, every request handed to
// one pipeline function (the application: middleware + router).
#pragma once

#include "agent/http/request.hpp"
#include "agent/http/response.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvik::http {

using Pipeline = std::function<Response(Request& request)>;

// The port could not be bound (already taken, no permission, bad address).
class BindError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The reply to a failure that escaped the pipeline: 500
// {"detail": "Internal Server Error"}, nothing else (no CORS, no Cache-Control).
Response internal_error_reply();

// What the server allows its clients.
struct ServerLimits {
    // Open connections; one beyond is closed as soon as it is accepted.
    std::size_t max_connections = 2048;
    // A request head must be complete this long after the connection opened
    // or its previous reply was sent; otherwise the connection is closed.
    std::chrono::milliseconds head_timeout{10'000};
    // A connection that sends nothing for this long is closed.
    std::chrono::milliseconds idle_timeout{5'000};
    // Longest wait for the peer while a request is read or a reply sent.
    std::chrono::milliseconds io_timeout{5'000};
};

// Each connection is served on a thread of its own, so a slow or busy
// client never holds up another one; heavy work is bounded where it runs.
class HttpServer {
  public:
    explicit HttpServer(Pipeline pipeline, ServerLimits limits = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // stop(): waits for every connection.
    ~HttpServer();

    // Binds the listening socket; port 0 picks a free port. Returns the bound
    // port; throws BindError.
    int bind(const std::string& host, int port);
    // Accepts connections until request_stop(); returns at once when that
    // came first. Connections still open go on until finish() or stop().
    void serve();
    // Makes serve() return soon; never blocks, safe from any thread (a
    // signal watcher) and before serve().
    void request_stop() noexcept;
    // After serve() has returned: no request starts any more, idle
    // connections close at once, and requests being handled get `grace` to
    // finish; then every connection is shut down (a handler waiting for its
    // peer fails) and given a short moment more. True when no connection is
    // left; otherwise the server must outlive the threads still handling
    // requests (the process is ending).
    bool finish(std::chrono::milliseconds grace);
    // request_stop(), then waits for serve() to return and for every
    // connection to end, without a bound. Safe from any thread.
    void stop();

    std::size_t open_connections() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace orvik::http
