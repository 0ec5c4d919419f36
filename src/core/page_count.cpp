/*
 * Compares the page count a PDF states with its object count and throws MupdfError when it is
 * higher, with a general entry point that sends PDFs through that check.
 */
#include "core/page_count.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"

#include <string>

namespace orvik {

int checked_pdf_page_count(fz_context* ctx, pdf_document* doc) {
    struct Counts {
        int pages;
        int objects;
    };
    const Counts counts = mupdf_guard(ctx, [&](fz_context* c) {
        return Counts{pdf_count_pages(c, doc), pdf_count_objects(c, doc)};
    });
    // Equal counts pass: 12 pages with 12 objects return 12, while 13 pages throw.
    if (counts.pages > counts.objects) {
        throw MupdfError("page tree claims " + std::to_string(counts.pages) +
                         " pages but the file holds only " + std::to_string(counts.objects) +
                         " objects");
    }
    return counts.pages;
}

int checked_page_count(fz_context* ctx, fz_document* doc) {
    // Null for a document of another format.
    pdf_document* pdf = mupdf_guard(ctx, [&](fz_context* c) { return pdf_specifics(c, doc); });
    if (pdf != nullptr) {
        return checked_pdf_page_count(ctx, pdf);
    }
    return mupdf_guard(ctx, [&](fz_context* c) { return fz_count_pages(c, doc); });
}

} // namespace orvik
