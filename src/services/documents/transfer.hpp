// Decoding of gzip-compressed uploads into the document's source file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvik {

// Corrupt or non-gzip data; carries zlib's own text.
class GzipDecodeError : public std::runtime_error {
  public:
    explicit GzipDecodeError(const std::string& message) : std::runtime_error(message) {}
};

// Decodes the single gzip stream in `source` into `target` (created or
// emptied) in one pass with bounded memory, and accepts the result only when it
// has exactly `expected_size` bytes with the lower-case hexadecimal SHA-256
// `expected_sha256`. Returns the number of bytes written.
//
// Throws:
//  - InvalidValueError with an Arabic message for every refusal (bad declared
//    size or digest, output past the declared size, trailing data, mismatch);
//  - GzipDecodeError for corrupt or non-gzip data;
//  - DiskFullError when a write finds no space left on the disk;
//  - std::filesystem::filesystem_error for other read and write failures.
// The upload endpoint refuses a full disk with its own message and treats
// the other three kinds alike. On failure `target` may be left
// partly written; `source` is never touched.
std::int64_t decode_gzip_file(const std::filesystem::path& source,
                              const std::filesystem::path& target, std::int64_t max_bytes,
                              std::int64_t expected_size, const std::string& expected_sha256);

} // namespace orvik
