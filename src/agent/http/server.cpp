#include "agent/http/server.hpp"

#include "agent/agent_log.hpp"
#include "platform/listen_socket.hpp"
#include "platform/private_files.hpp"

#include <httplib.h>

#include <cstdio>
#include <vector>

namespace orvik::http {

namespace {

constexpr std::size_t FILE_PIECE_BYTES = 65536;
constexpr std::size_t KEEP_ALIVE_REQUESTS = 10000;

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

// The body of a request with a content reader: streamed from the connection.
class ConnectionBody final : public BodySource {
  public:
    ConnectionBody(const httplib::Request& request, const httplib::ContentReader& reader)
        : request_(request), reader_(reader) {}

    bool read(const Receiver& receiver) override {
        return reader_([&](const char* data, std::size_t size) { return receiver(data, size); });
    }

    bool read_multipart(const PartStart& on_part, const Receiver& on_data) override {
        return reader_(
            [&](const httplib::MultipartFormData& part) {
                return on_part(FormPart{part.name, part.filename, part.content_type});
            },
            [&](const char* data, std::size_t size) { return on_data(data, size); });
    }

    bool has_body() const override { return announces_body(request_); }
    bool is_multipart() const override { return request_.is_multipart_form_data(); }

  private:
    const httplib::Request& request_;
    const httplib::ContentReader& reader_;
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

HttpServer::HttpServer(Pipeline pipeline, std::size_t worker_threads)
    : server_(std::make_unique<httplib::Server>()) {
    auto serve_one = [pipeline](const httplib::Request& in, httplib::Response& out,
                                std::unique_ptr<BodySource> body) {
        if (has_conflicting_content_length(in)) {
            Response refusal = Response::detail(400, "Bad Request");
            refusal.set_header("Connection", "close");
            write_reply(std::move(refusal), out);
            return;
        }
        Request request = make_request(in, std::move(body));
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
    auto streamed = [serve_one](const httplib::Request& in, httplib::Response& out,
                                const httplib::ContentReader& reader) {
        serve_one(in, out, std::make_unique<ConnectionBody>(in, reader));
    };
    const std::string any_path = "/.*";
    server_->Get(any_path, plain);
    server_->Options(any_path, plain);
    server_->Post(any_path, streamed);
    server_->Put(any_path, streamed);
    server_->Patch(any_path, streamed);
    server_->Delete(any_path, streamed);
    server_->set_exception_handler([](const httplib::Request&, httplib::Response& out,
                                      std::exception_ptr) { answer_internal_error(out); });
    server_->set_socket_options([](socket_t socket) {
        platform::set_listen_socket_options(static_cast<std::intptr_t>(socket));
    });
    // Headers and body go out as separate sends; with Nagle's algorithm the
    // second waits for the peer's delayed acknowledgement (about 40 ms) on
    // every keep-alive reply. Accepted sockets inherit the option.
    server_->set_tcp_nodelay(true);
    // A page's calls share a few connections; closing one after every fifth
    // request (the library's default) makes the next call wait for a new
    // connection and a free worker. Idle connections still close after the
    // keep-alive timeout.
    server_->set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    server_->new_task_queue = [worker_threads] { return new httplib::ThreadPool(worker_threads); };
}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::bind(const std::string& host, int port) {
    int bound = port == 0 ? server_->bind_to_any_port(host)
                          : (server_->bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        throw BindError("cannot listen on " + host + ":" + std::to_string(port) +
                        " (the port is already in use or not available)");
    }
    return bound;
}

void HttpServer::serve() {
    {
        std::lock_guard lock(mutex_);
        if (stop_requested_) {
            return;
        }
        serving_ = true;
    }
    server_->listen_after_bind();
    {
        std::lock_guard lock(mutex_);
        serving_ = false;
    }
    serving_changed_.notify_all();
}

void HttpServer::stop() {
    std::unique_lock lock(mutex_);
    stop_requested_ = true;
    // The server may not have entered its accept loop yet; repeat until
    // serve() has returned.
    while (serving_) {
        if (!stop_sent_ && server_->is_running()) {
            server_->stop();
            stop_sent_ = true;
        }
        serving_changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

} // namespace orvik::http
