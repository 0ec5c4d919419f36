// Writes the tray icon's picture as a Windows .ico file (one 64 x 64 image,
// 32 bits per pixel), for the executables' icon resource and the installer.
//   write_ico OUT.ico
// Built for the build machine by cmake/windows-resources.cmake.
#include "tray/icon_image.hpp"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

class LittleEndianWriter {
  public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value & 0xff));
        u8(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value & 0xffff));
        u16(static_cast<std::uint16_t>(value >> 16));
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// An icon image is a BITMAPINFOHEADER (height doubled for the AND mask), the
// BGRA rows bottom-up, then a 1-bit AND mask padded to 32 bits per row.
std::vector<std::uint8_t> icon_bitmap(const orvik::platform::RgbaImage& image) {
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    const std::uint32_t mask_row = (width + 31) / 32 * 4;
    LittleEndianWriter out;
    out.u32(40);
    out.u32(width);
    out.u32(height * 2);
    out.u16(1);
    out.u16(32);
    out.u32(0);
    out.u32(width * height * 4 + mask_row * height);
    out.u32(0);
    out.u32(0);
    out.u32(0);
    out.u32(0);
    for (std::uint32_t row = height; row-- > 0;) {
        for (std::uint32_t column = 0; column < width; ++column) {
            const std::size_t at = (row * width + column) * 4;
            out.u8(image.pixels[at + 2]);
            out.u8(image.pixels[at + 1]);
            out.u8(image.pixels[at]);
            out.u8(image.pixels[at + 3]);
        }
    }
    for (std::uint32_t row = height; row-- > 0;) {
        std::vector<std::uint8_t> mask(mask_row, 0);
        for (std::uint32_t column = 0; column < width; ++column) {
            if (image.pixels[(row * width + column) * 4 + 3] == 0) {
                mask[column / 8] =
                    static_cast<std::uint8_t>(mask[column / 8] | (0x80 >> (column % 8)));
            }
        }
        for (const std::uint8_t byte : mask) {
            out.u8(byte);
        }
    }
    return out.bytes();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_ico OUT.ico\n";
        return 2;
    }
    const orvik::platform::RgbaImage image = orvik::icon_image();
    const std::vector<std::uint8_t> bitmap = icon_bitmap(image);
    LittleEndianWriter header;
    header.u16(0);
    header.u16(1);                                           // an icon
    header.u16(1);                                           // one image
    header.u8(static_cast<std::uint8_t>(image.width % 256)); // 0 stands for 256
    header.u8(static_cast<std::uint8_t>(image.height % 256));
    header.u8(0);
    header.u8(0);
    header.u16(1);
    header.u16(32);
    header.u32(static_cast<std::uint32_t>(bitmap.size()));
    header.u32(6 + 16);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(header.bytes().data()),
               static_cast<std::streamsize>(header.bytes().size()));
    file.write(reinterpret_cast<const char*>(bitmap.data()),
               static_cast<std::streamsize>(bitmap.size()));
    if (!file.flush()) {
        std::cerr << "write_ico: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
