/*
 * Embeds a loaded image in an output PDF and can build a page cut to the image's shown
 * proportions. The pixel sizes stay those of the stored image; the turn travels beside them, and
 * only the shown sizes take it into account.
 */
#include "core/image_page.hpp"

#include "core/image_orientation.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/temporary_files.hpp"
#include "core/work_bound.hpp"

#include <algorithm>

namespace orvik {
namespace {

bool is_cmyk_jpeg(fz_context* ctx, fz_image* image) {
    fz_compressed_buffer* compressed = fz_compressed_image_buffer(ctx, image);
    // An image without a compressed buffer, such as one made from a decoded pixmap, is not a JPEG
    // stream and needs no inversion.
    return compressed != nullptr && compressed->params.type == FZ_IMAGE_JPEG && image->n == 4;
}

void put_inverting_decode(fz_context* ctx, pdf_obj* image, int components) {
    pdf_obj* decode = pdf_dict_put_array(ctx, image, PDF_NAME(Decode), components * 2);
    for (int k = 0; k < components; ++k) {
        pdf_array_push_int(ctx, decode, 1);
        pdf_array_push_int(ctx, decode, 0);
    }
}

} // namespace

// Zero a and d mark a quarter turn, which swaps the sides. The exact comparison holds because the
// matrices are built from whole-number constants.
double EmbeddedImage::shown_width() const {
    return turn.a == 0 && turn.d == 0 ? pixel_height : pixel_width;
}

double EmbeddedImage::shown_height() const {
    return turn.a == 0 && turn.d == 0 ? pixel_width : pixel_height;
}

EmbeddedImage embed_image(fz_context* ctx, OutputPdf& output, const LoadedImage& image) {
    EmbeddedImage embedded;
    try {
        embedded.object = PdfObject(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                                        return pdf_add_image(c, output.get(), image.image.get());
                                    }));
        mupdf_guard(ctx, [&](fz_context* c) {
            if (is_cmyk_jpeg(c, image.image.get())) {
                put_inverting_decode(c, embedded.object.get(), 4);
            }
        });
    } catch (const WorkStopped&) {
        // Running out of memory or being stopped is no defect of the image, so it passes on
        // unchanged instead of becoming an ImageDecodeError.
        throw;
    } catch (const MupdfError& error) {
        throw ImageDecodeError(error.what());
    }
    embedded.pixel_width = image.info.width;
    embedded.pixel_height = image.info.height;
    embedded.turn = exif_orientation_matrix(image.exif_orientation);
    return embedded;
}

std::filesystem::path image_page_pdf(const std::filesystem::path& image_path, PaperSizePt bounds) {
    TemporaryFile output_file(create_temp_pdf());
    fz_context* ctx = mupdf_context();
    {
        const LoadedImage image = load_image(ctx, image_path);
        OutputPdf output(ctx);
        const EmbeddedImage embedded = embed_image(ctx, output, image);
        // The smaller ratio keeps both sides within bounds. A 3000 × 2000 image with orientation 6
        // shows as 2000 × 3000; in 595 × 842 the ratios are 0.2975 and 0.2807, so the page is
        // about 561 × 842.
        const double factor = std::min(bounds.width / embedded.shown_width(),
                                       bounds.height / embedded.shown_height());
        const double width = embedded.shown_width() * factor;
        const double height = embedded.shown_height() * factor;
        SheetPage page(ctx, output, width, height);
        page.place_image(embedded.object.get(), embedded.pixel_width, embedded.pixel_height,
                         embedded.turn, make_rect(0, 0, width, height));
        page.finish();
        output.save(output_file.path(), false);
    }
    return output_file.release();
}

} // namespace orvik
