/*
 * Places bitmaps on a raster sheet and passes its rows to a sink from top to bottom, without
 * holding a whole page. layout_for computes the printable area, draw positions bitmaps relative to
 * it, and finish has to follow the last draw to fill the rest of the sheet with white. next_row_
 * ties these steps together: a row that was emitted cannot be changed, so each draw has to start
 * at or below it. Portrait draws reuse a single row buffer, while landscape draws turn the bitmap
 * through a small band of rows.
 */
#include "platform/linux/cups/cups_page_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace orvik::platform::cups {

namespace {

// Sheet rows assembled at once for a landscape side: the bitmap is read a
// few columns at a time, which keeps its reads close together.
constexpr unsigned LANDSCAPE_BAND_ROWS = 32;
constexpr std::uint8_t WHITE = 255;

// Rounds up so that the printable area does not reach into the margin: 500 (5 mm) at 300 dpi is
// 59.06 pixels and becomes 60.
unsigned margin_pixels(int hundredths_of_mm, int dpi) {
    if (hundredths_of_mm <= 0) {
        return 0;
    }
    return static_cast<unsigned>(std::ceil(hundredths_of_mm * static_cast<double>(dpi) / 2540.0));
}

// BT.601 luma, rounded.
std::uint8_t luma(const std::uint8_t* rgb) {
    // The weights add up to 1000, so white gives (255000 + 500) / 1000 = 255 and the result fits a
    // byte. Pure red gives 76.
    return static_cast<std::uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
}

void put_pixel(const std::uint8_t* source, unsigned source_channels, std::uint8_t* target,
               unsigned target_channels) {
    if (target_channels == 1) {
        *target = source_channels == 1 ? *source : luma(source);
    } else if (source_channels == 1) {
        target[0] = target[1] = target[2] = *source;
    } else {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
    }
}

// The draw methods compute sample addresses from these values without further checks. The stride
// may exceed the row, for padding, but not fall short of it: 10 RGB pixels need at least 30 bytes.
void check_bitmap(const BitmapView& bitmap) {
    const bool valid = bitmap.width > 0 && bitmap.height > 0 &&
                       (bitmap.channels == 1 || bitmap.channels == 3) &&
                       bitmap.samples != nullptr &&
                       bitmap.stride >= static_cast<std::size_t>(bitmap.width) *
                                            static_cast<std::size_t>(bitmap.channels);
    if (!valid) {
        throw WindowsError(ERROR_INVALID_PARAMETER,
                           "StretchDIBits failed: the bitmap is empty or malformed");
    }
}

// [first, last) of a span of `length` starting at `offset`, clipped to
// [0, limit).
struct Span {
    long first;
    long last;
    bool empty() const { return first >= last; }
};

// With limit 10, offset -5 and length 20 give [0, 10), while offset 12 and length 5 give [12, 10),
// which counts as empty.
Span clip(long offset, long length, long limit) {
    return {std::max(offset, 0L), std::min(offset + length, limit)};
}

} // namespace

PageLayout layout_for(unsigned sheet_width, unsigned sheet_height, const MediaMargins& margins,
                      int dpi, bool landscape, unsigned channels) {
    PageLayout layout;
    layout.sheet_width = sheet_width;
    layout.sheet_height = sheet_height;
    layout.landscape = landscape;
    layout.channels = channels;
    const unsigned left = margin_pixels(margins.left, dpi);
    const unsigned right = margin_pixels(margins.right, dpi);
    const unsigned top = margin_pixels(margins.top, dpi);
    const unsigned bottom = margin_pixels(margins.bottom, dpi);
    // Margins that would leave no pixel are dropped and the whole sheet becomes printable. The
    // test also keeps the unsigned subtractions below from wrapping. Width and height are those of
    // the sheet, also for landscape.
    if (left + right < sheet_width && top + bottom < sheet_height) {
        layout.left = left;
        layout.top = top;
        layout.printable_width = sheet_width - left - right;
        layout.printable_height = sheet_height - top - bottom;
    } else {
        layout.printable_width = sheet_width;
        layout.printable_height = sheet_height;
    }
    return layout;
}

PageWriter::PageWriter(const PageLayout& layout, RowSink sink)
    : layout_(layout), sink_(std::move(sink)), white_row_(layout.row_bytes(), WHITE) {}

// Rows reach the sink only through here, which keeps next_row_ equal to the number of rows
// delivered. It advances after the sink returns, so a throwing sink leaves it unchanged.
void PageWriter::emit(const std::uint8_t* row) {
    sink_(row, white_row_.size());
    ++next_row_;
}

// Does nothing when the row is already reached, so a second finish adds no rows.
void PageWriter::write_white_rows_until(unsigned row) {
    while (next_row_ < row) {
        emit(white_row_.data());
    }
}

void PageWriter::finish() {
    write_white_rows_until(layout_.sheet_height);
}

void PageWriter::draw(int x, int y, const BitmapView& bitmap) {
    check_bitmap(bitmap);
    if (layout_.landscape) {
        draw_landscape(x, y, bitmap);
    } else {
        draw_portrait(x, y, bitmap);
    }
}

void PageWriter::draw_portrait(long x, long y, const BitmapView& bitmap) {
    const Span columns = clip(x, bitmap.width, layout_.printable_width);
    const Span rows = clip(y, bitmap.height, layout_.printable_height);
    // A bitmap wholly outside the printable area emits nothing, and its position is not checked
    // against the rows already written.
    if (columns.empty() || rows.empty()) {
        return;
    }
    const unsigned first_row = layout_.top + static_cast<unsigned>(rows.first);
    start_drawing_at(first_row);

    const unsigned source_channels = static_cast<unsigned>(bitmap.channels);
    const unsigned target_channels = layout_.channels;
    const std::size_t begin =
        (layout_.left + static_cast<std::size_t>(columns.first)) * target_channels;
    const std::size_t end =
        (layout_.left + static_cast<std::size_t>(columns.last)) * target_channels;
    // The row stays white outside what the draws before wrote into it.
    if (row_.empty()) {
        // Old pixels need clearing only if they stick out of the new span, since the loop below
        // overwrites all of that span. After bytes [0, 300), a draw into [0, 200) would otherwise
        // repeat the old bytes 200 to 299 on each of its rows.
        row_ = white_row_;
    } else if (written_begin_ < begin || written_end_ > end) {
        std::fill(row_.begin() + static_cast<std::ptrdiff_t>(written_begin_),
                  row_.begin() + static_cast<std::ptrdiff_t>(written_end_), WHITE);
    }
    written_begin_ = begin;
    written_end_ = end;
    const std::size_t pixels = static_cast<std::size_t>(columns.last - columns.first);
    for (long line = rows.first; line < rows.last; ++line) {
        const std::uint8_t* source = bitmap.samples +
                                     static_cast<std::size_t>(line - y) * bitmap.stride +
                                     static_cast<std::size_t>(columns.first - x) * source_channels;
        std::uint8_t* target = row_.data() + begin;
        if (source_channels == target_channels) {
            std::memcpy(target, source, pixels * source_channels);
        } else {
            for (std::size_t column = 0; column < pixels; ++column) {
                put_pixel(source, source_channels, target, target_channels);
                source += source_channels;
                target += target_channels;
            }
        }
        emit(row_.data());
    }
}

void PageWriter::start_drawing_at(unsigned first_row) {
    // Equality is allowed, so bitmaps can be stacked without a gap. Two bitmaps side by side on
    // the same rows are not possible, as the first draw has already emitted those rows.
    if (first_row < next_row_) {
        throw WindowsError(ERROR_INVALID_PARAMETER,
                           "StretchDIBits failed: the side is written top to bottom and row " +
                               std::to_string(first_row) + " is already written");
    }
    write_white_rows_until(first_row);
}

// The caller's right edge lies towards the top of the sheet and the caller's top edge at its left.
// Since the sheet is written from the top, successive draws have to go from right to left in the
// caller's coordinates.
void PageWriter::draw_landscape(long x, long y, const BitmapView& bitmap) {
    // Caller's columns become sheet rows (bottom up), caller's rows sheet
    // columns.
    const Span across = clip(x, bitmap.width, layout_.printable_height);
    const Span down = clip(y, bitmap.height, layout_.printable_width);
    if (across.empty() || down.empty()) {
        return;
    }
    // The sheet row of the caller's x = 0. With top 100 and printable height 1000 it is 1099, so a
    // bitmap at x = 0 that is 200 wide covers rows 900 to 1099, with end_row 1100.
    const long bottom = static_cast<long>(layout_.top + layout_.printable_height) - 1;
    const unsigned first_row = static_cast<unsigned>(bottom - (across.last - 1));
    const unsigned end_row = static_cast<unsigned>(bottom - across.first) + 1;
    start_drawing_at(first_row);

    const unsigned source_channels = static_cast<unsigned>(bitmap.channels);
    const unsigned target_channels = layout_.channels;
    const std::size_t row_bytes = white_row_.size();
    for (unsigned band_first = first_row; band_first < end_row; band_first += LANDSCAPE_BAND_ROWS) {
        // The last band may be shorter: 200 rows make six bands of 32 and one of 8.
        const unsigned band_rows = std::min(LANDSCAPE_BAND_ROWS, end_row - band_first);
        band_.resize(row_bytes * band_rows);
        // The buffer still holds the previous band, so each row is reset to white before the
        // pixels go in.
        for (unsigned index = 0; index < band_rows; ++index) {
            std::copy(white_row_.begin(), white_row_.end(), band_.begin() + index * row_bytes);
        }
        // The bitmap column of the band's first row; later rows take the
        // columns to its left.
        const long first_column = bottom - static_cast<long>(band_first) - x;
        // Each bitmap line fills one sheet column down the band. In the example above the first
        // band starts at column 199 and ends at 168, and the next one starts at 167.
        for (long line = down.first; line < down.last; ++line) {
            const std::uint8_t* source_row =
                bitmap.samples + static_cast<std::size_t>(line - y) * bitmap.stride;
            std::uint8_t* target =
                band_.data() + (layout_.left + static_cast<std::size_t>(line)) * target_channels;
            for (unsigned index = 0; index < band_rows; ++index) {
                const auto column = static_cast<std::size_t>(first_column - index);
                put_pixel(source_row + column * source_channels, source_channels, target,
                          target_channels);
                target += row_bytes;
            }
        }
        // No row is complete until the last bitmap line has been placed, so emitting has to wait
        // for the loop above.
        for (unsigned index = 0; index < band_rows; ++index) {
            emit(band_.data() + index * row_bytes);
        }
    }
}

} // namespace orvik::platform::cups
