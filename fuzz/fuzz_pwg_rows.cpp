// libFuzzer target for the PWG raster row encoder, against libcups: the first
// byte picks 1, 3 or 4 samples a pixel, the second the line's width (1 to
// 256 pixels), the rest are the lines (the last one completed with white).
// Both must write the same bytes.
#include "platform/linux/cups/pwg_row_encoder.hpp"

#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Write callback for cupsRasterOpenIO: appends the bytes to the vector passed as context. It
// reports the whole length as written, because libcups takes a smaller or negative count as a
// failed write.
ssize_t collect(void* context, unsigned char* bytes, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    constexpr unsigned SAMPLES[] = {1, 3, 4};
    const unsigned bpp = SAMPLES[data[0] % 3];
    // The byte is a width minus one, so 0 gives 1 pixel and 255 gives 256. With data[1] = 9 and 3
    // samples a pixel a line is 30 bytes.
    const std::size_t line_bytes = (std::size_t{data[1]} + 1) * bpp;
    std::vector<std::uint8_t> lines(data + 2, data + size);
    // Rounds up, so a partial last line counts as a row: 31 bytes at 30 a line give 2 rows, and 29
    // bytes of 0xFF complete the second. The size check above leaves at least one byte here, so
    // there is at least one row.
    const std::size_t rows = (lines.size() + line_bytes - 1) / line_bytes;
    lines.resize(rows * line_bytes, 0xFF);

    std::vector<std::uint8_t> expected;
    cups_raster_t* raster = cupsRasterOpenIO(collect, &expected, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header{};
    header.cupsWidth = static_cast<unsigned>(line_bytes / bpp);
    header.cupsHeight = static_cast<unsigned>(rows);
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8 * bpp;
    header.cupsBytesPerLine = static_cast<unsigned>(line_bytes);
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = bpp == 1 ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    header.cupsNumColors = bpp;
    cupsRasterWriteHeader2(raster, &header);
    // What has been collected so far is the stream's sync word and page header. The row encoder
    // writes neither, so this length is cut from the front before the two outputs are compared.
    const std::size_t preamble = expected.size();
    cupsRasterWritePixels(raster, lines.data(), static_cast<unsigned>(lines.size()));
    cupsRasterClose(raster);
    expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(preamble));

    std::vector<std::uint8_t> written;
    orvik::platform::cups::PwgRowEncoder encoder(
        line_bytes, bpp, static_cast<unsigned>(rows),
        [&](const std::uint8_t* bytes, std::size_t length) {
            written.insert(written.end(), bytes, bytes + length);
        });
    for (std::size_t row = 0; row < rows; ++row) {
        encoder.add_row(lines.data() + row * line_bytes);
    }
    if (written != expected) {
        std::abort();
    }
    return 0;
}
