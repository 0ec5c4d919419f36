#include "agent/http/server.hpp"

#include "agent/agent_log.hpp"
#include "agent/http/connection_set.hpp"
#include "agent/http/connection_stream.hpp"
#include "agent/http/header_name.hpp"
#include "agent/http/hidden_form_type.hpp"
#include "agent/http/multipart_reader.hpp"
#include "common/stop_budget.hpp"
#include "platform/private_files.hpp"
#include "platform/tcp_socket.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvik::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t FILE_PIECE_BYTES = 65536;
// A page's calls share a few connections; closing one after a handful of
// requests would make the next call wait for a new connection.
constexpr std::size_t KEEP_ALIVE_REQUESTS = 10000;
// Handlers, and the heavy work they run (MuPDF renders and preparations),
// run on connection threads: the stack of an ordinary thread. Untouched
// stack pages cost no memory, only address space.
constexpr std::size_t CONNECTION_STACK_BYTES = 8 * 1024 * 1024;
// Longest wait of the accept loop and of an idle connection between two
// looks at whether the server stops.
constexpr std::chrono::milliseconds ACCEPT_SLICE{500};
constexpr std::chrono::milliseconds IDLE_SLICE{1000};
// After the grace of finish(), connections that were shut down get this
// long to end.
constexpr std::chrono::milliseconds SHUT_DOWN_WAIT = stop_budget::CONNECTION_SHUT_DOWN;

// RequestProcessor reaches past cpp-httplib's public interface: it calls the
// protected process_request and plants the protected svr_sock_. Both are
// written against this exact version. On an upgrade, check in the library's
// source that process_request keeps its signature, parses one request from
// the stream, calls the head callback before routing and writes the reply;
// that write_content_with_provider still takes an invalid svr_sock_ as
// "shutting down" and cuts the reply; then run the ServerReachIn cases of
// tests/agent, which fail when either moves.
static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "agent/http/server.cpp is written against cpp-httplib 0.11.4: see above");

// cpp-httplib's parsing, routing and reply writing, one request at a time on
// a stream of ours.
class RequestProcessor final : public httplib::Server {
  public:
    // The library's own accept loop is not used; a listening socket that
    // looks open keeps replies written by content providers from being cut
    // as if the server were shutting down. It is never used as a socket. (The
    // largest socket_t is Windows' INVALID_SOCKET, so one below it.)
    RequestProcessor() { svr_sock_ = std::numeric_limits<socket_t>::max() - 1; }

    bool process(httplib::Stream& stream, bool close_connection, bool& connection_closed,
                 const std::function<void(httplib::Request&)>& on_head) {
        return process_request(stream, close_connection, connection_closed, on_head);
    }
};

bool announces_body(const httplib::Request& request) {
    if (request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) {
        return true;
    }
    const std::string length = request.get_header_value("Content-Length");
    return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

// Content-Length given twice with different values: where the body ends is
// ambiguous, so the request is refused and the connection closed.
bool has_conflicting_content_length(const httplib::Request& request) {
    const std::size_t count = request.get_header_value_count("Content-Length");
    const std::string first = request.get_header_value("Content-Length");
    for (std::size_t index = 1; index < count; ++index) {
        if (request.get_header_value("Content-Length", index) != first) {
            return true;
        }
    }
    return false;
}

// The length of a body that can be read straight from the connection: one
// plain decimal Content-Length, without Transfer-Encoding or Content-Encoding
// (which the library decodes). nullopt for every other body.
std::optional<std::size_t> plain_body_length(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding") || request.has_header("Content-Encoding")) {
        return std::nullopt;
    }
    const std::string length = request.get_header_value("Content-Length");
    if (length.empty() || length.size() > 18 ||
        length.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoull(length));
}

// What the handler of one request needs of its connection: the library's
// handlers are not told which connection they serve.
struct RequestLink {
    ConnectionStream* stream = nullptr;
    // Set once the pipeline has answered the request; the library's own
    // refusals (a malformed head, a method without handlers) leave the
    // rest of the request unread, and end the connection.
    bool handled = false;
    // Set by the handler: the connection ends after this reply.
    bool close_after_reply = false;
};

// The links of the requests being handled, by the library's request object.
class RequestLinks {
  public:
    // Names the link of one request for as long as it lives.
    class Registration {
      public:
        explicit Registration(RequestLinks& links) : links_(links) {}
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() {
            if (request_) {
                std::lock_guard lock(links_.mutex_);
                links_.links_.erase(request_);
            }
        }
        void add(const httplib::Request& request, RequestLink& link) {
            std::lock_guard lock(links_.mutex_);
            links_.links_[&request] = &link;
            request_ = &request;
        }

      private:
        RequestLinks& links_;
        const httplib::Request* request_ = nullptr;
    };

    RequestLink* find(const httplib::Request& request) const {
        std::lock_guard lock(mutex_);
        const auto found = links_.find(&request);
        return found == links_.end() ? nullptr : found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<const httplib::Request*, RequestLink*> links_;
};

// The body of a request with a content reader: streamed from the connection.
// A plain body is handed on straight from the stream's buffer in large
// pieces; the library's reader copies every body through a 4 KiB buffer.
// What is left of a plain body is known at every moment, so a rest that a
// handler did not read can be dropped; the library's reader (chunked or
// encoded bodies) can only be run once.
class ConnectionBody final : public BodySource {
  public:
    // `reader` is the library's, for requests of the methods it reads a body
    // of; null for the others.
    ConnectionBody(const httplib::Request& request, const httplib::ContentReader* reader,
                   ConnectionStream* stream)
        : request_(request), reader_(reader), stream_(stream),
          remaining_(stream ? plain_body_length(request) : std::nullopt) {}

    bool read(const Receiver& receiver) override { return read_raw(receiver); }

    bool read_multipart(const PartStart& on_part, const Receiver& on_data) override {
        auto read_form_bytes = [this](const Receiver& receiver) {
            if (remaining_) {
                return read_raw(receiver);
            }
            const HiddenFormType hidden(request_);
            return read_raw(receiver);
        };
        return read_multipart_body(request_.get_header_value("Content-Type"), read_form_bytes,
                                   on_part, on_data);
    }

    bool has_body() const override { return announces_body(request_); }
    bool is_multipart() const override { return request_.is_multipart_form_data(); }
    bool complete() const override { return complete_ || !has_body(); }

    bool drain(std::size_t limit) override {
        if (complete()) {
            return true;
        }
        if (broken_ || (remaining_ ? *remaining_ > limit : reader_used_ || !reader_)) {
            return false;
        }
        std::size_t dropped = 0;
        return read_raw([&dropped, limit](const char*, std::size_t size) {
            dropped += size;
            return dropped <= limit;
        });
    }

  private:
    // Hands the body's next bytes to `receiver`, from where the last read
    // stopped; true once the body has been read to its end.
    bool read_raw(const Receiver& receiver) {
        if (remaining_) {
            bool stopped = false;
            const bool whole =
                stream_->read_through(*remaining_, [&](const char* data, std::size_t size) {
                    *remaining_ -= size;
                    stopped = !receiver(data, size);
                    return !stopped;
                });
            complete_ = whole && *remaining_ == 0;
            broken_ = !whole && !stopped; // the connection failed or timed out
            return whole;
        }
        if (reader_used_ || !reader_) {
            return false;
        }
        reader_used_ = true;
        complete_ = (*reader_)(receiver);
        return complete_;
    }

    const httplib::Request& request_;
    const httplib::ContentReader* reader_;
    ConnectionStream* stream_;
    // Bytes of a plain body not read yet; nullopt for other bodies.
    std::optional<std::size_t> remaining_;
    bool reader_used_ = false;
    bool complete_ = false;
    bool broken_ = false;
};

Request make_request(const httplib::Request& source, std::unique_ptr<BodySource> body) {
    HeaderList headers(source.headers.begin(), source.headers.end());
    QueryList query(source.params.begin(), source.params.end());
    return Request(source.method, source.path, std::move(headers), std::move(query),
                   std::move(body));
}

void write_file_reply(Response& reply, httplib::Response& out) {
    // Never through a symbolic link: a link planted in place of a reply file
    // must not serve the file it points to.
    auto file =
        std::make_shared<platform::ReadFile>(platform::open_regular_file_no_follow(*reply.file));
    if (!*file || std::fseek(file->get(), 0, SEEK_END) != 0) {
        throw std::runtime_error("cannot open reply file " + reply.file->string());
    }
    const long size = std::ftell(file->get());
    if (size < 0) {
        throw std::runtime_error("cannot open reply file " + reply.file->string());
    }
    auto after_send = std::move(reply.after_send);
    out.set_content_provider(
        static_cast<std::size_t>(size), reply.content_type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> piece(std::min(length, FILE_PIECE_BYTES));
            if (!*file || std::fseek(file->get(), static_cast<long>(offset), SEEK_SET) != 0) {
                return false;
            }
            const std::size_t got = std::fread(piece.data(), 1, piece.size(), file->get());
            return got > 0 && sink.write(piece.data(), got);
        },
        [file, after_send](bool) {
            file->reset(); // closed before the action, which may remove it
            if (after_send) {
                after_send();
            }
        });
}

void write_reply(Response reply, httplib::Response& out) {
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers()) {
        out.set_header(name, value);
    }
    if (reply.file) {
        write_file_reply(reply, out);
        return;
    }
    if (reply.after_send) {
        auto body = std::make_shared<std::string>(std::move(reply.body));
        auto after_send = std::move(reply.after_send);
        out.set_content_provider(
            body->size(), reply.content_type,
            [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(body->data() + offset, std::min(length, body->size() - offset));
            },
            [after_send](bool) { after_send(); });
        return;
    }
    if (!reply.body.empty() || !reply.content_type.empty()) {
        out.set_content(reply.body, reply.content_type.empty() ? "application/octet-stream"
                                                               : reply.content_type.c_str());
    }
}

void answer_internal_error(httplib::Response& out) {
    out = httplib::Response();
    write_reply(internal_error_reply(), out);
}

// The 500 sent when a reply cannot be written after all (its file is gone):
// it keeps the reply's CORS and caching headers, so the page can read it.
Response failure_with_headers_of(const std::vector<std::pair<std::string, std::string>>& headers) {
    Response failure = internal_error_reply();
    for (const auto& [name, value] : headers) {
        if (same_header_name(name, "Vary") || same_header_name(name, "Cache-Control") ||
            same_header_name(name, "Connection") ||
            (name.size() > 15 && same_header_name(name.substr(0, 15), "Access-Control-"))) {
            failure.set_header(name, value);
        }
    }
    return failure;
}

} // namespace

Response internal_error_reply() {
    return Response::detail(500, "Internal Server Error");
}

struct HttpServer::Parts {
    explicit Parts(ServerLimits server_limits)
        : limits(server_limits),
          connections(limits.max_connections, CONNECTION_STACK_BYTES,
                      [this](const platform::TcpConnection& connection, ConnectionUse& use) {
                          serve_connection(connection, use);
                      }) {}

    void serve_connection(const platform::TcpConnection& connection, ConnectionUse& use) noexcept;
    // Waits for the first byte of the next request; false when the
    // connection should close instead.
    bool await_request(ConnectionStream& stream, const ConnectionUse& use,
                       Clock::time_point idle_until) const;

    const ServerLimits limits;
    RequestProcessor processor;
    // After the processor: connections end before it goes.
    ConnectionSet connections;
    RequestLinks links;
    std::atomic<bool> stop_requested{false};
    std::mutex mutex;
    std::condition_variable serving_changed;
    std::unique_ptr<platform::TcpListener> listener;
    bool serving = false;
};

bool HttpServer::Parts::await_request(ConnectionStream& stream, const ConnectionUse& use,
                                      Clock::time_point idle_until) const {
    for (;;) {
        if (use.closing()) {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(idle_until - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // In slices: where shutting a connection down does not wake its wait,
        // closing is still noticed soon.
        switch (stream.wait_for_request(std::min(left, IDLE_SLICE))) {
        case platform::WaitResult::ready:
            return true;
        case platform::WaitResult::failed:
            return false;
        case platform::WaitResult::timed_out:
            break;
        }
    }
}

void HttpServer::Parts::serve_connection(const platform::TcpConnection& connection,
                                         ConnectionUse& use) noexcept {
    try {
        ConnectionStream stream(connection, limits.io_timeout);
        for (std::size_t served = 0; served < KEEP_ALIVE_REQUESTS; ++served) {
            const auto start = Clock::now();
            stream.await_head(start + limits.head_timeout);
            if (!await_request(stream, use, start + limits.idle_timeout)) {
                return;
            }
            const bool last = served + 1 == KEEP_ALIVE_REQUESTS || use.closing();
            bool closed = false;
            bool processed = false;
            bool began = false;
            RequestLink link;
            {
                RequestLinks::Registration registration(links);
                processed = processor.process(stream, last, closed, [&](httplib::Request& request) {
                    stream.head_received();
                    use.begin_request();
                    link.stream = &stream;
                    registration.add(request, link);
                    began = true;
                });
            }
            const bool sent = stream.flush();
            if (began) {
                use.end_request();
            }
            if (sent && began && (link.close_after_reply || !link.handled)) {
                // The rest of a body is still arriving: let the peer read
                // the reply before the connection goes.
                stream.close_after_sending([&use] { return use.closing(); });
                return;
            }
            // A head that came too late closes the connection, whatever the
            // library made of the part that arrived; so does one it refused.
            if (!processed || !sent || !began || closed || last || stream.head_late()) {
                return;
            }
        }
    } catch (const std::exception& error) {
        agent_log().warning(std::string("Connection failed: ") + error.what());
    } catch (...) {
        agent_log().warning("Connection failed");
    }
}

HttpServer::HttpServer(Pipeline pipeline, ServerLimits limits)
    : parts_(std::make_unique<Parts>(limits)) {
    // Every connection holds a socket; files and the store need more.
    platform::allow_open_files(limits.max_connections + 1024);
    auto serve_one = [pipeline, connections = &parts_->connections,
                      links = &parts_->links](const httplib::Request& in, httplib::Response& out,
                                              std::unique_ptr<BodySource> body) {
        Request request = make_request(in, std::move(body));
        // A reply sent before its request's body was read whole ends the
        // connection, unless the little that is left is dropped first.
        const auto send = [&](Response reply, bool framed) {
            if (!framed || !request.finish_body()) {
                reply.set_header("Connection", "close");
                if (RequestLink* link = links->find(in)) {
                    link->close_after_reply = true;
                }
            }
            if (RequestLink* link = links->find(in)) {
                link->handled = true;
            }
            const auto headers = reply.headers();
            try {
                write_reply(std::move(reply), out);
            } catch (const std::exception& error) {
                agent_log().warning(std::string("Unhandled error in ") + in.method + " " + in.path +
                                    ": " + error.what());
                out = httplib::Response();
                write_reply(failure_with_headers_of(headers), out);
            }
        };
        if (has_conflicting_content_length(in)) {
            send(Response::detail(400, "Bad Request"), false);
            return;
        }
        request.set_client_gone_probe(
            [connections, peer = platform::SocketAddress{in.remote_addr, in.remote_port}] {
                return connections->request_abandoned(peer);
            });
        std::optional<Response> reply;
        try {
            reply = pipeline(request);
        } catch (const std::exception& error) {
            agent_log().warning(std::string("Unhandled error in ") + in.method + " " + in.path +
                                ": " + error.what());
        } catch (...) {
            agent_log().warning(std::string("Unhandled error in ") + in.method + " " + in.path);
        }
        send(reply ? std::move(*reply) : internal_error_reply(), true);
    };
    // The library reads no body of a GET or an OPTIONS request: one that
    // came with a body is read from the connection (or ends it).
    auto plain = [serve_one, links = &parts_->links](const httplib::Request& in,
                                                     httplib::Response& out) {
        const RequestLink* link = links->find(in);
        serve_one(in, out,
                  std::make_unique<ConnectionBody>(in, nullptr, link ? link->stream : nullptr));
    };
    auto streamed = [serve_one, links = &parts_->links](const httplib::Request& in,
                                                        httplib::Response& out,
                                                        const httplib::ContentReader& reader) {
        const RequestLink* link = links->find(in);
        serve_one(in, out,
                  std::make_unique<ConnectionBody>(in, &reader, link ? link->stream : nullptr));
    };
    httplib::Server& processor = parts_->processor;
    const std::string any_path = "/.*";
    processor.Get(any_path, plain);
    processor.Options(any_path, plain);
    processor.Post(any_path, streamed);
    processor.Put(any_path, streamed);
    processor.Patch(any_path, streamed);
    processor.Delete(any_path, streamed);
    processor.set_exception_handler([](const httplib::Request&, httplib::Response& out,
                                       std::exception_ptr) { answer_internal_error(out); });
    // Only for the Keep-Alive header of replies: the loop above applies them.
    processor.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    processor.set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits.idle_timeout).count());
}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::bind(const std::string& host, int port) {
    try {
        auto listener = std::make_unique<platform::TcpListener>(host, port);
        const int bound = listener->port();
        std::lock_guard lock(parts_->mutex);
        parts_->listener = std::move(listener);
        return bound;
    } catch (const platform::ListenError&) {
        throw BindError("cannot listen on " + host + ":" + std::to_string(port) +
                        " (the port is already in use or not available)");
    }
}

void HttpServer::serve() {
    Parts& parts = *parts_;
    {
        std::lock_guard lock(parts.mutex);
        if (parts.stop_requested || !parts.listener) {
            return;
        }
        parts.serving = true;
    }
    while (!parts.stop_requested) {
        auto connection = parts.listener->accept(ACCEPT_SLICE, parts.limits.io_timeout);
        if (connection && !parts.stop_requested) {
            parts.connections.admit(std::move(*connection));
        }
    }
    parts.connections.close();
    {
        std::lock_guard lock(parts.mutex);
        parts.listener.reset(); // the port is free again
        parts.serving = false;
    }
    parts.serving_changed.notify_all();
}

void HttpServer::request_stop() noexcept {
    parts_->stop_requested = true;
    std::lock_guard lock(parts_->mutex);
    if (parts_->listener) {
        parts_->listener->interrupt();
    }
}

bool HttpServer::finish(std::chrono::milliseconds grace) {
    ConnectionSet& connections = parts_->connections;
    connections.close();
    if (connections.wait_until_empty(Clock::now() + grace)) {
        return true;
    }
    connections.shut_down_all();
    return connections.wait_until_empty(Clock::now() + SHUT_DOWN_WAIT);
}

void HttpServer::stop() {
    request_stop();
    {
        std::unique_lock lock(parts_->mutex);
        parts_->serving_changed.wait(lock, [this] { return !parts_->serving; });
    }
    parts_->connections.close();
    parts_->connections.wait_until_empty(std::nullopt);
}

std::size_t HttpServer::open_connections() const {
    return parts_->connections.size();
}

} // namespace orvik::http
