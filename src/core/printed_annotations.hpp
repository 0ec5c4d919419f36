// The annotations of a page that print with it: their appearance streams,
// copied into an output document, and where each one stands on the page.
#pragma once

#include "core/mupdf_handles.hpp"

#include <vector>

namespace orvik {

struct PrintedAnnotation {
    PdfObject appearance;           // a Form XObject of the output
    fz_matrix matrix = fz_identity; // its space to the page's user space
};

// The appearances of page `page_index` of `source` that print, in the order
// MuPDF draws them (markup annotations, then widgets): the print flag set,
// neither hidden nor invisible, not a popup or a file attachment, a widget
// only with its field type and name, not in hidden optional content for
// printing, and with a normal appearance (the one MuPDF makes when the file
// lacks it). Each is placed as MuPDF places it: its box transformed by its
// matrix and fitted to the annotation's rectangle, upright on the screen when
// it must not rotate. An appearance without resources of its own gets the
// page's, as MuPDF lends them.
//
// A page without any such annotation is not loaded. A page whose annotations
// the library cannot load prints as its content alone.
std::vector<PrintedAnnotation> printed_annotations(fz_context* ctx, pdf_document* source,
                                                   int page_index, pdf_obj* page,
                                                   pdf_graft_map* map);

} // namespace orvik
