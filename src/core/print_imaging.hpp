// Page bitmaps for printing: a PDF page rendered at the printer's
// resolution, optionally turned to grey, then resampled with a Lanczos
// filter to the size it is drawn at. Safe on several threads at once, each
// with its own bitmaps.
#pragma once

#include "core/pdf_reader.hpp"

#include <cstdint>
#include <vector>

namespace orvik {

// 8-bit samples, `channels` 3 (R, G, B) or 1 (grey), rows without padding.
struct PrintBitmap {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<std::uint8_t> samples; // width × height × channels
};

// The page rendered at `dpi` in both directions, RGB without alpha.
PrintBitmap render_page_for_print(const PdfReader& reader, int page_index, int dpi);

// ITU-R BT.601 luma (0.299 R + 0.587 G + 0.114 B, rounded) of every pixel;
// reuses the samples' storage. A grey bitmap is returned unchanged.
PrintBitmap to_grey(PrintBitmap bitmap);

// The bitmap resampled to width × height (both ≥ 1) with the Lanczos filter,
// same channels. A bitmap already of that size is returned unchanged.
PrintBitmap resample_lanczos(PrintBitmap bitmap, int width, int height);

} // namespace orvik
