// One streaming pass: read a piece, inflate it in bounded steps, write and hash
// each step's output, and stop as soon as the output outgrows what the sender
// declared.
#include "services/documents/transfer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/errors.hpp"
#include "common/sha256.hpp"

namespace orvik {

namespace {

constexpr std::size_t PIECE_BYTES = 1048576;
constexpr int GZIP_ONLY_WINDOW_BITS = 16 + MAX_WBITS;

const char* const DECLARED_SIZE_INVALID = "حجم الملف الأصلي غير صالح أو أكبر من 100MB";
const char* const DECLARED_DIGEST_INVALID = "بصمة الملف الأصلي غير صالحة";
const char* const OUTPUT_EXCEEDS_DECLARED = "حجم الملف بعد فك الضغط يتجاوز الحجم المعلن";
const char* const TRAILING_DATA = "بيانات إضافية بعد الملف المضغوط";
const char* const CONTENT_MISMATCH = "الملف بعد فك الضغط غير مطابق للأصل؛ أعد إرسال الملف";

bool is_lower_hex_digest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The text reaches the client, so it names no path. A full disk is told
// apart, so that the user learns why and nothing suggests a bad upload.
[[noreturn]] void throw_file_error(const char* what) {
    const std::error_code code(errno != 0 ? errno : EIO, std::generic_category());
    if (is_disk_full(code)) {
        throw DiskFullError();
    }
    throw std::filesystem::filesystem_error(what, code);
}

// Owns a zlib inflate stream that accepts the gzip format only.
class GzipInflater {
  public:
    GzipInflater() {
        const int status = inflateInit2(&stream_, GZIP_ONLY_WINDOW_BITS);
        if (status != Z_OK) {
            throw GzipDecodeError(stream_.msg != nullptr ? stream_.msg : zError(status));
        }
    }
    ~GzipInflater() { inflateEnd(&stream_); }
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    struct Step {
        std::size_t consumed;
        std::size_t produced;
    };

    // Inflates from `input` into at most `output_limit` bytes of `output`.
    Step inflate_step(const unsigned char* input, std::size_t input_size, unsigned char* output,
                      std::size_t output_limit) {
        stream_.next_in = const_cast<Bytef*>(input);
        stream_.avail_in = static_cast<uInt>(input_size);
        stream_.next_out = output;
        stream_.avail_out = static_cast<uInt>(output_limit);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        const Step step{input_size - stream_.avail_in, output_limit - stream_.avail_out};
        if (status == Z_STREAM_END) {
            finished_ = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            throw GzipDecodeError(stream_.msg != nullptr ? stream_.msg : zError(status));
        } else if (step.consumed == 0 && step.produced == 0) {
            // With input and room for output left, no progress means the data
            // cannot be decoded any further.
            throw GzipDecodeError("gzip data cannot be decoded further");
        }
        return step;
    }

    bool finished() const noexcept { return finished_; }

  private:
    z_stream stream_{};
    bool finished_ = false;
};

} // namespace

std::int64_t decode_gzip_file(const std::filesystem::path& source,
                              const std::filesystem::path& target, std::int64_t max_bytes,
                              std::int64_t expected_size, const std::string& expected_sha256) {
    if (!(expected_size > 0 && expected_size <= max_bytes)) {
        throw InvalidValueError(DECLARED_SIZE_INVALID);
    }
    if (!is_lower_hex_digest(expected_sha256)) {
        throw InvalidValueError(DECLARED_DIGEST_INVALID);
    }

    GzipInflater inflater;
    Sha256 digest;
    std::int64_t decoded_size = 0;

    errno = 0;
    std::ifstream input(source, std::ios::binary);
    if (!input) {
        throw_file_error("cannot open compressed transfer");
    }
    errno = 0;
    std::ofstream output(target, std::ios::binary | std::ios::trunc);
    if (!output) {
        throw_file_error("cannot create decoded file");
    }

    std::vector<unsigned char> piece(PIECE_BYTES);
    std::vector<unsigned char> decoded(PIECE_BYTES);
    while (true) {
        errno = 0;
        input.read(reinterpret_cast<char*>(piece.data()),
                   static_cast<std::streamsize>(piece.size()));
        if (input.bad()) {
            throw_file_error("cannot read compressed transfer");
        }
        const auto piece_size = static_cast<std::size_t>(input.gcount());
        if (piece_size == 0) {
            break;
        }
        if (inflater.finished()) {
            throw InvalidValueError(TRAILING_DATA);
        }

        const unsigned char* pending = piece.data();
        std::size_t pending_size = piece_size;
        while (pending_size > 0) {
            // One byte beyond what is still expected is enough to tell that the
            // stream is too long, so a bomb never inflates further than that.
            const auto still_expected = static_cast<std::uint64_t>(expected_size - decoded_size);
            const auto output_limit =
                static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_BYTES, still_expected + 1));
            const auto step =
                inflater.inflate_step(pending, pending_size, decoded.data(), output_limit);

            decoded_size += static_cast<std::int64_t>(step.produced);
            if (decoded_size > expected_size || decoded_size > max_bytes) {
                throw InvalidValueError(OUTPUT_EXCEEDS_DECLARED);
            }
            errno = 0;
            output.write(reinterpret_cast<const char*>(decoded.data()),
                         static_cast<std::streamsize>(step.produced));
            if (!output) {
                throw_file_error("cannot write decoded file");
            }
            digest.update(decoded.data(), step.produced);

            pending += step.consumed;
            pending_size -= step.consumed;
            if (inflater.finished() && pending_size > 0) {
                throw InvalidValueError(TRAILING_DATA);
            }
        }
        if (input.eof()) {
            break;
        }
    }

    input.close();
    errno = 0;
    output.close();
    if (!output) {
        throw_file_error("cannot write decoded file");
    }
    if (!inflater.finished() || decoded_size != expected_size ||
        digest.finish_hex() != expected_sha256) {
        throw InvalidValueError(CONTENT_MISMATCH);
    }
    return decoded_size;
}

} // namespace orvik
