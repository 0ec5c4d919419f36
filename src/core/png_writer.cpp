/*
 * Encodes RGB rows as a PNG by cutting them into bands, deflating the bands in parallel and
 * joining the pieces into one zlib stream inside a single IDAT chunk. The threads share only the
 * read-only rows, and each writes to its own Band. Joining works because every band but the last
 * ends on a byte boundary without closing the stream, and because the bands' checksums can be
 * combined without reading the data again.
 */
#include "core/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvik {
namespace {

// Bands of at least this many filtered bytes are worth a thread of their own.
constexpr std::size_t MIN_BAND_BYTES = 512 * 1024;
// A 1190 x 1684 page has 3571 × 1684 = 6,013,564 filtered bytes, enough for 11 bands, but gets 4
// at most.
constexpr unsigned MAX_BANDS = 4;

// Most significant byte first, as PNG and the zlib trailer require: 1190 becomes 00 00 04 A6.
void append_u32(std::string& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

// The length counts the data alone, while the CRC covers type and data. An empty chunk such as
// IEND thus has length 0 and a CRC over its four type letters.
void append_chunk(std::string& out, const char* type, const std::string& data) {
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* checked = reinterpret_cast<const Bytef*>(out.data() + start);
    append_u32(
        out, static_cast<std::uint32_t>(crc32(0, checked, static_cast<uInt>(out.size() - start))));
}

// One band of rows as raw deflate data (a sync flush ends it, or the final
// block for the last band), with the Adler-32 of its filtered bytes.
struct Band {
    int first_row = 0;
    int end_row = 0;
    bool last = false;
    std::string deflated;
    // 1 is the Adler-32 of no data, the value every running checksum must start from.
    uLong adler = 1;
    std::size_t filtered_bytes = 0;
    // Set by the band's thread and turned into an exception by encode_png once all threads have
    // ended.
    bool failed = false;
};

void compress_band(const RgbRows& rows, Band& band) {
    z_stream stream{};
    // The negative window size asks for raw deflate without a zlib header or trailer; encode_png
    // writes those once for the joined stream.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.failed = true;
        return;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(rows.width) * 3 + 1;
    band.filtered_bytes = row_bytes * static_cast<std::size_t>(band.end_row - band.first_row);
    // deflateBound does not count the marker of a sync flush, so a few bytes are added for it.
    band.deflated.resize(deflateBound(&stream, static_cast<uLong>(band.filtered_bytes)) + 16);
    stream.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
    stream.avail_out = static_cast<uInt>(band.deflated.size());
    std::vector<Bytef> row(row_bytes);
    row[0] = 0; // filter type None
    for (int y = band.first_row; y < band.end_row && !band.failed; ++y) {
        std::memcpy(row.data() + 1, rows.samples + static_cast<std::ptrdiff_t>(y) * rows.stride,
                    row_bytes - 1);
        band.adler = adler32(band.adler, row.data(), static_cast<uInt>(row_bytes));
        stream.next_in = row.data();
        stream.avail_in = static_cast<uInt>(row_bytes);
        const bool end = y + 1 == band.end_row;
        // Only the last band may finish the stream, since a decoder would stop at an earlier final
        // block. The others sync-flush, which pads to a whole byte so the next band can follow
        // directly.
        const int flush = !end ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
        const int status = deflate(&stream, flush);
        // The row buffer is reused, so input left unread would be overwritten by the next row; it
        // counts as a failure.
        band.failed =
            stream.avail_in != 0 || (flush == Z_FINISH ? status != Z_STREAM_END : status != Z_OK);
    }
    band.deflated.resize(stream.total_out);
    deflateEnd(&stream);
}

} // namespace

std::string encode_png(const RgbRows& rows) {
    if (rows.width <= 0 || rows.height <= 0 || rows.samples == nullptr) {
        throw std::invalid_argument("encode_png: no rows");
    }
    const std::size_t row_bytes = static_cast<std::size_t>(rows.width) * 3 + 1;
    const std::size_t total = row_bytes * static_cast<std::size_t>(rows.height);
    const unsigned wanted = static_cast<unsigned>(std::max<std::size_t>(1, total / MIN_BAND_BYTES));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Never more bands than rows, so no band is empty.
    const int band_count =
        static_cast<int>(std::min({wanted, MAX_BANDS, cores, static_cast<unsigned>(rows.height)}));

    std::vector<Band> bands(static_cast<std::size_t>(band_count));
    for (int k = 0; k < band_count; ++k) {
        Band& band = bands[static_cast<std::size_t>(k)];
        // Each band starts where the previous one ends: 10 rows in 4 bands are cut at 0, 2, 5, 7
        // and 10. The product is taken in 64 bits so that it cannot overflow.
        band.first_row = static_cast<int>(static_cast<long long>(rows.height) * k / band_count);
        band.end_row = static_cast<int>(static_cast<long long>(rows.height) * (k + 1) / band_count);
        band.last = k + 1 == band_count;
    }
    {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < bands.size(); ++k) {
            helpers.emplace_back([&rows, &band = bands[k]] { compress_band(rows, band); });
        }
        // The calling thread takes band 0. Leaving this block joins the helpers, so the bands are
        // complete before they are read below.
        compress_band(rows, bands[0]);
    }

    std::string idat = "\x78\x01"; // zlib header: deflate, 32 KiB window, fastest
    uLong adler = 1;
    for (const Band& band : bands) {
        if (band.failed) {
            throw std::runtime_error("encode_png: deflate failed");
        }
        idat += band.deflated;
        // Gives the checksum of all bands so far as if they had been summed in one pass, which
        // needs the length of the band being added.
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered_bytes));
    }
    append_u32(idat, static_cast<std::uint32_t>(adler));

    std::string header;
    append_u32(header, static_cast<std::uint32_t>(rows.width));
    append_u32(header, static_cast<std::uint32_t>(rows.height));
    header.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, deflate, no filter method, no interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The signature and the framing of three chunks take 8 + 25 + 12 + 12 = 57 bytes, so 64 spare
    // bytes avoid a reallocation.
    png.reserve(idat.size() + 64);
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", idat);
    append_chunk(png, "IEND", std::string());
    return png;
}

} // namespace orvik
