// Page counts that can be trusted for sizing: a PDF's page tree states its
// own count, and a file of a few hundred bytes can claim a billion pages.
// Every page is an object of the file, so a count above the file's object
// count is a lie and the file is refused as damaged.
#pragma once

#include <mupdf/pdf.h>

namespace orvik {

// pdf_count_pages, or MupdfError when it exceeds pdf_count_objects.
int checked_pdf_page_count(fz_context* ctx, pdf_document* doc);

// fz_count_pages, checked as above when the document is a PDF.
int checked_page_count(fz_context* ctx, fz_document* doc);

} // namespace orvik
