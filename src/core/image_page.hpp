// Images on the engine's pages: an image embedded in an output PDF so that
// every reader draws it as the image shows, and an image as a page of its
// own proportions, which the layouts place like any other page.
#pragma once

#include "core/image_source.hpp"
#include "core/pdf_composer.hpp"
#include "core/pdf_engine.hpp"

#include <filesystem>

namespace orvik {

struct EmbeddedImage {
    PdfObject object;
    int pixel_width = 0;
    int pixel_height = 0;
    fz_matrix turn = fz_identity; // see SheetPage::place_image
    double shown_width() const;
    double shown_height() const;
};

// Adds the image to `output`. A four-component JPEG keeps its compressed
// data and gets the Decode array [1 0 1 0 1 0 1 0]: its samples follow the
// Adobe convention of inverted CMYK, which MuPDF (like PIL) assumes for
// every CMYK JPEG file it shows, while PDF readers take a DCT stream's
// samples as they are and leave the inversion to the Decode array.
// Throws ImageDecodeError when MuPDF cannot read the image.
EmbeddedImage embed_image(fz_context* ctx, OutputPdf& output, const LoadedImage& image);

// A new temporary one-page PDF whose page is the image as it is meant to be
// seen, filling the page, the page as large as fits within `bounds` with the
// image's proportions. Throws ImageDecodeError.
std::filesystem::path image_page_pdf(const std::filesystem::path& image_path, PaperSizePt bounds);

} // namespace orvik
