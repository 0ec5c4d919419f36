/*
 * Checks the tray icon against its intended drawing: a white sheet with rounded corners on a green
 * square, carrying a green, a dark and a grey line. pixel() reads one RGBA value out of the flat
 * byte buffer, and the case table pairs points inside each shape with neighbours just outside it,
 * so an edge moved by one pixel shows up. Separate tests cover the size and the opacity.
 */
#include "tray/icon_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace orvik {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba GREEN{5, 150, 105, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
constexpr Rgba DARK{15, 23, 42, 255};
constexpr Rgba GREY{148, 163, 184, 255};

Rgba pixel(const platform::RgbaImage& image, int x, int y) {
    // Rows follow one another, 4 bytes a pixel: (44, 25) starts at (25 * 64 + 44) * 4 = 6576.
    // Coordinates are not range-checked.
    const auto at = static_cast<std::size_t>((y * image.width + x) * 4);
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

struct PixelCase {
    const char* where;
    int x;
    int y;
    Rgba colour;
};

TEST(IconImage, IsSixtyFourSquareRgba) {
    const auto image = icon_image();
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    // 16384 bytes leave no room for padding between rows, which pixel() relies on.
    EXPECT_EQ(image.pixels.size(), 64u * 64u * 4u);
}

TEST(IconImage, PixelsFollowTheDrawing) {
    // The sheet covers x 13 to 51 and y 9 to 55. On its corner diagonal (13, 9) and (14, 10) are
    // still green and (15, 11) is the first white one; (49, 53) mirrors it, two steps in from (51,
    // 55).
    const PixelCase cases[] = {
        {"top-left corner", 0, 0, GREEN},
        {"top-right corner", 63, 0, GREEN},
        {"bottom-left corner", 0, 63, GREEN},
        {"bottom-right corner", 63, 63, GREEN},
        // The sheet: its box corners are cut by the radius, its edges are not.
        {"sheet's top-left box corner, cut off", 13, 9, GREEN},
        {"sheet's top-right box corner, cut off", 51, 9, GREEN},
        {"sheet's bottom-left box corner, cut off", 13, 55, GREEN},
        {"sheet's bottom-right box corner, cut off", 51, 55, GREEN},
        {"one step in on the diagonal, still outside", 14, 10, GREEN},
        {"inside the top-left rounding", 15, 11, WHITE},
        {"inside the bottom-right rounding", 49, 53, WHITE},
        {"sheet's left edge", 13, 30, WHITE},
        {"left of the sheet", 12, 30, GREEN},
        {"sheet's right edge", 51, 30, WHITE},
        {"right of the sheet", 52, 30, GREEN},
        {"sheet's top edge where the rounding ends", 20, 9, WHITE},
        {"above the sheet", 30, 8, GREEN},
        {"sheet's bottom edge", 30, 55, WHITE},
        {"below the sheet", 30, 56, GREEN},
        // The green line, 25 x 8.
        {"green line, first pixel", 20, 18, GREEN},
        {"green line, last pixel", 44, 25, GREEN},
        {"left of the green line", 19, 18, WHITE},
        {"right of the green line", 45, 25, WHITE},
        {"above the green line", 20, 17, WHITE},
        {"below the green line", 44, 26, WHITE},
        // The dark line, 25 x 8.
        {"dark line, first pixel", 20, 32, DARK},
        {"dark line, last pixel", 44, 39, DARK},
        {"left of the dark line", 19, 32, WHITE},
        {"right of the dark line", 45, 39, WHITE},
        {"above the dark line", 20, 31, WHITE},
        {"below the dark line", 44, 40, WHITE},
        // The grey line, 19 x 5.
        {"grey line, first pixel", 20, 44, GREY},
        {"grey line, last pixel", 38, 48, GREY},
        {"left of the grey line", 19, 44, WHITE},
        {"right of the grey line", 39, 48, WHITE},
        {"above the grey line", 20, 43, WHITE},
        {"below the grey line", 38, 49, WHITE},
    };
    const auto image = icon_image();
    for (const auto& check : cases) {
        EXPECT_EQ(pixel(image, check.x, check.y), check.colour)
            << check.where << " (" << check.x << ", " << check.y << ")";
    }
}

TEST(IconImage, IsOpaqueEverywhere) {
    const auto image = icon_image();
    // Byte 3 of each group of 4 is alpha. Dividing by 4 gives the pixel number: index 259 is pixel
    // 64, the first of the second row.
    for (std::size_t at = 3; at < image.pixels.size(); at += 4) {
        ASSERT_EQ(image.pixels[at], 255) << "pixel " << at / 4;
    }
}

} // namespace
} // namespace orvik
