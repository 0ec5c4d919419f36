// JPEG and TIFF fixture images, written without MuPDF: JPEG through
// libjpeg's compressor, TIFF by hand as an uncompressed baseline file.
#pragma once

#include "core/fixtures.hpp"

#include <filesystem>
#include <string>

namespace orvik::test {

// Pixels of an image whose top-left quadrant (x < width/2, y < height/2) is
// `quadrant` and whose other pixels are `rest`.
struct QuadrantImage {
    int width;
    int height;
    Rgb quadrant;
    Rgb rest;
};

// The image as a baseline JPEG (quality 95). An exif_orientation of 1 … 8
// adds an APP1 Exif block with that Orientation tag; 0 adds none.
std::string jpeg_bytes(const QuadrantImage& image, int exif_orientation = 0);

// The image as a little-endian, uncompressed, 8-bit RGB TIFF in one strip.
std::string tiff_bytes(const QuadrantImage& image);

} // namespace orvik::test
