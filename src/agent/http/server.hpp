// The HTTP server: cpp-httplib underneath, every request handed to one
// pipeline function (the application: middleware + router).
#pragma once

#include "agent/http/request.hpp"
#include "agent/http/response.hpp"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace httplib {
class Server;
}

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

class HttpServer {
  public:
    // Each keep-alive connection holds a worker while it is open, so this is
    // also the number of connections served at once.
    static constexpr std::size_t DEFAULT_WORKER_THREADS = 64;

    explicit HttpServer(Pipeline pipeline, std::size_t worker_threads = DEFAULT_WORKER_THREADS);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // Binds the listening socket; port 0 picks a free port. Returns the bound
    // port; throws BindError.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns at once when stop() came first.
    void serve();
    // Stops serving; safe from any thread (a signal watcher, a test) and
    // before serve(). Returns once serve() has returned.
    void stop();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::mutex mutex_;
    std::condition_variable serving_changed_;
    bool stop_requested_ = false;
    bool serving_ = false;
    bool stop_sent_ = false;
};

} // namespace orvik::http
