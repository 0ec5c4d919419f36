// One side of a PWG raster document, written row by row so that a page never
// exists in memory as a whole (an A4 side at 600 dpi in RGB is 100 MB).
//
// The sheet is always written in the medium's portrait feed direction. A
// landscape side is rotated 90 degrees counter-clockwise onto it, as a
// Windows driver does: the landscape page's top edge lies along the sheet's
// left edge, and its left edge along the sheet's bottom edge. So the
// caller's pixel (x, y) of a landscape side lands on the sheet at column
// left + y, row top + printable_height - 1 - x.
//
// Drawing is streamed: a bitmap may only be drawn below (in sheet rows) what
// the side already holds. Everything not drawn is white.
#pragma once

#include "platform/linux/cups/cups_attributes.hpp"
#include "platform/windows_printing.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvik::platform::cups {

// Sizes in device pixels.
struct PageLayout {
    // The whole sheet, portrait feed direction.
    unsigned sheet_width = 0;
    unsigned sheet_height = 0;
    // The printable area on the sheet.
    unsigned left = 0;
    unsigned top = 0;
    unsigned printable_width = 0;
    unsigned printable_height = 0;
    bool landscape = false;
    // 3 for sRGB, 1 for sGray.
    unsigned channels = 3;

    // The printable area in the caller's orientation: HORZRES and VERTRES.
    unsigned horizontal() const { return landscape ? printable_height : printable_width; }
    unsigned vertical() const { return landscape ? printable_width : printable_height; }
    std::size_t row_bytes() const { return std::size_t{sheet_width} * channels; }
};

// The layout of a sheet of `sheet_width` × `sheet_height` pixels at `dpi`
// with the medium's margins (rounded up to whole pixels).
PageLayout layout_for(unsigned sheet_width, unsigned sheet_height, const MediaMargins& margins,
                      int dpi, bool landscape, unsigned channels);

class PageWriter {
  public:
    // Receives each sheet row in turn, top to bottom.
    using RowSink = std::function<void(const std::uint8_t* row, std::size_t bytes)>;

    PageWriter(const PageLayout& layout, RowSink sink);

    // Draws `bitmap` with its top-left corner at (x, y) of the printable area,
    // clipped to that area. Grey samples on an sRGB side are expanded; RGB
    // samples on an sGray side become BT.601 luma. Throws WindowsError
    // (ERROR_INVALID_PARAMETER) for a malformed bitmap or one that reaches
    // rows already written.
    void draw(int x, int y, const BitmapView& bitmap);

    // Writes the remaining rows; the side is complete afterwards.
    void finish();

  private:
    void write_white_rows_until(unsigned row);
    // Rows go out top to bottom: a draw may not start above what is written.
    void start_drawing_at(unsigned first_row);
    void emit(const std::uint8_t* row);
    void draw_portrait(long x, long y, const BitmapView& bitmap);
    void draw_landscape(long x, long y, const BitmapView& bitmap);

    PageLayout layout_;
    RowSink sink_;
    unsigned next_row_ = 0;
    std::vector<std::uint8_t> white_row_;
    // A portrait row being drawn: white but for [written_begin_, written_end_).
    std::vector<std::uint8_t> row_;
    std::size_t written_begin_ = 0;
    std::size_t written_end_ = 0;
    std::vector<std::uint8_t> band_;
};

} // namespace orvik::platform::cups
