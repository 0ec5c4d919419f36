/*
 * Paints the tray picture into an RGBA buffer in memory, with no image file involved. Shapes are
 * laid down back to front, each overwriting the pixels below it without blending, so the order of
 * the calls decides what is visible. Plain rectangles and rounded ones share one path: a rectangle
 * is a rounded box of radius 0, and a per-pixel test decides what gets coloured.
 */
#include "tray/icon_image.hpp"

#include <cstdint>

namespace orvik {

namespace {

struct Colour {
    std::uint8_t red, green, blue, alpha;
};

constexpr Colour GREEN{5, 150, 105, 255};
constexpr Colour WHITE{255, 255, 255, 255};
constexpr Colour DARK{15, 23, 42, 255};
constexpr Colour GREY{148, 163, 184, 255};

// A shape's bounds include both corner pixels.
struct Box {
    int left, top, right, bottom;
};

void set_pixel(platform::RgbaImage& image, int x, int y, Colour colour) {
    // Rows follow one another from the top, four bytes to a pixel: in a 64-wide image, (1, 2)
    // starts at byte (2 * 64 + 1) * 4 = 516. Coordinates are not checked here, so a box must lie
    // within the image.
    const auto at = static_cast<std::size_t>((y * image.width + x) * 4);
    image.pixels[at] = colour.red;
    image.pixels[at + 1] = colour.green;
    image.pixels[at + 2] = colour.blue;
    image.pixels[at + 3] = colour.alpha;
}

// Whether pixel (x, y) lies inside `box` with its corners rounded by `radius`:
// near a corner, the pixel's centre must be within `radius` of the centre of
// the circle that touches the box's two edges there.
bool inside_rounded(const Box& box, int radius, int x, int y) {
    if (x < box.left || x > box.right || y < box.top || y > box.bottom) {
        return false;
    }
    const double left_centre = box.left + radius;
    // `right` names the last pixel inside the box, so its outer edge is at right + 1. For the
    // sheet, 51 + 1 - 7 = 45.
    const double right_centre = box.right + 1 - radius;
    const double top_centre = box.top + radius;
    const double bottom_centre = box.bottom + 1 - radius;
    const double px = x + 0.5;
    const double py = y + 0.5;
    double dx = 0;
    if (px < left_centre) {
        dx = left_centre - px;
    } else if (px > right_centre) {
        dx = px - right_centre;
    }
    double dy = 0;
    if (py < top_centre) {
        dy = top_centre - py;
    } else if (py > bottom_centre) {
        dy = py - bottom_centre;
    }
    // The sheet's corner pixel (13, 9) is 6.5 from the circle's centre (20, 16) both ways; 84.5
    // exceeds 49, so it stays green. Away from the corners at least one distance is 0. With radius
    // 0 both are 0 throughout the box, and the whole box is filled.
    return dx * dx + dy * dy <= static_cast<double>(radius) * radius;
}

void fill_rounded(platform::RgbaImage& image, const Box& box, int radius, Colour colour) {
    for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = box.left; x <= box.right; ++x) {
            if (inside_rounded(box, radius, x, y)) {
                set_pixel(image, x, y, colour);
            }
        }
    }
}

void fill(platform::RgbaImage& image, const Box& box, Colour colour) {
    fill_rounded(image, box, 0, colour);
}

} // namespace

platform::RgbaImage icon_image() {
    platform::RgbaImage image;
    image.width = ICON_SIZE;
    image.height = ICON_SIZE;
    image.pixels.resize(static_cast<std::size_t>(ICON_SIZE * ICON_SIZE * 4));
    // Covers the whole buffer with alpha 255, so the finished icon has no transparent pixel.
    fill(image, {0, 0, ICON_SIZE - 1, ICON_SIZE - 1}, GREEN);
    fill_rounded(image, {13, 9, 51, 55}, 7, WHITE);
    fill(image, {20, 18, 44, 25}, GREEN);
    fill(image, {20, 32, 44, 39}, DARK);
    fill(image, {20, 44, 38, 48}, GREY);
    return image;
}

} // namespace orvik
