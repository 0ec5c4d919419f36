// The annotation steps are written in MuPDF's own C style, each run as one
// guarded call.
#include "core/printed_annotations.hpp"

#include "core/mupdf_context.hpp"
#include "core/work_bound.hpp"

namespace orvik {
namespace {

// Picks the annotations of a page that belong in the print and copies their appearance streams
// into an output document. A cheap look at the page's dictionaries comes first, and only a page
// with a candidate is loaded and updated. Its annotations and then its widgets go through the full
// print test, and those that pass are copied along with a matrix that places them. The copies go
// through the caller's graft map, so objects shared between appearances are copied once.
constexpr int NOT_PRINTED = PDF_ANNOT_IS_INVISIBLE | PDF_ANNOT_IS_HIDDEN;

// True when the page's annotation dictionaries name one that may print: a
// test that needs no page load, so pages without such annotations cost
// nothing.
bool may_print_annotations(fz_context* ctx, pdf_obj* page) {
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    const int n = pdf_array_len(ctx, annots);
    for (int k = 0; k < n; ++k) {
        pdf_obj* annot = pdf_array_get(ctx, annots, k);
        if (!pdf_is_dict(ctx, annot)) {
            continue;
        }
        pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Link)) ||
            pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) {
            continue;
        }
        // A missing F entry reads as 0, which lacks the print bit, so such an annotation does not
        // count.
        const int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
        if ((flags & PDF_ANNOT_IS_PRINT) != 0 && (flags & NOT_PRINTED) == 0) {
            return true;
        }
    }
    return false;
}

bool prints(fz_context* ctx, pdf_document* doc, pdf_annot* annot) {
    const int flags = pdf_annot_flags(ctx, annot);
    if ((flags & NOT_PRINTED) != 0 || (flags & PDF_ANNOT_IS_PRINT) == 0) {
        return false;
    }
    const enum pdf_annot_type type = pdf_annot_type(ctx, annot);
    if (type == PDF_ANNOT_POPUP || type == PDF_ANNOT_FILE_ATTACHMENT) {
        return false;
    }
    pdf_obj* obj = pdf_annot_obj(ctx, annot);
    // FT and T may stand on a parent field instead of the widget, as with the buttons of a radio
    // group, hence the inheritable lookup.
    if (type == PDF_ANNOT_WIDGET && (pdf_dict_get_inheritable(ctx, obj, PDF_NAME(FT)) == nullptr ||
                                     pdf_dict_get_inheritable(ctx, obj, PDF_NAME(T)) == nullptr)) {
        return false;
    }
    return pdf_is_ocg_hidden(ctx, doc, nullptr, "Print", pdf_dict_get(ctx, obj, PDF_NAME(OC))) == 0;
}

// The appearance's box, transformed by its matrix, fitted to the rectangle.
fz_matrix fit_to_rect(fz_context* ctx, pdf_obj* appearance, fz_rect rect) {
    // The appearance's own matrix only helps to measure the box and is left out of the result,
    // because drawing a form XObject applies it anyway.
    const fz_rect box =
        fz_transform_rect(pdf_xobject_bbox(ctx, appearance), pdf_xobject_matrix(ctx, appearance));
    // A box without width or height gets scale 0 instead of a division by zero. For example, a box
    // from x 10 to 60 and a rectangle from 100 to 200 give w = 2 and a shift of 100 - 10 * 2 = 80,
    // so 10 lands on 100 and 60 on 200.
    const float w = box.x1 == box.x0 ? 0 : (rect.x1 - rect.x0) / (box.x1 - box.x0);
    const float h = box.y1 == box.y0 ? 0 : (rect.y1 - rect.y0) / (box.y1 - box.y0);
    return fz_make_matrix(w, 0, 0, h, rect.x0 - box.x0 * w, rect.y0 - box.y0 * h);
}

// For an annotation that must not rotate with the page: the turn back about
// the corner of its rectangle that stays put (its top left as shown),
// expressed in the page's user space.
fz_matrix unrotated(fz_context* ctx, pdf_page* page, fz_rect rect) {
    fz_matrix page_ctm;
    pdf_page_transform(ctx, page, nullptr, &page_ctm);
    const int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate)));
    // fz_concat applies its left matrix first: a point goes to displayed space, is shifted so that
    // the corner is the origin, turned by -rotate and shifted back. The inverse then returns it to
    // user space, so a Rotate of 0 changes nothing.
    const fz_point corner = fz_transform_point_xy(rect.x0, rect.y1, page_ctm);
    fz_matrix turned = fz_concat(page_ctm, fz_translate(-corner.x, -corner.y));
    turned = fz_concat(turned, fz_rotate(static_cast<float>(-rotate)));
    turned = fz_concat(turned, fz_translate(corner.x, corner.y));
    return fz_concat(turned, fz_invert_matrix(page_ctm));
}

// The appearance of `annot` copied into the output (a new reference, or
// null when it has none), and its matrix into the page's user space.
pdf_obj* copy_appearance(fz_context* ctx, pdf_page* page, pdf_annot* annot, pdf_graft_map* map,
                         fz_matrix* matrix) {
    pdf_obj* copy = nullptr;
    // copy changes inside fz_try and is read in fz_catch; without fz_var its value after the jump
    // would be undefined.
    fz_var(copy);
    // Objects that MuPDF made for this annotation resolve only while its local xref is pushed, so
    // the pop sits in fz_always.
    pdf_annot_push_local_xref(ctx, annot);
    fz_try(ctx) {
        pdf_obj* appearance = pdf_annot_ap(ctx, annot);
        if (pdf_is_stream(ctx, appearance)) {
            pdf_obj* obj = pdf_annot_obj(ctx, annot);
            const fz_rect rect = pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect));
            *matrix = fit_to_rect(ctx, appearance, rect);
            if ((pdf_dict_get_int(ctx, obj, PDF_NAME(F)) & PDF_ANNOT_IS_NO_ROTATE) != 0) {
                *matrix = fz_concat(*matrix, unrotated(ctx, page, rect));
            }
            copy = pdf_graft_mapped_object(ctx, map, appearance);
            pdf_obj* page_resources = pdf_page_resources(ctx, page);
            if (pdf_dict_get(ctx, appearance, PDF_NAME(Resources)) == nullptr &&
                page_resources != nullptr) {
                pdf_obj* resources = pdf_graft_mapped_object(ctx, map, page_resources);
                pdf_dict_put_drop(ctx, copy, PDF_NAME(Resources), resources);
            }
        }
    }
    fz_always(ctx) {
        pdf_annot_pop_local_xref(ctx, annot);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, copy);
        fz_rethrow(ctx);
    }
    return copy;
}

void collect(fz_context* ctx, pdf_document* source, pdf_page* page, pdf_annot* annot,
             pdf_graft_map* map, std::vector<PrintedAnnotation>& printed) {
    const bool wanted = mupdf_guard(ctx, [&](fz_context* c) { return prints(c, source, annot); });
    if (!wanted) {
        return;
    }
    PrintedAnnotation entry;
    entry.appearance = PdfObject(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                                     return copy_appearance(c, page, annot, map, &entry.matrix);
                                 }));
    if (entry.appearance) {
        printed.push_back(std::move(entry));
    }
}

} // namespace

std::vector<PrintedAnnotation> printed_annotations(fz_context* ctx, pdf_document* source,
                                                   int page_index, pdf_obj* page,
                                                   pdf_graft_map* map) {
    std::vector<PrintedAnnotation> printed;
    if (!mupdf_guard(ctx, [&](fz_context* c) { return may_print_annotations(c, page); })) {
        return printed;
    }
    try {
        // loaded owns the page; pdf and the annotations are borrowed from it and valid only within
        // this block.
        FzPage loaded(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                          return fz_load_page(c, &source->super, page_index);
                      }));
        pdf_page* pdf = mupdf_guard(ctx, [&](fz_context* c) {
            pdf_page* p = pdf_page_from_fz_page(c, loaded.get());
            pdf_update_page(c, p);
            return p;
        });
        for (pdf_annot* annot =
                 mupdf_guard(ctx, [&](fz_context* c) { return pdf_first_annot(c, pdf); });
             annot != nullptr;
             annot = mupdf_guard(ctx, [&](fz_context* c) { return pdf_next_annot(c, annot); })) {
            collect(ctx, source, pdf, annot, map, printed);
        }
        for (pdf_annot* annot =
                 mupdf_guard(ctx, [&](fz_context* c) { return pdf_first_widget(c, pdf); });
             annot != nullptr;
             annot = mupdf_guard(ctx, [&](fz_context* c) { return pdf_next_widget(c, annot); })) {
            collect(ctx, source, pdf, annot, map, printed);
        }
    } catch (const WorkStopped&) {
        // WorkStopped is itself a MupdfError, so it has to be caught first; otherwise a cancelled
        // job or exhausted memory would pass for a page without annotations.
        throw;
    } catch (const MupdfError&) {
        // A failure partway drops what was already collected, so the page gets its whole set or
        // none.
        printed.clear();
    }
    return printed;
}

} // namespace orvik
