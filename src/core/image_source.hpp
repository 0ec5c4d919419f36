// Loading an image file as a MuPDF image, shared by verification and by
// PdfEngine::image_to_pdf.
#pragma once

#include "core/image_decoder.hpp"
#include "core/mupdf_handles.hpp"

namespace orvik {

struct LoadedImage {
    ImageInfo info;
    FzImage image;
    // The Exif orientation (1 … 8) the image is meant to be seen in.
    int exif_orientation = 1;
};

// Recognises the format, checks the declared size against MAX_IMAGE_PIXELS
// and makes a MuPDF image: a compressed image for MuPDF's own formats
// (decoded when used), a decoded pixmap for WebP, with the orientation that
// JPEG's APP1, PNG's eXIf, TIFF's first directory or WebP's EXIF chunk
// states. Throws ImageDecodeError.
LoadedImage load_image(fz_context* ctx, const std::filesystem::path& image_path);

// Decodes the whole image. Throws ImageDecodeError.
void decode_fully(fz_context* ctx, const LoadedImage& image);

} // namespace orvik
