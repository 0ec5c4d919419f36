/*
 * Writes test files in known flat colours and measures where those colours land once a file is
 * rendered. Colour links the two halves: write_colour_pdf fills page i with page_colour(i), and
 * dominant_page looks for that same colour in a render. A RenderedPage renders once, in its
 * constructor, and answers its queries from the stored samples, taking and returning points
 * measured from the top left and converting by its zoom. The other readers open the file anew on
 * each call, so a file must be fully written before it is passed to them.
 */
#include "core/fixtures.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_reader.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvik::test {

// The palette repeats after 16 entries: index 17 gives the same green as index 1, so pages that
// far apart cannot be told from each other. The index must not be negative.
Rgb page_colour(int index) {
    static const Rgb palette[] = {
        {255, 0, 0},   {0, 160, 0},   {0, 0, 255},   {255, 200, 0}, {255, 0, 255}, {0, 200, 200},
        {128, 0, 0},   {0, 80, 0},    {0, 0, 110},   {128, 128, 0}, {110, 0, 128}, {255, 128, 0},
        {128, 255, 0}, {0, 128, 255}, {255, 0, 128}, {90, 50, 20},
    };
    return palette[index % 16];
}

// Page i is filled edge to edge with page_colour(i). The fill uses the unrotated size, as rotation
// is a page attribute applied on display.
void write_colour_pdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages) {
    fz_context* ctx = mupdf_context();
    PdfDocument doc(ctx, mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const FixturePage& fixture = pages[i];
        const Rgb colour = page_colour(static_cast<int>(i));
        char content[160];
        std::snprintf(content, sizeof content, "%.4f %.4f %.4f rg 0 0 %.4f %.4f re f\n",
                      colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, fixture.width,
                      fixture.height);
        FzBuffer buffer(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_new_buffer_from_copied_data(
                                c, reinterpret_cast<const unsigned char*>(content),
                                std::char_traits<char>::length(content));
                        }));
        PdfObject resources(
            ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, doc.get(), 1); }));
        const fz_rect box = fz_make_rect(0, 0, static_cast<float>(fixture.width),
                                         static_cast<float>(fixture.height));
        PdfObject page(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                           return pdf_add_page(c, doc.get(), box, fixture.rotate, resources.get(),
                                               buffer.get());
                       }));
        mupdf_guard(ctx, [&](fz_context* c) {
            // Removes the entry itself, so the page has no /Contents at all rather than an empty
            // stream. Its size and rotation stay.
            if (!fixture.has_content) {
                pdf_dict_del(c, page.get(), PDF_NAME(Contents));
            }
            // -1 appends, which keeps page numbers in step with the colour indexes.
            pdf_insert_page(c, doc.get(), -1, page.get());
        });
    }
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    mupdf_guard(ctx,
                [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

// Pages with the FixturePage defaults; `count` must not be negative, as it is cast to an unsigned
// size.
void write_colour_pdf(const std::filesystem::path& path, int count) {
    write_colour_pdf(path, std::vector<FixturePage>(static_cast<std::size_t>(count)));
}

void write_png(const std::filesystem::path& path, int width, int height, Rgb colour) {
    fz_context* ctx = mupdf_context();
    const std::string name = path.string();
    FzPixmap pix(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                     // No separations and no alpha, so a pixel is exactly three bytes and the rows
                     // follow each other without gaps. The loop below relies on that to treat the
                     // samples as one run.
                     return fz_new_pixmap(c, fz_device_rgb(c), width, height, nullptr, 0);
                 }));
    unsigned char* s = pix.get()->samples;
    for (int i = 0; i < width * height; ++i) {
        s[3 * i] = static_cast<unsigned char>(colour.r);
        s[3 * i + 1] = static_cast<unsigned char>(colour.g);
        s[3 * i + 2] = static_cast<unsigned char>(colour.b);
    }
    mupdf_guard(ctx, [&](fz_context* c) { fz_save_pixmap_as_png(c, pix.get(), name.c_str()); });
}

namespace {
// Appends the lowest `bytes` bytes of `value`, least significant first, as BMP stores its numbers:
// 54 in four bytes comes out as 36 00 00 00 in hex.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    }
}
} // namespace

// Writes an uncompressed 24-bit BMP by hand: a 14-byte file header, a 40-byte info header, then
// the rows. The fields have fixed positions, so the order and width of the put_le calls are the
// format itself.
void write_bmp(const std::filesystem::path& path, int width, int height, Rgb colour) {
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 + 3)
    // / 4 * 4 = 16.
    const int row = (width * 3 + 3) / 4 * 4;
    const auto pixels = static_cast<std::uint32_t>(row * height);
    std::string out = "BM";
    put_le(out, 54 + pixels, 4);
    put_le(out, 0, 4);
    // The offset of the pixels, 14 + 40, which is also why the file size above is 54 plus the
    // pixel bytes.
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint32_t>(width), 4);
    // A positive height means the rows run from the bottom up, which makes no difference in a
    // single colour.
    put_le(out, static_cast<std::uint32_t>(height), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, pixels, 4);
    // Pixels per metre, across and then down; 2835 is about 72 per inch, or one pixel per point.
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    for (int y = 0; y < height; ++y) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            // BMP stores blue first.
            line.push_back(static_cast<char>(colour.b));
            line.push_back(static_cast<char>(colour.g));
            line.push_back(static_cast<char>(colour.r));
        }
        line.resize(static_cast<std::size_t>(row), '\0');
        out += line;
    }
    write_bytes(path, out);
}

// Uses the lossless encoder so that the decoded pixels keep exactly the colour asked for.
void write_webp(const std::filesystem::path& path, int width, int height, Rgb colour) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width * height * 3));
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<unsigned char>(colour.r);
        rgb[i + 1] = static_cast<unsigned char>(colour.g);
        rgb[i + 2] = static_cast<unsigned char>(colour.b);
    }
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &encoded);
    // The encoder reports failure as a size of 0.
    if (size == 0) {
        throw std::runtime_error("WebP encoding failed");
    }
    // The bytes are copied into a string and written before the encoder's buffer is released; that
    // buffer has to go back through WebPFree.
    write_bytes(path, std::string(reinterpret_cast<const char*>(encoded), size));
    WebPFree(encoded);
}

// Binary mode keeps newline bytes inside image data from being translated on platforms that do so.
// An existing file is replaced.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The reader is gone once the constructor ends; only the size and the samples are kept. The
// queries below expect three bytes per pixel and no padding between rows.
RenderedPage::RenderedPage(const std::filesystem::path& pdf, int page_index, double zoom)
    : zoom_(zoom) {
    RgbBitmap bitmap = PdfReader(pdf).render_rgb(page_index, zoom);
    width_ = bitmap.width;
    height_ = bitmap.height;
    samples_ = std::move(bitmap.samples);
}

namespace {

// Bounds of the pixels added so far, in pixels.
class PixelBounds {
  public:
    // The minimums start at the far edge and the maximums at -1, so the first pixel added sets all
    // four.
    PixelBounds(int width, int height) : x0_(width), y0_(height) {}
    void add(int x, int y) {
        x0_ = std::min(x0_, x);
        y0_ = std::min(y0_, y);
        x1_ = std::max(x1_, x);
        y1_ = std::max(y1_, y);
    }
    // The bounds in points, if any pixel was added.
    std::optional<Box> at_zoom(double zoom) const {
        // Pixel columns start at 0, so a negative maximum means nothing was added.
        if (x1_ < 0) {
            return std::nullopt;
        }
        // The + 1 moves the far edges past the last pixel, so one pixel still has a size: column
        // 10 at zoom 2 spans 5.0 to 5.5 points.
        return Box{x0_ / zoom, y0_ / zoom, (x1_ + 1) / zoom, (y1_ + 1) / zoom};
    }

  private:
    int x0_, y0_, x1_ = -1, y1_ = -1;
};

} // namespace

// Each channel must be within `tolerance` on its own. The result is one box around the matching
// pixels, however scattered, so two separate patches come back as a single box that includes the
// gap.
std::optional<Box> RenderedPage::ink(Rgb colour, int tolerance) const {
    PixelBounds bounds(width_, height_);
    for (int y = 0; y < height_; ++y) {
        const unsigned char* p = samples_.data() + static_cast<std::size_t>(y) * width_ * 3;
        for (int x = 0; x < width_; ++x, p += 3) {
            if (std::abs(p[0] - colour.r) <= tolerance && std::abs(p[1] - colour.g) <= tolerance &&
                std::abs(p[2] - colour.b) <= tolerance) {
                bounds.add(x, y);
            }
        }
    }
    return bounds.at_zoom(zoom_);
}

Rgb RenderedPage::colour_at(double x, double y) const {
    // Clamping lets a point on the page's far edge read the last pixel: x = 100 at zoom 2 on a
    // page 200 pixels wide gives 200, which becomes 199.
    const int px = std::clamp(static_cast<int>(x * zoom_), 0, width_ - 1);
    const int py = std::clamp(static_cast<int>(y * zoom_), 0, height_ - 1);
    const unsigned char* p = samples_.data() + (static_cast<std::size_t>(py) * width_ + px) * 3;
    return {p[0], p[1], p[2]};
}

// Clips the area to the bitmap, so it may reach beyond the page. The box returned is in page
// coordinates, not relative to `area`.
std::optional<Box> RenderedPage::any_ink(Box area) const {
    PixelBounds bounds(width_, height_);
    const int ax0 = std::max(0, static_cast<int>(area.x0 * zoom_));
    const int ay0 = std::max(0, static_cast<int>(area.y0 * zoom_));
    const int ax1 = std::min(width_, static_cast<int>(area.x1 * zoom_));
    const int ay1 = std::min(height_, static_cast<int>(area.y1 * zoom_));
    for (int y = ay0; y < ay1; ++y) {
        for (int x = ax0; x < ax1; ++x) {
            const unsigned char* p =
                samples_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
            // One channel below 240 is enough, so a pale yellow of (255, 255, 200) counts as ink
            // while near-white does not.
            if (p[0] < 240 || p[1] < 240 || p[2] < 240) {
                bounds.add(x, y);
            }
        }
    }
    return bounds.at_zoom(zoom_);
}

// Goes by the centre of a colour's bounds, which must lie strictly inside `area`, and not by how
// much of the area it covers. The lowest matching index wins, and -1 means none did. A colour
// present in two places is judged by the point midway between them.
int dominant_page(const RenderedPage& page, Box area, int count) {
    for (int index = 0; index < count; ++index) {
        const auto ink = page.ink(page_colour(index), 10);
        if (ink && ink->cx() > area.x0 && ink->cx() < area.x1 && ink->cy() > area.y0 &&
            ink->cy() < area.y1) {
            return index;
        }
    }
    return -1;
}

int page_count(const std::filesystem::path& pdf) {
    return pdf_page_count(pdf);
}

Size page_size(const std::filesystem::path& pdf, int page_index) {
    const PageSize size = PdfReader(pdf).page_size(page_index);
    return {size.width, size.height};
}

// The page is loaded from the document, so both are returned together and the document stays open
// as long as the page is in use.
OpenedPage open_page(const std::filesystem::path& pdf, int page_index) {
    fz_context* ctx = mupdf_context();
    const std::string name = pdf.string();
    OpenedPage opened;
    opened.document = FzDocument(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_open_document(c, name.c_str()); }));
    opened.page = FzPage(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                             return fz_load_page(c, opened.document.get(), page_index);
                         }));
    return opened;
}

// Stretches the first page to exactly `width` by `height` pixels, scaling each axis on its own: a
// 200 by 100 page drawn at 400 by 400 is scaled by 2 across and 4 down.
std::vector<std::uint8_t> whole_page_rgb(const std::filesystem::path& pdf, int width, int height) {
    fz_context* ctx = mupdf_context();
    const OpenedPage opened = open_page(pdf, 0);
    const fz_rect bounds =
        mupdf_guard(ctx, [&](fz_context* c) { return fz_bound_page(c, opened.page.get()); });
    // The translation applies first and moves the page's top left corner to 0, 0; scaling first
    // would leave a page whose bounds start elsewhere off the bitmap's origin.
    const fz_matrix ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0),
                                    fz_scale(static_cast<float>(width) / (bounds.x1 - bounds.x0),
                                             static_cast<float>(height) / (bounds.y1 - bounds.y0)));
    // This vector owns the pixels and the pixmap only draws into them, so it must not be resized
    // while the pixmap exists.
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height) * 3);
    FzPixmap pixmap(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_pixmap_with_bbox_and_data(c, fz_device_rgb(c),
                                                                fz_irect{0, 0, width, height},
                                                                nullptr, 0, samples.data());
                    }));
    mupdf_guard(ctx, [&](fz_context* c) {
        // A page paints only its own marks, so the paper has to be made white beforehand.
        fz_clear_pixmap_with_value(c, pixmap.get(), 0xFF);
        fz_device* device = fz_new_draw_device(c, fz_identity, pixmap.get());
        fz_try(c) {
            fz_run_page(c, opened.page.get(), device, ctm, nullptr);
            // Closing finishes pending drawing and belongs to the successful path; dropping the
            // device happens either way. The rethrow passes an error on to the enclosing
            // mupdf_guard after the clean-up.
            fz_close_device(c, device);
        }
        fz_always(c) {
            fz_drop_device(c, device);
        }
        fz_catch(c) {
            fz_rethrow(c);
        }
    });
    return samples;
}

// Gives one span for each line of text MuPDF finds, in its order.
std::vector<TextSpan> page_text(const std::filesystem::path& pdf, int page_index) {
    fz_context* ctx = mupdf_context();
    const OpenedPage opened = open_page(pdf, page_index);
    const FzPage& page = opened.page;
    FzStextPage text(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                         return fz_new_stext_page_from_page(c, page.get(), nullptr);
                     }));
    std::vector<TextSpan> spans;
    for (fz_stext_block* block = text.get()->first_block; block; block = block->next) {
        // The text lines are in a union member that is only valid for text blocks.
        if (block->type != FZ_STEXT_BLOCK_TEXT) {
            continue;
        }
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            TextSpan span{"", {line->bbox.x0, line->bbox.y0, line->bbox.x1, line->bbox.y1}};
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                // Keeps ASCII only, so each character is one byte. The span's box still covers the
                // whole line, and a line with no ASCII gives a span with empty text.
                if (ch->c < 0x80) {
                    span.text.push_back(static_cast<char>(ch->c));
                }
            }
            spans.push_back(span);
        }
    }
    return spans;
}

// The box a page takes when it is scaled to fit portrait A4 and centred, enlarged if it is
// smaller. For 200 by 100 the factor is min(2.9764, 8.4189) = 2.9764, giving 595.28 by 297.64, so
// y runs from 272.125 to 569.765.
Box fitted_on_a4(double shown_width, double shown_height) {
    constexpr double A4_W = 595.28;
    constexpr double A4_H = 841.89;
    const double f = std::min(A4_W / shown_width, A4_H / shown_height);
    const double w = shown_width * f;
    const double h = shown_height * f;
    return {(A4_W - w) / 2, (A4_H - h) / 2, (A4_W + w) / 2, (A4_H + h) / 2};
}

// `qx` and `qy` are 0 or 1, counted from the top left: (1, 0) of a box from 0, 0 to 100, 200 is
// 50, 0 to 100, 100.
Box quadrant_of(Box area, int qx, int qy) {
    const double w = area.width() / 2;
    const double h = area.height() / 2;
    return {area.x0 + qx * w, area.y0 + qy * h, area.x0 + (qx + 1) * w, area.y0 + (qy + 1) * h};
}

void expect_near_box(const std::optional<Box>& actual, Box expected, double tolerance) {
    // Ends this helper before the empty optional is read; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(actual.has_value());
    EXPECT_NEAR(actual->x0, expected.x0, tolerance);
    EXPECT_NEAR(actual->y0, expected.y0, tolerance);
    EXPECT_NEAR(actual->x1, expected.x1, tolerance);
    EXPECT_NEAR(actual->y1, expected.y1, tolerance);
}

} // namespace orvik::test
