// One HTTP request as handlers see it. The body is not read in advance: a
// handler reads it once, either whole (read_body, read_json) or as a streamed
// multipart form (read_form). The server drops whatever is left unread when
// that is little, and otherwise closes the connection after the reply.
#pragma once

#include "agent/http/multipart.hpp"
#include "common/json.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::http {

// Largest JSON body kept in memory; 500 combine entries with their settings
// fit many times over.
inline constexpr std::size_t MAX_JSON_BODY_BYTES = 8 * 1048576;
// Largest total of a multipart form's text fields (names and values); the
// file parts stream instead.
inline constexpr std::size_t MAX_FORM_TEXT_BYTES = 65536;
// Most bytes of a body left unread by its handler that are read and dropped
// so that the connection can carry the next request; a longer rest closes
// the connection instead.
inline constexpr std::size_t MAX_DRAINED_BODY_BYTES = 1048576;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using QueryList = std::vector<std::pair<std::string, std::string>>;

// Where the bytes of a body come from (the server's connection, or a test).
class BodySource {
  public:
    using Receiver = std::function<bool(const char* data, std::size_t size)>;
    using PartStart = std::function<bool(const FormPart& part)>;
    virtual ~BodySource() = default;
    // Streams the raw body; a receiver returning false aborts. False when the
    // body could not be read.
    virtual bool read(const Receiver& receiver) = 0;
    // Streams a multipart/form-data body: on_part at the start of each part,
    // then on_data with that part's bytes. False on a malformed body.
    virtual bool read_multipart(const PartStart& on_part, const Receiver& on_data) = 0;
    // True when the request announces a body (Content-Length > 0 or chunked).
    virtual bool has_body() const = 0;
    virtual bool is_multipart() const = 0;
    // True once every byte of the body has been read.
    virtual bool complete() const = 0;
    // Reads and drops the rest of the body when it holds at most `limit`
    // bytes (a body of unknown length: while no more than `limit` bytes
    // came). True when the body has then been read to its end.
    virtual bool drain(std::size_t limit) = 0;
};

class Request {
  public:
    Request(std::string method, std::string path, HeaderList headers, QueryList query,
            std::unique_ptr<BodySource> body = nullptr);

    const std::string& method() const noexcept { return method_; }
    const std::string& path() const noexcept { return path_; }

    // First value of a header, name compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    // First value of a query parameter.
    std::optional<std::string> query(std::string_view name) const;

    // An integer query parameter, `fallback` when absent. A value that is not
    // an integer or lies outside [minimum, maximum] raises
    // RequestValidationError (loc {"query", name}).
    std::int64_t query_int(std::string_view name, std::int64_t fallback, std::int64_t minimum,
                           std::int64_t maximum) const;

    // A path parameter of the matched route (one path segment, as text).
    const std::string& path_param(std::string_view name) const;
    // A path parameter read as an integer; RequestValidationError otherwise.
    std::int64_t path_int(std::string_view name) const;

    // The whole body as bytes ("" when there is none), or nullopt when it is
    // longer than `limit` (the rest is still read and dropped). Reads it once.
    std::optional<std::string> read_body(std::size_t limit = MAX_JSON_BODY_BYTES);
    // The body parsed as JSON; nullopt when it is not valid JSON or longer
    // than MAX_JSON_BODY_BYTES or nesting deeper than MAX_JSON_DEPTH (an empty
    // body is not JSON either). Reads it once.
    std::optional<Json> read_json();
    // Streams a multipart/form-data body. Parts named in `file_fields` go to
    // `open_file`, whose sink receives the part's bytes in pieces of exactly
    // `piece_size` bytes (the last piece of a part may be shorter); other
    // parts are collected as text fields (text beyond MAX_FORM_TEXT_BYTES in
    // all raises RequestValidationError). Anything a sink or opener throws
    // stops the writing, the rest of the body is discarded, and the
    // exception is rethrown here. A body that is not multipart or is
    // malformed raises RequestValidationError. Reads the body once.
    // Only the first `max_file_parts` file parts are kept and opened; the
    // headers of all file parts after the first count against the text
    // budget. A part's file name is kept as valid UTF-8 text
    // (valid_utf8_text).
    FormFields read_form(const std::vector<std::string>& file_fields,
                         const FilePartOpener& open_file,
                         std::size_t piece_size = DEFAULT_PIECE_SIZE,
                         std::size_t max_file_parts = std::numeric_limits<std::size_t>::max());

    // Reads and drops what is left of the body when that is at most `limit`
    // bytes. True when the whole body has then been read (or there was
    // none), so the connection can carry another request; the server closes
    // it otherwise.
    bool finish_body(std::size_t limit = MAX_DRAINED_BODY_BYTES) noexcept;

    // Set by the router when a route matches.
    void set_path_params(std::map<std::string, std::string, std::less<>> params);

    // True once the client has closed its connection, so that heavy work
    // for it can stop. Asked from another thread than the handler's, a few
    // times a second; false when the server gave no probe.
    bool client_gone() const;
    // Set by the server before the handler runs; the probe must stay valid
    // and thread-safe while the request is handled.
    void set_client_gone_probe(std::function<bool()> probe);

  private:
    void take_body();

    std::string method_;
    std::string path_;
    HeaderList headers_;
    QueryList query_;
    std::map<std::string, std::string, std::less<>> path_params_;
    std::unique_ptr<BodySource> body_;
    bool body_taken_ = false;
    std::function<bool()> client_gone_;
};

} // namespace orvik::http
