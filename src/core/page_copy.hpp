// Copying whole pages from one PDF into another.
#pragma once

#include <mupdf/pdf.h>

namespace orvik {

// Appends a copy of page `page_index` of `source` to `output`: content, size,
// rotation, annotations and external links. Links into the source document
// itself are left out, since copying their targets would drag the source's
// whole page tree along. Runs under mupdf_guard.
void append_page_copy(fz_context* ctx, pdf_graft_map* map, pdf_document* source, int page_index,
                      pdf_document* output);

} // namespace orvik
