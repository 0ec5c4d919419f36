// Page bitmaps as device-independent bitmaps for StretchDIBits.
#pragma once

#include "platform/win32/printing/windows_headers.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvik::platform::win32::printing {

// Pixels are converted a band of rows at a time: a few megabytes whatever the
// page size, never a second copy of the whole page.
constexpr std::size_t BAND_BYTES = std::size_t{4} << 20;

// BITMAPINFO with room for the 256 greys of an 8-bit DIB; 24-bit DIBs have no
// colour table and ignore it.
struct DibHeader {
    BITMAPINFOHEADER header;
    std::array<RGBQUAD, 256> colors;
};

// One band of rows as a top-down BI_RGB DIB: 24-bit BGR, or 8-bit grey
// indices; every row padded to a multiple of 4 bytes.
class DibBand {
  public:
    explicit DibBand(const BitmapView& bitmap)
        : bitmap_(bitmap), grey_(bitmap.channels == 1),
          row_bytes_((static_cast<std::size_t>(bitmap.width) * (grey_ ? 1 : 3) + 3) &
                     ~std::size_t{3}),
          band_rows_(static_cast<int>(std::clamp<std::size_t>(
              BAND_BYTES / row_bytes_, 1, static_cast<std::size_t>(bitmap.height)))),
          pixels_(row_bytes_ * static_cast<std::size_t>(band_rows_), 0) {
        dib_.header.biSize = sizeof(BITMAPINFOHEADER);
        dib_.header.biWidth = bitmap.width;
        dib_.header.biPlanes = 1;
        dib_.header.biBitCount = grey_ ? 8 : 24;
        dib_.header.biCompression = BI_RGB;
        dib_.header.biClrUsed = grey_ ? 256 : 0;
        for (std::size_t level = 0; level < dib_.colors.size(); ++level) {
            const auto value = static_cast<BYTE>(level);
            dib_.colors[level] = RGBQUAD{value, value, value, 0};
        }
    }

    int rows_per_band() const noexcept { return band_rows_; }

    // Converts `rows` rows from `first` on; the padding bytes stay zero.
    void fill(int first, int rows) {
        for (int row = 0; row < rows; ++row) {
            const std::uint8_t* source =
                bitmap_.samples + static_cast<std::size_t>(first + row) * bitmap_.stride;
            BYTE* target = pixels_.data() + static_cast<std::size_t>(row) * row_bytes_;
            const auto width = static_cast<std::size_t>(bitmap_.width);
            if (grey_) {
                std::memcpy(target, source, width);
                continue;
            }
            for (std::size_t x = 0; x < width; ++x) {
                target[3 * x] = source[3 * x + 2];
                target[3 * x + 1] = source[3 * x + 1];
                target[3 * x + 2] = source[3 * x];
            }
        }
        dib_.header.biHeight = -rows; // negative: top-down
        dib_.header.biSizeImage = static_cast<DWORD>(row_bytes_ * static_cast<std::size_t>(rows));
    }

    const void* pixels() const noexcept { return pixels_.data(); }
    const BITMAPINFO* info() const noexcept { return reinterpret_cast<const BITMAPINFO*>(&dib_); }

  private:
    const BitmapView& bitmap_;
    bool grey_;
    std::size_t row_bytes_;
    int band_rows_;
    std::vector<BYTE> pixels_;
    DibHeader dib_{};
};

// Whether `bitmap` can be drawn as a DIB stretched to width x height.
bool drawable(const BitmapView& bitmap, int width, int height);

} // namespace orvik::platform::win32::printing
