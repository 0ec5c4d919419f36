// Decode-and-verify of uploaded images: BMP, GIF, JPEG, PNG and TIFF through
// MuPDF's own decoders, WebP through libwebp. An image that verify_image
// accepts is one that PdfEngine::image_to_pdf can place.
//
// Images whose declared size exceeds MAX_IMAGE_PIXELS are refused from their
// header, before anything is decoded (a tiny file can claim a huge size); for
// a GIF that holds for every frame's own size, not only the logical screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvik {

// 100 million pixels: an A3 page scanned at 600 dpi (about 7016 × 9921,
// 70 Mpx) passes with room to spare.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 100'000'000;

enum class ImageFormat { bmp, gif, jpeg, png, tiff, webp };

struct ImageInfo {
    ImageFormat format;
    int width;
    int height;
};

// Any refusal or failure to read or decode an image.
class ImageDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Recognises the format from the content (not the name) and reads the
// declared dimensions; refuses formats outside the six above and sizes above
// MAX_IMAGE_PIXELS. Decodes nothing. Throws ImageDecodeError.
ImageInfo read_image_info(const std::filesystem::path& image_path);

// read_image_info, then decodes the whole (first) image. Throws ImageDecodeError.
ImageInfo verify_image(const std::filesystem::path& image_path);

} // namespace orvik
