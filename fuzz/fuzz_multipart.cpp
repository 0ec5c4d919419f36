// libFuzzer target for the streamed multipart reader: cpp-httplib parses a
// POST whose body is the input (after three control bytes) from a stream
// that hands out reads of a chosen size, its raw body goes through our
// MultipartReader as the agent's server does, and Request::read_form reads
// the form as the upload endpoint does (one kept file part, small pieces).
//   byte 0: size of each read from the stream (1 to 255, 0 = everything)
//   byte 1: piece size of the file sink (1 to 64)
//   byte 2: index of the file part whose opener throws (255 = none)
// Every piece but a part's last is exactly the piece size, the text fields
// stay within their budget, at most one file part is kept, file names are
// valid UTF-8, and an opener's exception comes back out of read_form.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "agent/http/hidden_form_type.hpp"
#include "agent/http/http_error.hpp"
#include "agent/http/multipart_reader.hpp"
#include "agent/http/request.hpp"
#include "common/utf8_text.hpp"

namespace {

constexpr std::size_t CONTROL_BYTES = 3;
const std::string BOUNDARY = "orvikfuzz";

// The whole request in memory; replies are dropped.
class MemoryStream final : public httplib::Stream {
  public:
    MemoryStream(std::string_view input, std::size_t read_size)
        : input_(input), read_size_(read_size) {}

    bool is_readable() const override { return position_ < input_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* data, size_t size) override {
        std::size_t take = std::min(size, input_.size() - position_);
        if (read_size_ != 0) {
            take = std::min(take, read_size_);
        }
        std::copy_n(input_.data() + position_, take, data);
        position_ += take;
        return static_cast<ssize_t>(take);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 1;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8008;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

  private:
    std::string_view input_;
    std::size_t read_size_;
    std::size_t position_ = 0;
};

class RequestProcessor final : public httplib::Server {
  public:
    void process(httplib::Stream& stream) {
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }
};

class StreamedBody final : public orvik::http::BodySource {
  public:
    StreamedBody(const httplib::Request& request, const httplib::ContentReader& reader)
        : request_(request), reader_(reader) {}
    bool read(const Receiver& receiver) override {
        used_ = true;
        return reader_([&](const char* data, std::size_t size) { return receiver(data, size); });
    }
    bool read_multipart(const PartStart& on_part, const Receiver& on_data) override {
        auto read_raw = [this](const Receiver& receiver) {
            const orvik::http::HiddenFormType hidden(request_);
            used_ = true;
            return reader_(receiver);
        };
        return orvik::http::read_multipart_body(request_.get_header_value("Content-Type"), read_raw,
                                                on_part, on_data);
    }
    bool has_body() const override { return true; }
    bool is_multipart() const override { return request_.is_multipart_form_data(); }
    bool complete() const override { return used_; }
    bool drain(std::size_t) override { return used_; }

  private:
    const httplib::Request& request_;
    const httplib::ContentReader& reader_;
    bool used_ = false;
};

struct OpenerFailure {};

struct FormRun {
    std::size_t piece_size;
    std::size_t failing_part;
    std::size_t body_size;
};

void read_form(const httplib::Request& in, const httplib::ContentReader& reader,
               const FormRun& run) {
    orvik::http::Request request("POST", in.path, {}, {},
                                 std::make_unique<StreamedBody>(in, reader));
    std::size_t opened = 0;
    bool opener_threw = false;
    std::size_t received = 0;
    auto open = [&](const orvik::http::FormPart& part) -> orvik::http::PieceSink {
        if (part.filename != orvik::valid_utf8_text(part.filename)) {
            std::abort(); // a file name that is not valid UTF-8 reached the opener
        }
        if (opened++ == run.failing_part) {
            opener_threw = true;
            throw OpenerFailure{};
        }
        auto last_piece = std::make_shared<std::size_t>(run.piece_size);
        return [&received, last_piece, &run](std::string_view piece) {
            if (piece.empty() || piece.size() > run.piece_size || *last_piece != run.piece_size) {
                std::abort(); // only a part's last piece may be short
            }
            *last_piece = piece.size();
            received += piece.size();
        };
    };
    try {
        const orvik::http::FormFields fields = request.read_form({"file"}, open, run.piece_size, 1);
        if (opener_threw) {
            std::abort(); // the opener's exception was swallowed
        }
        if (fields.files.size() > 1 || opened > 1 || received > run.body_size) {
            std::abort();
        }
        std::size_t text_bytes = 0;
        for (const auto& [name, value] : fields.text) {
            text_bytes += name.size() + value.size();
        }
        if (text_bytes > orvik::http::MAX_FORM_TEXT_BYTES) {
            std::abort(); // text fields beyond their budget were kept
        }
    } catch (const OpenerFailure&) {
    } catch (const orvik::http::RequestValidationError&) {
        if (opener_threw) {
            std::abort(); // the opener's exception was replaced
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < CONTROL_BYTES) {
        return 0;
    }
    const FormRun run{static_cast<std::size_t>(data[1] % 64) + 1,
                      data[2] == 255 ? SIZE_MAX : static_cast<std::size_t>(data[2]),
                      size - CONTROL_BYTES};
    const std::string_view body(reinterpret_cast<const char*>(data + CONTROL_BYTES),
                                size - CONTROL_BYTES);
    std::string input = "POST /api/documents HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: multipart/form-data; boundary=" +
                        BOUNDARY + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n";
    input.append(body);

    RequestProcessor processor;
    processor.Post("/.*",
                   [&run](const httplib::Request& in, httplib::Response&,
                          const httplib::ContentReader& reader) { read_form(in, reader, run); });
    MemoryStream stream(input, data[0]);
    processor.process(stream);
    return 0;
}
