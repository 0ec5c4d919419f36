/*
 * Streams a raster file through libcups and hands over its sides one by one. for_each_side opens
 * the file, lets libcups pull bytes through read_stream, and fills a single RasterSide that it
 * reuses for each call of the visitor. The pixel helpers index that buffer by the header's own
 * line length, so they need a header and pixels that were filled together.
 */
#include "cups/raster_file.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

namespace orvik::testing {

namespace {

// At the end of the file the count is short or 0, which is how libcups learns that no more data
// follows.
ssize_t read_stream(void* context, unsigned char* buffer, std::size_t length) {
    auto* stream = static_cast<std::ifstream*>(context);
    stream->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(length));
    return static_cast<ssize_t>(stream->gcount());
}

struct RasterClose {
    void operator()(cups_raster_t* raster) const noexcept { cupsRasterClose(raster); }
};

} // namespace

std::array<std::uint8_t, 3> RasterSide::rgb(unsigned x, unsigned y) const {
    if (x >= header.cupsWidth || y >= header.cupsHeight) {
        throw std::out_of_range("pixel outside the side");
    }
    // Rows are found by cupsBytesPerLine, not by width times channels, as lines may be padded.
    // With 3 channels and 304 bytes per line, pixel (2, 1) starts at 304 + 6 = 310.
    const std::uint8_t* pixel =
        pixels.data() + std::size_t{y} * header.cupsBytesPerLine + std::size_t{x} * channels();
    if (channels() == 1) {
        return {pixel[0], pixel[0], pixel[0]};
    }
    return {pixel[0], pixel[1], pixel[2]};
}

// No bounds are checked here, so the caller keeps x1 and y1 inside the side. An empty rectangle
// counts as white.
bool RasterSide::white(unsigned x0, unsigned y0, unsigned x1, unsigned y1) const {
    for (unsigned y = y0; y < y1; ++y) {
        const std::uint8_t* row = pixels.data() + std::size_t{y} * header.cupsBytesPerLine;
        for (std::size_t byte = std::size_t{x0} * channels(); byte < std::size_t{x1} * channels();
             ++byte) {
            if (row[byte] != 255) {
                return false;
            }
        }
    }
    return true;
}

int for_each_side(const std::filesystem::path& file,
                  const std::function<void(const RasterSide&)>& visit) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot open " + file.string());
    }
    // Declared after the stream, so it is closed while the stream that read_stream uses still
    // exists.
    const std::unique_ptr<cups_raster_t, RasterClose> raster(
        cupsRasterOpenIO(&read_stream, &stream, CUPS_RASTER_READ));
    if (!raster) {
        throw std::runtime_error(file.string() + " is not a raster file");
    }
    int count = 0;
    // The next side overwrites this one; a visitor copies whatever it wants to keep.
    RasterSide side;
    while (cupsRasterReadHeader2(raster.get(), &side.header) != 0) {
        const std::size_t line = side.header.cupsBytesPerLine;
        side.pixels.resize(line * side.header.cupsHeight);
        for (unsigned y = 0; y < side.header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster.get(), side.pixels.data() + y * line,
                                     static_cast<unsigned>(line)) == 0) {
                throw std::runtime_error(file.string() + " ends inside a side");
            }
        }
        visit(side);
        ++count;
    }
    return count;
}

} // namespace orvik::testing
