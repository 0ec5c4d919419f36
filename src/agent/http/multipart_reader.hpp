// Streaming reader of multipart/form-data bodies. It is fed the raw body in
// chunks of any size, reports each part's header and passes the part's bytes
// on as they come: between two chunks it holds back at most the few bytes
// that may begin a delimiter, and a part's header block, which is bounded.
//
// Accepted shape: an optional preamble (dropped) ended by a line break, then
// "--boundary"; parts separated by "\r\n--boundary"; each delimiter line may
// end in spaces or tabs before its "\r\n"; the body ends with
// "\r\n--boundary--", and whatever follows that is ignored. Every part needs
// a Content-Disposition of type form-data with a name.
#pragma once

#include "agent/http/multipart.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::http {

// Longest boundary a Content-Type may give.
inline constexpr std::size_t MAX_BOUNDARY_CHARS = 70;
// Bounds of one part's header block (its lines and their line breaks).
inline constexpr std::size_t MAX_PART_HEADER_BYTES = 8192;
inline constexpr std::size_t MAX_PART_HEADER_LINES = 32;

// The `boundary` parameter of a multipart Content-Type, quoted or not;
// nullopt when it is missing, given twice, empty, longer than
// MAX_BOUNDARY_CHARS or made of characters a boundary cannot have.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartReader {
  public:
    // A callback returning false stops the reading.
    using PartStart = std::function<bool(const FormPart& part)>;
    using Receiver = std::function<bool(const char* data, std::size_t size)>;

    // The callbacks are borrowed and must outlive the reader. `boundary` is
    // one multipart_boundary accepts.
    MultipartReader(std::string_view boundary, const PartStart& on_part, const Receiver& on_data);
    MultipartReader(const MultipartReader&) = delete;
    MultipartReader& operator=(const MultipartReader&) = delete;

    // Takes the next bytes of the body: on_part at the start of each part,
    // on_data with that part's bytes (never empty). False once the body is
    // malformed or a callback returned false; nothing more is taken then.
    // Bytes after the close delimiter are accepted and dropped.
    bool feed(const char* data, std::size_t size);
    // True once the close delimiter was read and nothing failed.
    bool complete() const noexcept;

  private:
    enum class State { preamble, data, after_delimiter, close_dash, header, done, failed };

    bool take_data(std::string_view& rest);
    bool take_header(std::string_view& rest);
    bool pass(const char* data, std::size_t size) const;

    const std::string delimiter_; // "\r\n--" + boundary
    const PartStart& on_part_;
    const Receiver& on_data_;
    State state_ = State::preamble;
    std::string held_;   // bytes that may begin a delimiter, fewer than it has
    std::string header_; // the header block read so far
};

// Streams a multipart/form-data body through a MultipartReader. `read_raw`
// hands every raw body byte to the receiver it is given and returns false
// when the body could not be read or the receiver stopped it. False when the
// Content-Type has no usable boundary (nothing is read then), when reading
// failed or a callback stopped it, or when the body is malformed.
using RawBodyReader = std::function<bool(const MultipartReader::Receiver& receiver)>;
bool read_multipart_body(std::string_view content_type, const RawBodyReader& read_raw,
                         const MultipartReader::PartStart& on_part,
                         const MultipartReader::Receiver& on_data);

} // namespace orvik::http
