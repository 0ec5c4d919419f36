#include "agent/http/server.hpp"

#include "agent/agent_log.hpp"
#include "agent/http/connection_set.hpp"
#include "agent/http/connection_stream.hpp"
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

// The connection streams of the requests being handled, by the library's
// request object: its handlers are not told which stream they serve.
class RequestStreams {
  public:
    // Names the stream of one request for as long as it lives.
    class Registration {
      public:
        explicit Registration(RequestStreams& streams) : streams_(streams) {}
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() {
            if (request_) {
                std::lock_guard lock(streams_.mutex_);
                streams_.streams_.erase(request_);
            }
        }
        void add(const httplib::Request& request, ConnectionStream& stream) {
            std::lock_guard lock(streams_.mutex_);
            streams_.streams_[&request] = &stream;
            request_ = &request;
        }

      private:
        RequestStreams& streams_;
        const httplib::Request* request_ = nullptr;
    };

    ConnectionStream* find(const httplib::Request& request) const {
        std::lock_guard lock(mutex_);
        const auto found = streams_.find(&request);
        return found == streams_.end() ? nullptr : found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<const httplib::Request*, ConnectionStream*> streams_;
};

// The body of a request with a content reader: streamed from the connection.
// A plain body is handed on straight from the stream's buffer in large
// pieces; the library's reader copies every body through a 4 KiB buffer.
class ConnectionBody final : public BodySource {
  public:
    ConnectionBody(const httplib::Request& request, const httplib::ContentReader& reader,
                   ConnectionStream* stream)
        : request_(request), reader_(reader), stream_(stream),
          plain_length_(stream ? plain_body_length(request) : std::nullopt) {}

    bool read(const Receiver& receiver) override {
        if (plain_length_) {
            return stream_->read_through(*plain_length_, receiver);
        }
        return reader_([&](const char* data, std::size_t size) { return receiver(data, size); });
    }

    bool read_multipart(const PartStart& on_part, const Receiver& on_data) override {
        auto read_raw = [this](const Receiver& receiver) {
            if (plain_length_) {
                return stream_->read_through(*plain_length_, receiver);
            }
            const HiddenFormType hidden(request_);
            return reader_(receiver);
        };
        return read_multipart_body(request_.get_header_value("Content-Type"), read_raw, on_part,
                                   on_data);
    }

    bool has_body() const override { return announces_body(request_); }
    bool is_multipart() const override { return request_.is_multipart_form_data(); }

  private:
    const httplib::Request& request_;
    const httplib::ContentReader& reader_;
    ConnectionStream* stream_;
    const std::optional<std::size_t> plain_length_;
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
    RequestStreams streams;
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
            {
                RequestStreams::Registration registration(streams);
                processed = processor.process(stream, last, closed, [&](httplib::Request& request) {
                    stream.head_received();
                    use.begin_request();
                    if (request.method != "GET" && request.method != "OPTIONS") {
                        registration.add(request, stream); // a handler that reads a body
                    }
                    began = true;
                });
            }
            const bool sent = stream.flush();
            if (began) {
                use.end_request();
            }
            // A head that came too late closes the connection, whatever the
            // library made of the part that arrived.
            if (!processed || !sent || closed || last || stream.head_late()) {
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
    auto serve_one = [pipeline, connections = &parts_->connections](
                         const httplib::Request& in, httplib::Response& out,
                         std::unique_ptr<BodySource> body) {
        if (has_conflicting_content_length(in)) {
            Response refusal = Response::detail(400, "Bad Request");
            refusal.set_header("Connection", "close");
            write_reply(std::move(refusal), out);
            return;
        }
        Request request = make_request(in, std::move(body));
        request.set_client_gone_probe(
            [connections, peer = platform::SocketAddress{in.remote_addr, in.remote_port}] {
                return connections->request_abandoned(peer);
            });
        try {
            Response reply = pipeline(request);
            request.discard_body();
            write_reply(std::move(reply), out);
        } catch (const std::exception& error) {
            request.discard_body();
            agent_log().warning(std::string("Unhandled error in ") + in.method + " " + in.path +
                                ": " + error.what());
            answer_internal_error(out);
        } catch (...) {
            request.discard_body();
            agent_log().warning(std::string("Unhandled error in ") + in.method + " " + in.path);
            answer_internal_error(out);
        }
    };
    auto plain = [serve_one](const httplib::Request& in, httplib::Response& out) {
        serve_one(in, out, nullptr);
    };
    auto streamed = [serve_one, streams = &parts_->streams](const httplib::Request& in,
                                                            httplib::Response& out,
                                                            const httplib::ContentReader& reader) {
        serve_one(in, out, std::make_unique<ConnectionBody>(in, reader, streams->find(in)));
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
