// Builders of compressed test inputs, made with zlib in the test itself.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace orvik::testing {

// Deterministic bytes that deflate cannot shrink.
inline std::string incompressible_bytes(std::size_t size, std::uint32_t seed = 12345) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        // A linear congruential step, wrapping modulo 2^32. The same size and seed give the same
        // bytes, so a test can call this twice, once for the stream and once for the digest.
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods
        // and would compress.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// One gzip member holding `content`; `file_name` goes into the header's
// optional name field when not empty.
inline std::string gzip_member(const std::string& content, const std::string& file_name = "",
                               int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
    // wrapper.
    if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    gz_header header{};
    // zlib keeps pointers to the header and this copy and reads them during deflate(), so both
    // must live until then; the string's closing zero ends the name.
    std::string name = file_name;
    if (!name.empty()) {
        header.name = reinterpret_cast<Bytef*>(name.data());
        deflateSetHeader(&stream, &header);
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + name.size() + 64,
                    '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Frees zlib's state before the status check, so the throw does not leak it.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate did not finish");
    }
    return out;
}

// `content` in the zlib wrapper instead of gzip.
inline std::string zlib_wrapped(const std::string& content) {
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::string out(size, '\0');
    // size goes in as the capacity and comes back as the length written.
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(content.data()),
                  static_cast<uLong>(content.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(size);
    return out;
}

// A gzip member of exactly `total_size` bytes, padded through the header's name.
inline std::string gzip_member_of_size(const std::string& content, std::size_t total_size) {
    // The probe already has a name of one character, so each further 'n' adds exactly one byte.
    // With a probe of 4050 bytes and a total of 1048576, the name gets 1 + 1048576 - 4050 =
    // 1044527 characters.
    const auto probe = gzip_member(content, "x");
    if (probe.size() > total_size) {
        throw std::runtime_error("content too large for the requested size");
    }
    return gzip_member(content, std::string(1 + total_size - probe.size(), 'n'));
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orvik::testing
