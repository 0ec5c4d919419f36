// An image on a one-page PDF.
#include "core/image_page.hpp"
#include "core/mupdf_context.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"

namespace orvik {

std::filesystem::path PdfEngine::image_to_pdf(const std::filesystem::path& image_path,
                                              std::string_view paper_size,
                                              std::string_view orientation) {
    TemporaryFile output_file(create_temp_pdf());
    fz_context* ctx = mupdf_context();
    {
        const PaperSizePt sheet = sheet_size(paper_size, orientation);
        const LoadedImage image = load_image(ctx, image_path);
        OutputPdf output(ctx);
        const EmbeddedImage embedded = embed_image(ctx, output, image);
        SheetPage page(ctx, output, sheet.width, sheet.height);
        // Here the rectangle is the whole sheet, whose proportions need not be the image's, unlike
        // in image_page_pdf. The pixel sizes are those before the turn, which is passed
        // separately.
        page.place_image(embedded.object.get(), embedded.pixel_width, embedded.pixel_height,
                         embedded.turn, make_rect(0, 0, sheet.width, sheet.height));
        page.finish();
        output.save(output_file.path(), false);
    }
    // The path is given up to the caller only after save has returned and the page, output and
    // image of the inner block are gone.
    return output_file.release();
}

} // namespace orvik
