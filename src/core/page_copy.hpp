// Copying whole pages from one PDF into another.
#pragma once

#include "core/mupdf_handles.hpp"
#include "core/page_tree.hpp"

#include <vector>

namespace orvik {

// Appends copies of pages of one source PDF to an output PDF: content, size,
// rotation, annotations and links. Objects the pages share are copied once.
//
// Links into the source itself are copied without their target and
// re-pointed by `finish` at the output copy of the target page (the first
// one, if the page was copied more than once), keeping the destination's
// view; named destinations become explicit ones. Links whose target page was
// not copied are dropped. Nothing but the copied pages is taken from the
// source: neither its page tree nor its catalog.
class PageCopier {
  public:
    PageCopier(fz_context* ctx, pdf_document* source, pdf_document* output);
    PageCopier(const PageCopier&) = delete;
    PageCopier& operator=(const PageCopier&) = delete;

    // Appends a copy of page `page_index` of the source.
    void append(int page_index);
    // Re-points the internal links of the copied pages; call once, after the
    // last `append`.
    void finish();

  private:
    fz_context* ctx_;
    pdf_document* source_;
    pdf_document* output_;
    PdfGraftMap map_;
    // One entry per copied internal link: [output page number, link, source
    // target page number].
    PdfObject pending_links_;
    PageIndex source_pages_;
    // Output page number of each source page's first copy, or -1.
    std::vector<int> copies_;
};

} // namespace orvik
