// The side encoder against libcups: the same lines written through
// cupsRasterWritePixels and through the encoder give the same bytes.
#include "platform/linux/cups/pwg_row_encoder.hpp"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::testing {
namespace {

using platform::cups::PwgRowEncoder;
using Lines = std::vector<std::vector<std::uint8_t>>;

ssize_t collect(void* context, unsigned char* bytes, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<ssize_t>(length);
}

// What libcups writes for the lines after the sync word and the side's header.
std::vector<std::uint8_t> libcups_side(const Lines& lines, unsigned bytes_per_pixel) {
    std::vector<std::uint8_t> out;
    cups_raster_t* raster = cupsRasterOpenIO(collect, &out, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header{};
    header.cupsWidth = static_cast<unsigned>(lines.front().size() / bytes_per_pixel);
    header.cupsHeight = static_cast<unsigned>(lines.size());
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8 * bytes_per_pixel;
    header.cupsBytesPerLine = static_cast<unsigned>(lines.front().size());
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = bytes_per_pixel == 1 ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    header.cupsNumColors = bytes_per_pixel;
    header.HWResolution[0] = header.HWResolution[1] = 300;
    EXPECT_EQ(cupsRasterWriteHeader2(raster, &header), 1u);
    const std::size_t preamble = out.size();
    for (const auto& line : lines) {
        std::vector<std::uint8_t> copy = line;
        EXPECT_EQ(cupsRasterWritePixels(raster, copy.data(), static_cast<unsigned>(copy.size())),
                  copy.size());
    }
    cupsRasterClose(raster);
    return {out.begin() + static_cast<std::ptrdiff_t>(preamble), out.end()};
}

std::vector<std::uint8_t> encoder_side(const Lines& lines, unsigned bytes_per_pixel) {
    std::vector<std::uint8_t> out;
    PwgRowEncoder encoder(lines.front().size(), bytes_per_pixel,
                          static_cast<unsigned>(lines.size()),
                          [&](const std::uint8_t* bytes, std::size_t length) {
                              out.insert(out.end(), bytes, bytes + length);
                          });
    for (const auto& line : lines) {
        EXPECT_FALSE(encoder.complete());
        encoder.add_row(line.data());
    }
    EXPECT_TRUE(encoder.complete());
    return out;
}

// Lines built pixel by pixel: each new pixel repeats the one before, repeats
// it with one sample changed, or is new; each new line repeats the one
// before or is built afresh. The mix decides how long the runs get.
struct Mix {
    double repeat_line;
    double repeat_pixel;
    double change_one_sample;
};

Lines random_lines(unsigned width, unsigned height, unsigned bytes_per_pixel, const Mix& mix,
                   unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> sample(0, 255);
    Lines lines;
    for (unsigned y = 0; y < height; ++y) {
        if (y > 0 && chance(random) < mix.repeat_line) {
            lines.push_back(lines.back());
            continue;
        }
        std::vector<std::uint8_t> line(std::size_t{width} * bytes_per_pixel);
        for (unsigned x = 0; x < width; ++x) {
            std::uint8_t* pixel = line.data() + std::size_t{x} * bytes_per_pixel;
            const double roll = chance(random);
            if (x > 0 && roll < mix.repeat_pixel + mix.change_one_sample) {
                std::memcpy(pixel, pixel - bytes_per_pixel, bytes_per_pixel);
                if (roll >= mix.repeat_pixel) {
                    pixel[static_cast<unsigned>(sample(random)) % bytes_per_pixel] ^= 1;
                }
            } else {
                for (unsigned k = 0; k < bytes_per_pixel; ++k) {
                    pixel[k] = static_cast<std::uint8_t>(sample(random));
                }
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

struct RandomSide {
    const char* name;
    unsigned width;
    unsigned height;
    Mix mix;
};

std::ostream& operator<<(std::ostream& out, const RandomSide& side) {
    return out << side.name;
}

using SideParam = std::tuple<RandomSide, unsigned /* bytes per pixel */>;
class EncoderMatchesLibcups : public ::testing::TestWithParam<SideParam> {};

std::string side_name(const ::testing::TestParamInfo<SideParam>& param) {
    return std::string(std::get<0>(param.param).name) + "_" +
           std::to_string(std::get<1>(param.param)) + "_bytes";
}

TEST_P(EncoderMatchesLibcups, OnTheSameLines) {
    const auto& [side, bytes_per_pixel] = GetParam();
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const Lines lines = random_lines(side.width, side.height, bytes_per_pixel, side.mix, seed);
        ASSERT_EQ(encoder_side(lines, bytes_per_pixel), libcups_side(lines, bytes_per_pixel))
            << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sides, EncoderMatchesLibcups,
    ::testing::Combine(::testing::Values(
                           // Lines of one and two pixels: the single pixel at the end.
                           RandomSide{"one_pixel_wide", 1, 40, {0.5, 0.0, 0.0}},
                           RandomSide{"two_pixels_wide", 2, 40, {0.3, 0.5, 0.2}},
                           // Long repeats: runs across the 128-pixel limit and lines across
                           // the 256-line limit, the last line a repeat.
                           RandomSide{"long_runs", 700, 600, {0.995, 0.995, 0.0}},
                           RandomSide{"one_line_all_the_way", 50, 600, {1.0, 0.5, 0.0}},
                           // Pixels that differ in one sample only, anywhere in the pixel.
                           RandomSide{"near_misses", 301, 30, {0.1, 0.4, 0.5}},
                           // Copied runs across the 128-pixel limit.
                           RandomSide{"noise", 517, 20, {0.0, 0.0, 0.0}},
                           RandomSide{"text_like", 1000, 80, {0.6, 0.97, 0.0}}),
                       ::testing::Values(1u, 3u, 4u)),
    side_name);

TEST(PwgRowEncoder, RefusesMalformedSidesAndLinesPastTheEnd) {
    const auto ignore = [](const std::uint8_t*, std::size_t) {};
    EXPECT_THROW(PwgRowEncoder(10, 3, 1, ignore), std::invalid_argument);
    EXPECT_THROW(PwgRowEncoder(9, 3, 0, ignore), std::invalid_argument);
    EXPECT_THROW(PwgRowEncoder(0, 1, 1, ignore), std::invalid_argument);
    PwgRowEncoder encoder(3, 3, 1, ignore);
    const std::uint8_t line[3] = {1, 2, 3};
    encoder.add_row(line);
    EXPECT_THROW(encoder.add_row(line), std::logic_error);
}

} // namespace
} // namespace orvik::testing
