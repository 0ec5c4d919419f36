// The rows of one PWG raster side, compressed the way PWG raster wants them
// and byte for byte as libcups's cupsRasterWritePixels writes them: each
// line once, preceded by how many times it repeats (up to 256), in runs of
// up to 128 whole pixels, either one pixel repeated or pixels copied as
// they are. libcups compares pixels with a call to memcmp each, which makes
// compression the slowest step of printing a page; this encoder compares
// them inline and finds repeated pixels eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvik::platform::cups {

class PwgRowEncoder {
  public:
    // Takes the compressed side in pieces, in order.
    using Output = std::function<void(const std::uint8_t* bytes, std::size_t length)>;

    // A side of `rows` lines of `bytes_per_line` bytes, `bytes_per_pixel`
    // 8-bit samples to a pixel (chunky; 16-bit samples, which the stream
    // holds big-endian, are not for this encoder). Throws std::invalid_argument when
    // a line is not a whole number of pixels or the side is empty.
    PwgRowEncoder(std::size_t bytes_per_line, std::size_t bytes_per_pixel, unsigned rows,
                  Output output);

    // The next line, `bytes_per_line` bytes. The side's compressed bytes
    // reach the output by the time its last line is added; before that they
    // go out in pieces of some tens of kilobytes. Throws std::logic_error
    // once every line of the side has been added.
    void add_row(const std::uint8_t* row);

    bool complete() const { return remaining_ == 0; }
    std::size_t bytes_per_line() const { return bytes_per_line_; }

  private:
    void write_pending();
    void flush();

    std::size_t bytes_per_line_;
    std::size_t bytes_per_pixel_;
    unsigned remaining_;
    Output output_;
    // The line waiting to be written and how many times it has come so far.
    std::vector<std::uint8_t> pending_;
    unsigned repeats_ = 0;
    std::vector<std::uint8_t> compressed_;
};

} // namespace orvik::platform::cups
