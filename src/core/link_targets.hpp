// Where the links of a page lead. MuPDF C style: these raise the library's
// error; call them inside a guard.
#pragma once

#include "core/mupdf_handles.hpp"
#include "core/page_tree.hpp"

namespace orvik {

// A link annotation whose destination lies in its own document (/Dest, or
// a GoTo action).
bool is_internal_link(fz_context* ctx, pdf_obj* annot);

struct InternalTarget {
    pdf_obj* dest = nullptr; // explicit destination, borrowed from the document
    int page = -1;           // page number, -1 when there is no such page
};

// Where an internal link leads. A destination that cannot be resolved, or
// names something other than one of the document's pages, has no target.
InternalTarget internal_target(fz_context* ctx, pdf_document* doc, const PageIndex& pages,
                               pdf_obj* annot);

// A new destination array of `output` with the view of `dest` and a null in
// place of the page. View entries other than numbers and names become null,
// so nothing else of the source is taken along.
pdf_obj* destination_without_page(fz_context* ctx, pdf_document* output, pdf_obj* dest);

// Takes `link` off `page` of `output` (and the page's /Annots with it when
// that was its last annotation) and deletes the link's object.
void remove_link(fz_context* ctx, pdf_document* output, pdf_obj* page, pdf_obj* link);

} // namespace orvik
