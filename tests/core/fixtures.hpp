// Fixture files for the engine tests, made with MuPDF and libwebp, and
// measurements taken from rendered output.
#pragma once

#include "core/mupdf_handles.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvik::test {

struct Rgb {
    int r, g, b;
};

// A distinct, saturated colour per source page index.
Rgb page_colour(int index);

struct FixturePage {
    double width = 595.28;
    double height = 841.89;
    bool has_content = true; // false: no content stream at all
    int rotate = 0;
};

// A PDF whose page i is filled entirely with page_colour(i) (pages without
// content stay empty).
void write_colour_pdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages);
// `count` A4 portrait colour pages.
void write_colour_pdf(const std::filesystem::path& path, int count);

// A solid-colour RGB image as PNG, BMP (24-bit) or lossless WebP.
void write_png(const std::filesystem::path& path, int width, int height, Rgb colour);
void write_bmp(const std::filesystem::path& path, int width, int height, Rgb colour);
void write_webp(const std::filesystem::path& path, int width, int height, Rgb colour);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

struct Box {
    double x0, y0, x1, y1;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
};

struct Size {
    double width, height;
};

// Where an image fitted on an A4 portrait sheet lies, for its displayed size.
Box fitted_on_a4(double shown_width, double shown_height);
// The quadrant (column qx, row qy) of `area`.
Box quadrant_of(Box area, int qx, int qy);
// Each edge of `actual` within `tolerance` of `expected`'s.
void expect_near_box(const std::optional<Box>& actual, Box expected, double tolerance);

// A page rendered at `zoom` pixels per point.
class RenderedPage {
  public:
    RenderedPage(const std::filesystem::path& pdf, int page_index, double zoom = 2.0);
    // Bounds in points of the pixels close to `colour`, if any.
    std::optional<Box> ink(Rgb colour, int tolerance = 40) const;
    // Bounds in points of every pixel that is not white, within `area`.
    std::optional<Box> any_ink(Box area) const;
    // The colour of the pixel at (x, y), in points.
    Rgb colour_at(double x, double y) const;
    // Size in pixels.
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_ = 0;
    int height_ = 0;
    double zoom_;
    std::vector<unsigned char> samples_;
};

// Index of the fixture colour that covers most of `area`, or -1 when the
// area shows none of the first `count` colours.
int dominant_page(const RenderedPage& page, Box area, int count);

int page_count(const std::filesystem::path& pdf);
Size page_size(const std::filesystem::path& pdf, int page_index);

struct TextSpan {
    std::string text;
    Box box;
};
// Text of a page, one span per line.
std::vector<TextSpan> page_text(const std::filesystem::path& pdf, int page_index);

// One loaded page with the document that owns it (the page is dropped first).
struct OpenedPage {
    FzDocument document;
    FzPage page;
};
OpenedPage open_page(const std::filesystem::path& pdf, int page_index);

// The first page drawn by MuPDF into one RGB pixmap of width × height, its
// bounds stretched onto it: the samples, rows without padding.
std::vector<std::uint8_t> whole_page_rgb(const std::filesystem::path& pdf, int width, int height);

} // namespace orvik::test
