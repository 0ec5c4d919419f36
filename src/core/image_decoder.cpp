#include "core/image_decoder.hpp"

#include "core/image_orientation.hpp"
#include "core/image_source.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "platform/file_paths.hpp"

#include <webp/decode.h>

#include <cstring>
#include <optional>
#include <string>

namespace orvik {
namespace {

std::optional<ImageFormat> recognise(const unsigned char* p, std::size_t size) {
    auto starts = [&](const char* magic, std::size_t length, std::size_t at = 0) {
        return size >= at + length && std::memcmp(p + at, magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return ImageFormat::png;
    if (starts("\xff\xd8\xff", 3))
        return ImageFormat::jpeg;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return ImageFormat::gif;
    if (starts("BM", 2))
        return ImageFormat::bmp;
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return ImageFormat::tiff;
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return ImageFormat::webp;
    return std::nullopt;
}

void check_dimensions(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        throw ImageDecodeError("image has no pixels");
    }
    if (width * height > MAX_IMAGE_PIXELS) {
        throw ImageDecodeError("image is larger than " + std::to_string(MAX_IMAGE_PIXELS) +
                               " pixels: " + std::to_string(width) + " x " +
                               std::to_string(height));
    }
}

// MuPDF allocates every TIFF tag's values from the count the file declares,
// before any size test: a few hundred bytes can claim gigabytes. A tag whose
// values lie past the end of the file is corrupt, so the first directory is
// checked here before MuPDF reads it.
void check_tiff_directory(const unsigned char* p, std::size_t size) {
    const bool big_endian = p[0] == 'M';
    auto read = [&](std::uint64_t at, int bytes) -> std::uint64_t {
        std::uint64_t value = 0;
        for (int k = 0; k < bytes; ++k) {
            const unsigned char byte = p[at + static_cast<std::uint64_t>(k)];
            value |= static_cast<std::uint64_t>(byte) << (8 * (big_endian ? bytes - 1 - k : k));
        }
        return value;
    };
    auto value_size = [](std::uint64_t type) -> std::uint64_t {
        switch (type) {
        case 3:
        case 8:
            return 2; // SHORT, SSHORT
        case 4:
        case 9:
        case 11:
        case 13:
            return 4; // LONG, SLONG, FLOAT, IFD
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 1; // BYTE, ASCII, …
        }
    };
    const auto corrupt = [] {
        throw ImageDecodeError("TIFF directory runs past the end of the file");
    };
    if (size < 8) {
        corrupt();
    }
    const std::uint64_t directory = read(4, 4);
    if (directory + 2 > size) {
        corrupt();
    }
    const std::uint64_t entries = read(directory, 2);
    if (directory + 2 + entries * 12 > size) {
        corrupt();
    }
    for (std::uint64_t k = 0; k < entries; ++k) {
        const std::uint64_t entry = directory + 2 + k * 12;
        const std::uint64_t bytes = read(entry + 4, 4) * value_size(read(entry + 2, 2));
        if (bytes > 4 && read(entry + 8, 4) + bytes > size) {
            corrupt();
        }
    }
}

// A GIF's header states the size of its logical screen only; each frame
// states its own, which MuPDF decodes whatever the screen: a 1 × 1 screen can
// carry a 65535 × 65535 frame. Every frame's size is held to the budget here,
// before MuPDF reads the file. A truncated file ends the walk (MuPDF reports
// it as damaged itself).
void check_gif_frames(const unsigned char* p, std::size_t size) {
    auto colour_table = [](unsigned char flags) -> std::size_t {
        return (flags & 0x80) != 0 ? 3 * (std::size_t{1} << ((flags & 0x07) + 1)) : 0;
    };
    auto skip_sub_blocks = [&](std::size_t at) {
        while (at < size) {
            const std::size_t length = p[at++];
            if (length == 0) {
                break;
            }
            at += length;
        }
        return at;
    };
    if (size < 13) {
        return;
    }
    std::size_t at = 13 + colour_table(p[10]);
    while (at < size) {
        const unsigned char introducer = p[at++];
        if (introducer == 0x21) { // extension: label, then data sub-blocks
            at = skip_sub_blocks(at + 1);
        } else if (introducer == 0x2C) { // image descriptor
            if (at + 9 > size) {
                return;
            }
            const std::int64_t width = p[at + 4] | (p[at + 5] << 8);
            const std::int64_t height = p[at + 6] | (p[at + 7] << 8);
            if (width * height > MAX_IMAGE_PIXELS) {
                throw ImageDecodeError(
                    "GIF frame is larger than " + std::to_string(MAX_IMAGE_PIXELS) +
                    " pixels: " + std::to_string(width) + " x " + std::to_string(height));
            }
            at = skip_sub_blocks(at + 9 + colour_table(p[at + 8]) + 1);
        } else { // trailer, or bytes that are no block
            return;
        }
    }
}

// An image file's bytes and the format they were recognised as. A TIFF's
// first directory and a GIF's frames have been checked.
struct ImageFile {
    FzBuffer buffer;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    ImageFormat format;
};

ImageFile read_image_file(fz_context* ctx, const std::filesystem::path& path) {
    const std::string name = platform::utf8_of(path);
    FzBuffer buffer;
    try {
        buffer = FzBuffer(
            ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_read_file(c, name.c_str()); }));
    } catch (const MupdfError& error) {
        throw ImageDecodeError(error.what());
    }
    unsigned char* data = nullptr;
    const std::size_t size =
        mupdf_guard(ctx, [&](fz_context* c) { return fz_buffer_storage(c, buffer.get(), &data); });
    const auto format = recognise(data, size);
    if (!format) {
        throw ImageDecodeError("not a BMP, GIF, JPEG, PNG, TIFF or WebP image");
    }
    if (*format == ImageFormat::tiff) {
        check_tiff_directory(data, size);
    }
    if (*format == ImageFormat::gif) {
        check_gif_frames(data, size);
    }
    return {std::move(buffer), data, size, *format};
}

// A MuPDF image of a file in one of MuPDF's own formats, its size checked.
// Reads the header only; the pixels are decoded when first used.
FzImage open_mupdf_image(fz_context* ctx, const ImageFile& file) {
    try {
        FzImage image(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                          return fz_new_image_from_buffer(c, file.buffer.get());
                      }));
        check_dimensions(image.get()->w, image.get()->h);
        return image;
    } catch (const MupdfError& error) {
        throw ImageDecodeError(error.what());
    }
}

// WebP through libwebp, into a MuPDF pixmap (premultiplied alpha, as MuPDF
// keeps it).
LoadedImage load_webp(fz_context* ctx, const ImageFile& file) {
    const unsigned char* data = file.data;
    const std::size_t size = file.size;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
        throw ImageDecodeError("invalid WebP image");
    }
    if (features.has_animation) {
        throw ImageDecodeError("animated WebP images are not supported");
    }
    check_dimensions(features.width, features.height);
    const bool alpha = features.has_alpha != 0;
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_pixmap(c, fz_device_rgb(c), features.width, features.height,
                                             nullptr, alpha ? 1 : 0);
                    }));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        throw ImageDecodeError("libwebp version mismatch");
    }
    config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixmap.get()->samples;
    config.output.u.RGBA.stride = static_cast<int>(pixmap.get()->stride);
    config.output.u.RGBA.size =
        static_cast<std::size_t>(pixmap.get()->stride) * static_cast<std::size_t>(features.height);
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        throw ImageDecodeError("cannot decode WebP image (libwebp status " +
                               std::to_string(static_cast<int>(status)) + ")");
    }
    FzImage image(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                      return fz_new_image_from_pixmap(c, pixmap.get(), nullptr);
                  }));
    return {ImageInfo{ImageFormat::webp, features.width, features.height}, std::move(image),
            webp_orientation(data, size)};
}

// MuPDF reads the orientation of a JPEG only; the other formats' own
// records are read here.
int orientation_of(fz_context* ctx, const ImageFile& file, fz_image* image) {
    const int from_mupdf =
        mupdf_guard(ctx, [&](fz_context* c) { return fz_image_orientation(c, image); });
    if (from_mupdf != 0) {
        return exif_of_mupdf_orientation(from_mupdf);
    }
    switch (file.format) {
    case ImageFormat::png:
        return png_orientation(file.data, file.size);
    case ImageFormat::tiff:
        return tiff_orientation(file.data, file.size);
    default:
        return 1;
    }
}

} // namespace

LoadedImage load_image(fz_context* ctx, const std::filesystem::path& image_path) {
    ImageFile file = read_image_file(ctx, image_path);
    if (file.format == ImageFormat::webp) {
        return load_webp(ctx, file);
    }
    FzImage image = open_mupdf_image(ctx, file);
    const ImageInfo info{file.format, image.get()->w, image.get()->h};
    const int orientation = orientation_of(ctx, file, image.get());
    return {info, std::move(image), orientation};
}

void decode_fully(fz_context* ctx, const LoadedImage& image) {
    try {
        FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_get_pixmap_from_image(c, image.image.get(), nullptr, nullptr,
                                                            nullptr, nullptr);
                        }));
    } catch (const MupdfError& error) {
        throw ImageDecodeError(error.what());
    }
}

ImageInfo read_image_info(const std::filesystem::path& image_path) {
    fz_context* ctx = mupdf_context();
    const ImageFile file = read_image_file(ctx, image_path);
    if (file.format == ImageFormat::webp) {
        int width = 0;
        int height = 0;
        if (!WebPGetInfo(file.data, file.size, &width, &height)) {
            throw ImageDecodeError("invalid WebP image");
        }
        check_dimensions(width, height);
        return {ImageFormat::webp, width, height};
    }
    const FzImage image = open_mupdf_image(ctx, file);
    return {file.format, image.get()->w, image.get()->h};
}

ImageInfo verify_image(const std::filesystem::path& image_path) {
    fz_context* ctx = mupdf_context();
    LoadedImage image = load_image(ctx, image_path);
    decode_fully(ctx, image);
    return image.info;
}

} // namespace orvik
