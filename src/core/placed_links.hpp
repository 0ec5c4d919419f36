// Links of pages placed on the sheets of an output: each link goes with its
// page onto the sheet, and an internal link is pointed at the sheet that
// carries its target page.
#pragma once

#include "core/mupdf_handles.hpp"
#include "core/page_tree.hpp"

#include <vector>

namespace orvik {

// One link of a source page, ready to be placed.
struct PageLink {
    fz_rect rect{};       // in the page's displayed space
    PdfObject annotation; // a Link annotation of the output, without its /Rect;
                          // an internal one has a /Dest whose page is null
    int target_page = -1; // the source page an internal link leads to; -1 otherwise
};

// The links of `page` (a page of `source`) copied into `output`. Internal
// links whose target is not one of the source's pages are left out; other
// links keep their action as it is.
std::vector<PageLink> page_links(fz_context* ctx, pdf_document* source, const PageIndex& pages,
                                 pdf_obj* page, fz_matrix page_ctm, pdf_graft_map* map,
                                 pdf_document* output);

// Where the source pages of one output were placed, and the internal links
// that wait for the sheet of their target.
class PlacedLinks {
  public:
    // Page `source_page` of the source stands on sheet `sheet` (zero-based),
    // its user space mapped to the sheet's by `to_sheet`; `box` is the page's
    // box in its user space. The first placement of a page counts.
    void page_placed(int source_page, int sheet, fz_matrix to_sheet, fz_rect box);
    // An internal link on sheet `sheet` leads to `target_page`.
    void link_added(PdfObject link, int sheet, int target_page);
    // Points each waiting link at the sheet of its target, its view moved
    // with the page, or removes it from its sheet when its target was never
    // placed.
    void resolve(fz_context* ctx, pdf_document* output);

  private:
    struct Placement {
        int sheet = -1;
        fz_matrix to_sheet = fz_identity;
        fz_rect box{};
    };
    struct Waiting {
        PdfObject link;
        int sheet;
        int target_page;
    };
    std::vector<Placement> placements_;
    std::vector<Waiting> waiting_;
};

} // namespace orvik
