// Page-tree access for work over many pages. MuPDF finds page n, and the
// place after the last page, by walking the tree from its root each time,
// which makes copying a document page by page quadratic in its page count.
#pragma once

#include "core/mupdf_handles.hpp"

#include <unordered_map>
#include <vector>

namespace orvik {

// The pages of one document, found in one walk of its page tree that places
// each page where MuPDF's own look-up finds it (a node's stated count bounds
// the pages it holds). A page the walk could not place, or a tree it does
// not model (a cycle, a node under two parents, a negative count), is looked
// up by the library, which then answers as before.
class PageIndex {
  public:
    // Counts the pages first (see checked_pdf_page_count).
    PageIndex(fz_context* ctx, pdf_document* doc);
    ~PageIndex();
    PageIndex(const PageIndex&) = delete;
    PageIndex& operator=(const PageIndex&) = delete;

    int count() const noexcept { return count_; }
    // The object of page `index` as the library's pdf_lookup_page_obj gives
    // it. MuPDF C style: raises the library's error; call inside a guard.
    pdf_obj* page(int index) const;
    // The number of the first page that is `page`, or -1 when the walk did
    // not place it or it has no object number. (The library's
    // pdf_lookup_page_number follows /Parent links instead, which a file can
    // point anywhere.)
    int number_of(pdf_obj* page) const;

  private:
    void walk();
    void forget() noexcept;

    fz_context* ctx_;
    pdf_document* doc_;
    int count_ = 0;
    std::vector<pdf_obj*> pages_;          // kept references, null where not placed
    std::unordered_map<int, int> numbers_; // object number -> first page
};

// Appends `page`, an indirect reference to a page object, as the last page
// of `doc`: directly when the root holds every page itself, as in documents
// made here, through pdf_insert_page otherwise. MuPDF C style.
void append_page(fz_context* ctx, pdf_document* doc, pdf_obj* page);

} // namespace orvik
