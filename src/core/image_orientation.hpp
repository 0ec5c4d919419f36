// How an image is meant to be seen: the Exif Orientation tag (1 … 8) of
// PNG, TIFF and WebP files, which MuPDF reads only for JPEG, and the turn it
// stands for.
#pragma once

#include <mupdf/fitz.h>

#include <cstddef>

namespace orvik {

// The Orientation tag of an Exif block in TIFF layout ("II*\0" or "MM\0*",
// optionally after "Exif\0\0"): its first directory's tag 0x0112. 1 (as
// stored) when the block is absent, damaged or states another value.
int exif_block_orientation(const unsigned char* block, std::size_t size);

// The Orientation of a whole file: a PNG's eXIf chunk (before its image
// data), a TIFF's first directory, a WebP's EXIF chunk. 1 for any other
// content.
int png_orientation(const unsigned char* data, std::size_t size);
int tiff_orientation(const unsigned char* data, std::size_t size);
int webp_orientation(const unsigned char* data, std::size_t size);

// The Exif value of MuPDF's own orientation code (fz_image_orientation).
int exif_of_mupdf_orientation(int mupdf_orientation);

// The map of the unit square onto itself, in MuPDF's image space (row 0 at
// the top), that shows a stored image as the Exif value says; quarter turns
// (5 … 8) have a = d = 0.
fz_matrix exif_orientation_matrix(int exif_orientation);

} // namespace orvik
