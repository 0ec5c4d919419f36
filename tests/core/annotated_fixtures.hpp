// PDFs with annotations and links, made with MuPDF for the engine tests, and
// the links MuPDF reads back from a page.
#pragma once

#include "core/fixtures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace orvik::test {

// A rectangle in a page's PDF user space (origin bottom left, y upward).
struct PdfRect {
    double x0, y0, x1, y1;
};

// An annotation whose normal appearance fills the left half of its box with
// `colour` and writes `value` in black Helvetica.
struct AnnotationFixture {
    std::string subtype = "Widget"; // a text field, or a markup kind such as "Square"
    int flags = 4;                  // /F; 4 is the print flag
    PdfRect rect{};
    Rgb colour{0, 0, 0};
    PdfRect bbox{0, 0, 100, 20};    // the appearance's /BBox
    fz_matrix matrix = fz_identity; // the appearance's /Matrix
    std::string value;              // a widget's /V, also drawn
    bool named = true;              // a widget's field name (/T)
    bool field_on_parent = false;   // /FT, /T and /V on a parent field, not the widget
};

// A link: to another page of the same file (`target_page` >= 0, with an
// explicit /XYZ destination at `target_x`, `target_y`), or to `uri`.
struct LinkFixture {
    PdfRect rect{};
    int target_page = -1;
    double target_x = 0;
    double target_y = 0;
    std::string uri;
};

struct AnnotatedPage {
    double width = 595.28;
    double height = 841.89;
    int rotate = 0;
    Rgb background{220, 220, 220}; // fills the whole page
    std::vector<AnnotationFixture> annotations;
    std::vector<LinkFixture> links;
};

void write_annotated_pdf(const std::filesystem::path& path,
                         const std::vector<AnnotatedPage>& pages);
// One A4 page in a green that neither matches nor blends into the
// backgrounds the tests look for, without annotations.
void write_plain_pdf(const std::filesystem::path& path);

// Where the page filled with `background` landed in `pdf`: the sheet and the
// page's box on it, found in renders at `zoom` pixels per point; sheet -1
// when it is on none.
struct Placement {
    int sheet = -1;
    Box box{};
};
Placement placement_of(const std::filesystem::path& pdf, Rgb background, double zoom = 2.0);

// A link as MuPDF reads it: its rectangle in the page's displayed space, and
// either the page it leads to (with the point it names there) or its URI.
struct ReadLink {
    Box rect;
    int target_page = -1;
    double x = 0;
    double y = 0;
    std::string uri;
};
std::vector<ReadLink> read_links(const std::filesystem::path& pdf, int page_index);

} // namespace orvik::test
