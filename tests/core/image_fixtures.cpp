/*
 * Builds JPEG and TIFF files in memory from a two-colour image description. Both writers start
 * from the same packed RGB rows, top row first. The JPEG path feeds them to libjpeg one row at a
 * time, after an optional Exif segment. The TIFF path works out its offsets first, then appends
 * header, directory, outlying values and pixels in exactly that order, because the offsets are not
 * checked against what is written. One integer writer serves both byte orders: big-endian for
 * Exif, little-endian for TIFF.
 */
#include "core/image_fixtures.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace orvik::test {
namespace {

std::vector<unsigned char> rgb_samples(const QuadrantImage& image) {
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(image.width * image.height * 3));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Integer division: with a width of 5, columns 0 and 1 belong to the quadrant and 2 to
            // 4 to the rest.
            const bool inside = x < image.width / 2 && y < image.height / 2;
            const Rgb& c = inside ? image.quadrant : image.rest;
            rgb.push_back(static_cast<unsigned char>(c.r));
            rgb.push_back(static_cast<unsigned char>(c.g));
            rgb.push_back(static_cast<unsigned char>(c.b));
        }
    }
    return rgb;
}

// Appends the low `bytes` bytes of value. For 0x0112 in two bytes, big-endian shifts by 8 then 0
// and gives 01 12; little-endian gives 12 01.
void put(std::string& out, std::uint32_t value, int bytes, bool big_endian) {
    for (int k = 0; k < bytes; ++k) {
        const int shift = big_endian ? 8 * (bytes - 1 - k) : 8 * k;
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// "Exif\0\0" and a big-endian TIFF block with one IFD entry: Orientation.
std::string exif_block(int orientation) {
    // The length is explicit because the text holds NULs; without it the string would end after
    // "Exif".
    std::string exif("Exif\0\0MM\0*", 10);
    // Counted from the "MM" mark, not from "Exif": two bytes of byte order, two of magic number
    // and these four make 8.
    put(exif, 8, 4, true);      // offset of IFD0
    put(exif, 1, 2, true);      // one entry
    put(exif, 0x0112, 2, true); // Orientation
    put(exif, 3, 2, true);      // SHORT
    put(exif, 1, 4, true);      // one value
    // A big-endian SHORT fills the first two bytes of the four-byte value field, so orientation 6
    // is stored as 00 06 00 00.
    put(exif, static_cast<std::uint32_t>(orientation), 2, true);
    put(exif, 0, 2, true); // padding of the value field
    put(exif, 0, 4, true); // no next IFD
    return exif;
}

} // namespace

std::string jpeg_bytes(const QuadrantImage& image, int exif_orientation) {
    std::vector<unsigned char> rgb = rgb_samples(image);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error); // a fault in a fixture ends the test run
    // Comes after err is set, since libjpeg reports faults through that handler even while
    // creating the object.
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one and may replace it as the data grows. Pointer and
    // size are final only after jpeg_finish_compress, and the caller must free the memory.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Must follow jpeg_set_defaults, which would otherwise reset the quantisation tables.
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (exif_orientation != 0) {
        const std::string exif = exif_block(exif_orientation);
        // libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned int>(exif.size()));
    }
    const auto stride = static_cast<std::size_t>(image.width * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rgb.data() + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied before the free below; destroying the compressor does not release this buffer.
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

std::string tiff_bytes(const QuadrantImage& image) {
    const std::vector<unsigned char> rgb = rgb_samples(image);
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type; // 3 SHORT, 4 LONG, 5 RATIONAL
        std::uint32_t count;
        std::uint32_t value; // the value itself, or the offset of the values
    };
    constexpr std::uint32_t entries = 12;
    // Entry count, twelve bytes per entry and the next-IFD offset: 2 + 144 + 4 = 150. That puts
    // the bit depths at 158, the resolutions at 164 and 172, and the pixels at 180.
    constexpr std::uint32_t ifd_size = 2 + entries * 12 + 4;
    constexpr std::uint32_t bits_at = 8 + ifd_size;  // three SHORTs
    constexpr std::uint32_t x_res_at = bits_at + 6;  // RATIONAL
    constexpr std::uint32_t y_res_at = x_res_at + 8; // RATIONAL
    constexpr std::uint32_t pixels_at = y_res_at + 8;
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    // TIFF requires entries in ascending tag order. BitsPerSample holds an offset because its
    // three SHORTs take six bytes and do not fit the four-byte value field.
    const Entry table[entries] = {
        {256, 4, 1, width},                                  // ImageWidth
        {257, 4, 1, height},                                 // ImageLength
        {258, 3, 3, bits_at},                                // BitsPerSample
        {259, 3, 1, 1},                                      // Compression: none
        {262, 3, 1, 2},                                      // Photometric: RGB
        {273, 4, 1, pixels_at},                              // StripOffsets
        {277, 3, 1, 3},                                      // SamplesPerPixel
        {278, 4, 1, height},                                 // RowsPerStrip
        {279, 4, 1, static_cast<std::uint32_t>(rgb.size())}, // StripByteCounts
        {282, 5, 1, x_res_at},                               // XResolution
        {283, 5, 1, y_res_at},                               // YResolution
        {296, 3, 1, 2},                                      // ResolutionUnit: inch
    };
    std::string out("II*\0", 4);
    put(out, 8, 4, false);
    put(out, entries, 2, false);
    for (const Entry& e : table) {
        put(out, e.tag, 2, false);
        put(out, e.type, 2, false);
        put(out, e.count, 4, false);
        // A single SHORT sits in the first two bytes of the value field.
        put(out, e.value, e.type == 3 && e.count == 1 ? 2 : 4, false);
        // Pads the field to four bytes, which keeps each entry at the twelve bytes that ifd_size
        // counts on.
        if (e.type == 3 && e.count == 1) {
            put(out, 0, 2, false);
        }
    }
    put(out, 0, 4, false); // no next IFD
    // From here on the order must follow bits_at, x_res_at, y_res_at and pixels_at.
    for (int k = 0; k < 3; ++k) {
        put(out, 8, 2, false);
    }
    for (int k = 0; k < 2; ++k) {
        put(out, 72, 4, false);
        put(out, 1, 4, false);
    }
    out.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    return out;
}

} // namespace orvik::test
