/*
 * Finds the orientation value in the bytes of an image file and turns such a value into a
 * placement matrix. The PNG and WebP walkers step from chunk to chunk to the Exif data and hand it
 * to exif_block_orientation, which ends in the same directory search that a TIFF file enters
 * directly. Malformed or truncated data yields AS_STORED instead of an error, so a damaged tag
 * leaves the image unturned.
 */
#include "core/image_orientation.hpp"

#include <cstdint>
#include <cstring>

namespace orvik {
namespace {

constexpr int AS_STORED = 1;
constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t SHORT_TYPE = 3;

std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint32_t read_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// Reads integers of a TIFF structure in its own byte order, within bounds.
class TiffReader {
  public:
    TiffReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // Must succeed before read is used, since it also sets the byte order that read applies.
    bool valid_header() {
        if (size_ < 8) {
            return false;
        }
        if (std::memcmp(data_, "II*\0", 4) == 0) {
            big_endian_ = false;
            return true;
        }
        if (std::memcmp(data_, "MM\0*", 4) == 0) {
            big_endian_ = true;
            return true;
        }
        return false;
    }
    // Offsets come from the file as 32-bit values; adding in 64 bits keeps a huge one from
    // wrapping round to a small sum that would pass.
    bool fits(std::uint64_t at, std::uint64_t bytes) const { return at + bytes <= size_; }
    // Checks no bounds itself, so callers ask fits first; bytes may be at most 4. Big-endian 01 12
    // gives 0x01 << 8 | 0x12 = 0x0112.
    std::uint32_t read(std::uint64_t at, int bytes) const {
        std::uint32_t value = 0;
        for (int k = 0; k < bytes; ++k) {
            const unsigned char byte = data_[at + static_cast<std::uint64_t>(k)];
            value |= std::uint32_t{byte} << (8 * (big_endian_ ? bytes - 1 - k : k));
        }
        return value;
    }

  private:
    const unsigned char* data_;
    std::size_t size_;
    bool big_endian_ = false;
};

int tiff_structure_orientation(const unsigned char* data, std::size_t size) {
    TiffReader tiff(data, size);
    if (!tiff.valid_header()) {
        return AS_STORED;
    }
    const std::uint64_t directory = tiff.read(4, 4);
    if (!tiff.fits(directory, 2)) {
        return AS_STORED;
    }
    const std::uint64_t entries = tiff.read(directory, 2);
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint64_t entry = directory + 2 + k * 12;
        if (!tiff.fits(entry, 12)) {
            break;
        }
        if (tiff.read(entry, 2) != ORIENTATION_TAG) {
            continue;
        }
        if (tiff.read(entry + 2, 2) != SHORT_TYPE || tiff.read(entry + 4, 4) != 1) {
            return AS_STORED;
        }
        // A single SHORT fills the first two bytes of the 4-byte value field in either byte order.
        // Big-endian 00 06 00 00 read as two bytes is 6; as four it would be 0x00060000.
        const std::uint32_t value = tiff.read(entry + 8, 2);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : AS_STORED;
    }
    return AS_STORED;
}

} // namespace

int exif_block_orientation(const unsigned char* block, std::size_t size) {
    if (size >= 6 && std::memcmp(block, "Exif\0\0", 6) == 0) {
        block += 6;
        size -= 6;
    }
    return tiff_structure_orientation(block, size);
}

int png_orientation(const unsigned char* data, std::size_t size) {
    if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) {
        return AS_STORED;
    }
    std::size_t at = 8;
    while (at + 12 <= size) {
        // The length counts the data alone; the other 12 bytes are the length field, the type and
        // the checksum, which is skipped unverified.
        const std::uint64_t length = read_be32(data + at);
        const unsigned char* type = data + at + 4;
        if (at + 12 + length > size) {
            break;
        }
        if (std::memcmp(type, "eXIf", 4) == 0) {
            return exif_block_orientation(data + at + 8, static_cast<std::size_t>(length));
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return AS_STORED;
}

int tiff_orientation(const unsigned char* data, std::size_t size) {
    return tiff_structure_orientation(data, size);
}

int webp_orientation(const unsigned char* data, std::size_t size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0) {
        return AS_STORED;
    }
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::uint64_t length = read_le32(data + at + 4);
        if (at + 8 + length > size) {
            break;
        }
        if (std::memcmp(data + at, "EXIF", 4) == 0) {
            return exif_block_orientation(data + at + 8, static_cast<std::size_t>(length));
        }
        // The length field leaves out the 8-byte header and the pad byte: a length of 5 moves on
        // by 8 + 5 + 1 = 14.
        at += 8 + static_cast<std::size_t>(length + (length & 1)); // chunks are padded to even
    }
    return AS_STORED;
}

int exif_of_mupdf_orientation(int mupdf_orientation) {
    // MuPDF counts 1 … 4 as counter-clockwise turns, 5 … 8 as a mirror
    // followed by those turns (see fz_image_orientation).
    static constexpr int EXIF[9] = {1, 1, 8, 3, 6, 2, 5, 4, 7};
    return mupdf_orientation >= 0 && mupdf_orientation <= 8 ? EXIF[mupdf_orientation] : AS_STORED;
}

// The six numbers a … f mean u' = a·u + c·v + e and v' = b·u + d·v + f. For value 6 the stored top
// left corner (0, 0) goes to (1, 0), the top right. Value 1 and anything outside 1 … 8 give the
// identity.
fz_matrix exif_orientation_matrix(int exif_orientation) {
    // (u, v) of the stored image to (u', v') of the image as seen.
    switch (exif_orientation) {
    case 2: // mirrored: u' = 1 − u
        return fz_make_matrix(-1, 0, 0, 1, 1, 0);
    case 3: // half turn
        return fz_make_matrix(-1, 0, 0, -1, 1, 1);
    case 4: // flipped: v' = 1 − v
        return fz_make_matrix(1, 0, 0, -1, 0, 1);
    case 5: // transposed: u' = v, v' = u
        return fz_make_matrix(0, 1, 1, 0, 0, 0);
    case 6: // turned clockwise: u' = 1 − v, v' = u
        return fz_make_matrix(0, 1, -1, 0, 1, 0);
    case 7: // transversed: u' = 1 − v, v' = 1 − u
        return fz_make_matrix(0, -1, -1, 0, 1, 1);
    case 8: // turned anticlockwise: u' = v, v' = 1 − u
        return fz_make_matrix(0, -1, 1, 0, 0, 1);
    default:
        return fz_identity;
    }
}

} // namespace orvik
