// An image on a one-page PDF.
#include "core/image_source.hpp"
#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"

namespace orvik {

// Fixes the sheet size before opening the image, then adds the image to a new document, draws it
// on a single page of that size and saves the result under a temporary path, which the caller
// receives. Each MuPDF call runs in its own guard, so failures arrive here as C++ exceptions.
std::filesystem::path PdfEngine::image_to_pdf(const std::filesystem::path& image_path,
                                              std::string_view paper_size,
                                              std::string_view orientation) {
    TemporaryFile output_file(create_temp_pdf());
    // The inner scope destroys the page, document and image handles before the output path is
    // released to the caller.
    fz_context* ctx = mupdf_context();
    {
        const PaperSizePt sheet = sheet_size(paper_size, orientation);
        LoadedImage image = load_image(ctx, image_path);
        OutputPdf output(ctx);
        PdfObject image_ref;
        try {
            image_ref = PdfObject(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                                      return pdf_add_image(c, output.get(), image.image.get());
                                  }));
        } catch (const MupdfError& error) {
            // A compressed image is decoded only when used, so broken data can first surface here;
            // callers still see ImageDecodeError.
            throw ImageDecodeError(error.what());
        }
        // MuPDF reads a JPEG's Exif orientation but never applies it itself.
        const fz_matrix turn = mupdf_guard(
            ctx, [&](fz_context* c) { return fz_image_orientation_matrix(c, image.image.get()); });
        SheetPage page(ctx, output, sheet.width, sheet.height);
        page.place_image(image_ref.get(), image.info.width, image.info.height, turn,
                         make_rect(0, 0, sheet.width, sheet.height));
        page.finish();
        output.save(output_file.path(), false);
    }
    return output_file.release();
}

} // namespace orvik
