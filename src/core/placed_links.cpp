// The link steps are written in MuPDF's own C style, each run as one guarded
// call.
#include "core/placed_links.hpp"

#include "core/link_targets.hpp"
#include "core/mupdf_context.hpp"

#include <algorithm>
#include <utility>

namespace orvik {
namespace {

// A Link annotation of `output` for the link `annot` of the source (a new
// reference), without its /Rect; null for a link that leads nowhere.
pdf_obj* copy_link(fz_context* ctx, pdf_document* source, const PageIndex& pages, pdf_obj* annot,
                   pdf_graft_map* map, pdf_document* output, int* target_page) {
    // These three entries set how the link looks; each is copied when the source has it and
    // otherwise left absent.
    static pdf_obj* const style_keys[] = {PDF_NAME(Border), PDF_NAME(C), PDF_NAME(H)};
    InternalTarget target;
    pdf_obj* action = nullptr;
    // Both early returns come before the new dictionary exists, so they have nothing to drop.
    if (is_internal_link(ctx, annot)) {
        target = internal_target(ctx, source, pages, annot);
        if (target.page < 0) {
            return nullptr;
        }
    } else {
        // The dictionary lookup returns a borrowed reference, so the action is not dropped here.
        action = pdf_dict_get(ctx, annot, PDF_NAME(A));
        if (action == nullptr) {
            return nullptr;
        }
    }
    // Six entries are the most this function writes: Type, Subtype, three style keys, and either A
    // or Dest. Creation stays outside fz_try because a failure here leaves nothing to release.
    pdf_obj* copy = pdf_new_dict(ctx, output, 6);
    // fz_try is built on setjmp, so locals set before it and read inside or after it are marked to
    // keep their values across a jump.
    fz_var(action);
    fz_var(target);
    fz_try(ctx) {
        pdf_dict_put(ctx, copy, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, copy, PDF_NAME(Subtype), PDF_NAME(Link));
        for (pdf_obj* key : style_keys) {
            pdf_obj* value = pdf_dict_get(ctx, annot, key);
            if (value != nullptr) {
                // Source objects cannot be referenced from another document, so the value is
                // grafted. The shared map lets an object used by several links be copied once, and
                // the dictionary takes over the new reference.
                pdf_dict_put_drop(ctx, copy, key, pdf_graft_mapped_object(ctx, map, value));
            }
        }
        if (action != nullptr) {
            pdf_dict_put_drop(ctx, copy, PDF_NAME(A), pdf_graft_mapped_object(ctx, map, action));
        } else {
            // The page slot stays null because the target's sheet may not be known yet; resolve
            // fills it in.
            pdf_dict_put_drop(ctx, copy, PDF_NAME(Dest),
                              destination_without_page(ctx, output, target.dest));
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, copy);
        fz_rethrow(ctx);
    }
    *target_page = target.page;
    return copy;
}

// An index past the end yields null, which is not a number, so short arrays and null entries both
// take the fallback.
float number_or(fz_context* ctx, pdf_obj* array, int index, float fallback) {
    pdf_obj* item = pdf_array_get(ctx, array, index);
    return pdf_is_number(ctx, item) ? pdf_to_real(ctx, item) : fallback;
}

// The view of `dest` moved with its page onto the sheet: a new destination
// with a null page. A fitted rectangle stays one; a view that names a top or
// a left edge becomes the point it names (the page's top left corner where it
// names none), since a page on a sheet is no longer fitted by the sheet.
pdf_obj* moved_view(fz_context* ctx, pdf_document* output, pdf_obj* dest, fz_matrix to_sheet,
                    fz_rect box) {
    // Element 0 of an explicit destination is the page, element 1 the view's name, and its
    // parameters start at element 2.
    pdf_obj* kind = pdf_array_get(ctx, dest, 1);
    pdf_obj* view = pdf_new_array(ctx, output, 6);
    fz_try(ctx) {
        // Holds slot 0 so that resolve can put the sheet there without shifting the view's
        // parameters.
        pdf_array_push(ctx, view, PDF_NULL);
        if (!pdf_is_name(ctx, kind) || pdf_name_eq(ctx, kind, PDF_NAME(Fit)) ||
            pdf_name_eq(ctx, kind, PDF_NAME(FitB))) {
            pdf_array_push(ctx, view, PDF_NAME(Fit));
        } else if (pdf_name_eq(ctx, kind, PDF_NAME(FitR))) {
            const float x0 = number_or(ctx, dest, 2, box.x0);
            const float y0 = number_or(ctx, dest, 3, box.y0);
            const float x1 = number_or(ctx, dest, 4, box.x1);
            const float y1 = number_or(ctx, dest, 5, box.y1);
            // The corners may be given in either order, and MuPDF treats a rectangle with x0 > x1
            // as invalid, so they are sorted first. If to_sheet rotates, the result is the
            // bounding box of the turned rectangle.
            const fz_rect shown =
                fz_transform_rect(fz_make_rect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                                               std::max(y0, y1)),
                                  to_sheet);
            pdf_array_push(ctx, view, PDF_NAME(FitR));
            for (float v : {shown.x0, shown.y0, shown.x1, shown.y1}) {
                pdf_array_push_real(ctx, view, v);
            }
        } else {
            const bool xyz = pdf_name_eq(ctx, kind, PDF_NAME(XYZ));
            const bool names_top =
                pdf_name_eq(ctx, kind, PDF_NAME(FitH)) || pdf_name_eq(ctx, kind, PDF_NAME(FitBH));
            const bool names_left =
                pdf_name_eq(ctx, kind, PDF_NAME(FitV)) || pdf_name_eq(ctx, kind, PDF_NAME(FitBV));
            const float x = xyz || names_left ? number_or(ctx, dest, 2, box.x0) : box.x0;
            // XYZ has left at 2 and top at 3, while FitH has its top at 2. For FitH 700 and a box
            // of 0 0 612 792 the point is (0, 700); a to_sheet that halves sizes moves it to (0,
            // 350).
            const float y = xyz         ? number_or(ctx, dest, 3, box.y1)
                            : names_top ? number_or(ctx, dest, 2, box.y1)
                                        : box.y1;
            const fz_point at = fz_transform_point_xy(x, y, to_sheet);
            pdf_array_push(ctx, view, PDF_NAME(XYZ));
            pdf_array_push_real(ctx, view, at.x);
            pdf_array_push_real(ctx, view, at.y);
            // The zoom is carried over unscaled. Null stands for keeping the viewer's current
            // zoom, which is also what the other views get.
            pdf_obj* zoom = xyz ? pdf_array_get(ctx, dest, 4) : nullptr;
            pdf_array_push(ctx, view, pdf_is_number(ctx, zoom) ? zoom : PDF_NULL);
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, view);
        fz_rethrow(ctx);
    }
    return view;
}

} // namespace

std::vector<PageLink> page_links(fz_context* ctx, pdf_document* source, const PageIndex& pages,
                                 pdf_obj* page, fz_matrix page_ctm, pdf_graft_map* map,
                                 pdf_document* output) {
    std::vector<PageLink> links;
    // A page without Annots gives a length of 0 and so an empty result.
    const int count = mupdf_guard(ctx, [&](fz_context* c) {
        return pdf_array_len(c, pdf_dict_get(c, page, PDF_NAME(Annots)));
    });
    for (int k = 0; k < count; ++k) {
        pdf_obj* annot = mupdf_guard(ctx, [&](fz_context* c) {
            // The item is borrowed from the page, so the page must outlive the loop; no reference
            // is taken.
            pdf_obj* item = pdf_array_get(c, pdf_dict_get(c, page, PDF_NAME(Annots)), k);
            const bool link =
                pdf_is_dict(c, item) &&
                pdf_name_eq(c, pdf_dict_get(c, item, PDF_NAME(Subtype)), PDF_NAME(Link));
            return link ? item : nullptr;
        });
        if (annot == nullptr) {
            continue;
        }
        PageLink link;
        link.annotation =
            PdfObject(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                          return copy_link(c, source, pages, annot, map, output, &link.target_page);
                      }));
        if (!link.annotation) {
            continue;
        }
        // Rect is read from the source annotation, as the copy has none, and page_ctm takes it
        // into displayed space.
        link.rect = mupdf_guard(ctx, [&](fz_context* c) {
            return fz_transform_rect(pdf_dict_get_rect(c, annot, PDF_NAME(Rect)), page_ctm);
        });
        links.push_back(std::move(link));
    }
    return links;
}

void PlacedLinks::page_placed(int source_page, int sheet, fz_matrix to_sheet, fz_rect box) {
    // A negative number would turn into a huge index in the cast below.
    if (source_page < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(source_page);
    if (placements_.size() <= index) {
        // Gaps are filled with placements whose sheet is -1, meaning not placed: if page 4 comes
        // first, entries 0 to 3 are such gaps.
        placements_.resize(index + 1);
    }
    if (placements_[index].sheet < 0) {
        placements_[index] = Placement{sheet, to_sheet, box};
    }
}

// The link is kept here until resolve, since its target may be placed on a later sheet.
void PlacedLinks::link_added(PdfObject link, int sheet, int target_page) {
    waiting_.push_back(Waiting{std::move(link), sheet, target_page});
}

// Call this once every page is placed and the sheets are in the output, because a target not
// recorded by then costs the link its annotation.
void PlacedLinks::resolve(fz_context* ctx, pdf_document* output) {
    if (waiting_.empty()) {
        return;
    }
    const PageIndex sheets(ctx, output);
    for (const Waiting& waiting : waiting_) {
        const auto index = static_cast<std::size_t>(waiting.target_page);
        // Negative or unrecorded targets get a default placement, whose sheet of -1 leads to
        // removal below.
        const Placement placement = waiting.target_page >= 0 && index < placements_.size()
                                        ? placements_[index]
                                        : Placement{};
        pdf_obj* link = waiting.link.get();
        mupdf_guard(ctx, [&](fz_context* c) {
            if (placement.sheet < 0) {
                remove_link(c, output, sheets.page(waiting.sheet), link);
                return;
            }
            // The old destination is read before the next step replaces it, and the new view holds
            // its own references.
            pdf_obj* view = moved_view(c, output, pdf_dict_get(c, link, PDF_NAME(Dest)),
                                       placement.to_sheet, placement.box);
            pdf_dict_put_drop(c, link, PDF_NAME(Dest), view);
            // The dictionary owns the view after the put, so it is fetched again before its null
            // page is replaced by the sheet.
            pdf_array_put(c, pdf_dict_get(c, link, PDF_NAME(Dest)), 0,
                          sheets.page(placement.sheet));
        });
    }
    // The placements remain, so links added later can still be resolved against them.
    waiting_.clear();
}

} // namespace orvik
