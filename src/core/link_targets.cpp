/*
 * Resolves the internal links of a PDF to page numbers and helps to carry them into an output
 * document or take them out. A link's destination is followed through names and dictionaries to an
 * explicit array, whose first item is then matched against the page index. A destination can also
 * be copied without its page, leaving a null in the first place.
 */
#include "core/link_targets.hpp"

namespace orvik {
namespace {

// A named destination, looked up in the catalog's /Dests dictionary and in
// its /Names /Dests tree (the library stops at the dictionary when there is
// one).
pdf_obj* named_destination(fz_context* ctx, pdf_document* doc, pdf_obj* name) {
    pdf_obj* found = pdf_lookup_dest(ctx, doc, name);
    if (found == nullptr) {
        found = pdf_lookup_name(ctx, doc, PDF_NAME(Dests), name);
    }
    return found;
}

// The explicit destination of an internal link: an array of the target page
// and its view. Null when the link has none.
pdf_obj* explicit_destination(fz_context* ctx, pdf_document* doc, pdf_obj* annot) {
    pdf_obj* dest = pdf_dict_get(ctx, annot, PDF_NAME(Dest));
    if (dest == nullptr) {
        dest = pdf_dict_get(ctx, pdf_dict_get(ctx, annot, PDF_NAME(A)), PDF_NAME(D));
    }
    if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) {
        dest = named_destination(ctx, doc, dest);
    }
    // A named destination may be a dictionary that holds the array under /D.
    if (pdf_is_dict(ctx, dest)) {
        dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
    }
    return pdf_is_array(ctx, dest) ? dest : nullptr;
}

} // namespace

bool is_internal_link(fz_context* ctx, pdf_obj* annot) {
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) {
        return false;
    }
    if (pdf_dict_get(ctx, annot, PDF_NAME(Dest)) != nullptr) {
        return true;
    }
    pdf_obj* action = pdf_dict_get(ctx, annot, PDF_NAME(A));
    return pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo));
}

InternalTarget internal_target(fz_context* ctx, pdf_document* doc, const PageIndex& pages,
                               pdf_obj* annot) {
    InternalTarget target;
    // The try block changes target, and without fz_var its value could be lost after the longjmp
    // to fz_catch.
    fz_var(target);
    fz_try(ctx) {
        target.dest = explicit_destination(ctx, doc, annot);
        pdf_obj* page = pdf_array_get(ctx, target.dest, 0);
        int number = -1;
        if (pdf_is_int(ctx, page)) {
            number = pdf_to_int(ctx, page);
        } else if (pdf_is_dict(ctx, page)) {
            number = pages.number_of(page);
        }
        // An integer counts pages from 0 and needs only the range check. For a page object the
        // object numbers must agree too, so a dictionary that is not the page found in the index
        // is refused.
        if (number >= 0 && number < pages.count() &&
            (pdf_is_int(ctx, page) ||
             pdf_to_num(ctx, pages.page(number)) == pdf_to_num(ctx, page))) {
            target.page = number;
        }
    }
    fz_catch(ctx) {
        // Lack of memory says nothing about the link, so it is raised again; other errors count as
        // a missing target. dest may stay set then, so page is what tells whether there is a
        // target.
        fz_rethrow_if(ctx, FZ_ERROR_MEMORY);
        target.page = -1;
    }
    return target;
}

// The caller owns the returned array. [page /XYZ 72 700 0] becomes [null /XYZ 72 700 0]; an empty
// dest gives [null].
pdf_obj* destination_without_page(fz_context* ctx, pdf_document* output, pdf_obj* dest) {
    const int n = pdf_array_len(ctx, dest);
    pdf_obj* copy = pdf_new_array(ctx, output, n > 0 ? n : 1);
    fz_try(ctx) {
        pdf_array_push(ctx, copy, PDF_NULL);
        for (int k = 1; k < n; ++k) {
            // References are resolved first because their object numbers belong to the source
            // document and would mean other objects in output.
            pdf_obj* item = pdf_resolve_indirect(ctx, pdf_array_get(ctx, dest, k));
            const bool plain = pdf_is_number(ctx, item) || pdf_is_name(ctx, item);
            pdf_array_push(ctx, copy, plain ? item : PDF_NULL);
        }
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, copy);
        fz_rethrow(ctx);
    }
    return copy;
}

void remove_link(fz_context* ctx, pdf_document* output, pdf_obj* page, pdf_obj* link) {
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    const int at = pdf_array_find(ctx, annots, link);
    if (at >= 0) {
        pdf_array_delete(ctx, annots, at);
    }
    if (pdf_array_len(ctx, annots) == 0) {
        pdf_dict_del(ctx, page, PDF_NAME(Annots));
    }
    // Comes after the array entry is removed, so /Annots keeps no reference to a deleted object.
    pdf_delete_object(ctx, output, pdf_to_num(ctx, link));
}

} // namespace orvik
