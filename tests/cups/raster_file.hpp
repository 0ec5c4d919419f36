// Reading back the PWG raster that the test backend received for a job.
#pragma once

#include <cups/raster.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace orvik::testing {

struct RasterSide {
    cups_page_header2_t header{};
    // Rows top to bottom, cupsBytesPerLine apart.
    std::vector<std::uint8_t> pixels;

    unsigned channels() const { return header.cupsBitsPerPixel / 8; }
    // R, G, B of a pixel; a grey side gives its value three times.
    std::array<std::uint8_t, 3> rgb(unsigned x, unsigned y) const;
    // True when every pixel in [x0, x1) × [y0, y1) is white.
    bool white(unsigned x0, unsigned y0, unsigned x1, unsigned y1) const;
};

// Hands every side of the file in turn to `visit` (one side in memory at a
// time); throws std::runtime_error when the file is no complete PWG raster.
// Returns the number of sides.
int for_each_side(const std::filesystem::path& file,
                  const std::function<void(const RasterSide&)>& visit);

} // namespace orvik::testing
