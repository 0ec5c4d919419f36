// Building blocks shared by the engine's operations: an opened input PDF, the
// output PDF, Form XObjects made from input pages, and output pages composed
// of placed pages, images, outlines and text. All rectangles are in MuPDF's
// page space (origin top-left, y downward, points).
#pragma once

#include "core/mupdf_handles.hpp"
#include "core/page_tree.hpp"
#include "core/placed_links.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace orvik {

// The rectangle (x0, y0) … (x1, y1), from coordinates in double precision.
inline fz_rect make_rect(double x0, double y0, double x1, double y1) {
    return fz_make_rect(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                        static_cast<float>(y1));
}

// An input PDF, opened as PDF whatever its name.
class SourcePdf {
  public:
    SourcePdf(fz_context* ctx, const std::filesystem::path& path);
    pdf_document* get() const noexcept { return doc_.get(); }
    int page_count() const;

  private:
    fz_context* ctx_;
    PdfDocument doc_;
};

// Deduplication of objects on save (garbage collection level 3) compares
// every object with every other, streams excepted (they are never merged at
// this level): about 14 ms at 750 objects, 1.5 s at 3,000, 13 s at 9,000.
// Above this count, where it would cost more than a few milliseconds, a
// compact save renumbers and drops unused objects (level 2) but keeps
// duplicates, which are then small dictionaries only.
inline constexpr int MAX_DEDUPLICATED_OBJECTS = 300;

// The garbage collection level of a compact save of `object_count` objects.
int compaction_level(int object_count);

// A new, empty PDF.
class OutputPdf {
  public:
    explicit OutputPdf(fz_context* ctx);
    pdf_document* get() const noexcept { return doc_.get(); }
    int page_count() const;
    // The shared Helvetica font resource of this document.
    pdf_obj* helvetica();
    // Where the pages placed on this document's sheets stand, for their links.
    PlacedLinks& links() noexcept { return links_; }
    // Points the links of placed pages at their targets, then saves to
    // `path`; `compact` adds garbage collection (see compaction_level) and
    // deflate.
    // A document without pages is refused, like the library's own savers do.
    void save(const std::filesystem::path& path, bool compact);

  private:
    fz_context* ctx_;
    PdfDocument doc_;
    PdfObject helvetica_;
    PlacedLinks links_;
};

// One input page as a Form XObject of the output, with the page's displayed
// size: its content with the appearances of its annotations that print drawn
// over it, and its links. `xobject` is empty for a page with neither content
// streams nor printed annotations.
struct PageForm {
    PdfObject xobject;
    fz_matrix page_ctm = fz_identity; // page's user space to its displayed space
    fz_rect box{};                    // the page's box in its user space
    double width = 0;
    double height = 0;
    int source_page = -1;
    std::vector<PageLink> links;
};

// Makes Form XObjects of the pages of one input in one output, sharing the
// copied resources between pages.
class PageFormMaker {
  public:
    PageFormMaker(fz_context* ctx, pdf_document* source, pdf_document* output);
    PageForm make(int page_index);

  private:
    fz_context* ctx_;
    pdf_document* source_;
    pdf_document* output_;
    PdfGraftMap graft_map_;
    PageIndex source_pages_;
};

// An output page being composed; finish() appends it to the output.
class SheetPage {
  public:
    SheetPage(fz_context* ctx, OutputPdf& output, double width, double height);

    // Draws the page fitted into `target` with its proportions, centred,
    // and carries its links along, cut to the part of the page that shows
    // within `target` and the sheet. A form without content draws nothing.
    void place(const PageForm& form, fz_rect target);
    // Draws an image of the given pixel size fitted into `target`, centred,
    // turned by `orientation`: a map of the unit square onto itself, in
    // MuPDF's image space (row 0 at the top), as fz_image_orientation_matrix
    // gives it. A quarter turn swaps the displayed width and height.
    void place_image(pdf_obj* image, int pixel_width, int pixel_height, fz_matrix orientation,
                     fz_rect target);
    // Strokes the outline of `rect` in mid grey, line width 0.5.
    void stroke_outline(fz_rect rect);
    // Writes the decimal number centred in `box`, Helvetica 10, black.
    void write_centred_number(fz_rect box, long long number);
    void finish();

  private:
    // Names `object` in this page's resources and draws it with `m`.
    void draw_xobject(pdf_obj* object, const char* prefix, fz_matrix m);
    // Adds `link` at `rect` (this page's space), unless `rect` is empty.
    void add_link(const PageLink& link, fz_rect rect);
    // Page space to PDF user space of this page.
    fz_matrix to_user_space() const;
    void append_matrix(fz_matrix m);

    fz_context* ctx_;
    OutputPdf& output_;
    double width_;
    double height_;
    PdfObject resources_;
    pdf_obj* xobjects_ = nullptr; // borrowed from resources_
    int next_name_ = 0;
    std::string content_;
    int sheet_number_;
    struct AddedLink {
        PdfObject annotation;
        int target_page;
    };
    std::vector<AddedLink> links_;
};

} // namespace orvik
