#include "platform/win32/printing/dib_band.hpp"

#include <limits>

namespace orvik::platform::win32::printing {

bool drawable(const BitmapView& bitmap, int width, int height) {
    if (bitmap.width <= 0 || bitmap.height <= 0 || width <= 0 || height <= 0 ||
        bitmap.samples == nullptr || (bitmap.channels != 1 && bitmap.channels != 3)) {
        return false;
    }
    const auto row =
        static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.channels);
    // A padded 24-bit row must still fit biSizeImage.
    return bitmap.stride >= row && row <= std::numeric_limits<DWORD>::max() / 2;
}

} // namespace orvik::platform::win32::printing
