// Written in MuPDF's own C style: it runs as one guarded call, with
// fz_try/fz_always releasing what it made.
#include "core/page_copy.hpp"

#include "core/mupdf_context.hpp"

namespace orvik {
namespace {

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

// A copy of an annotation without its back references to the source page.
pdf_obj* copy_annotation(fz_context* ctx, pdf_graft_map* map, pdf_document* output,
                         pdf_obj* annot) {
    pdf_obj* copy = pdf_new_dict(ctx, output, pdf_dict_len(ctx, annot));
    pdf_obj* value = nullptr;
    pdf_obj* ref = nullptr;
    fz_var(value);
    fz_var(ref);
    fz_try(ctx) {
        const int n = pdf_dict_len(ctx, annot);
        for (int k = 0; k < n; ++k) {
            pdf_obj* key = pdf_dict_get_key(ctx, annot, k);
            if (pdf_name_eq(ctx, key, PDF_NAME(P)) || pdf_name_eq(ctx, key, PDF_NAME(Popup)) ||
                pdf_name_eq(ctx, key, PDF_NAME(Parent))) {
                continue;
            }
            value = pdf_graft_mapped_object(ctx, map, pdf_dict_get_val(ctx, annot, k));
            pdf_dict_put(ctx, copy, key, value);
            pdf_drop_obj(ctx, value);
            value = nullptr;
        }
        ref = pdf_add_object(ctx, output, copy);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, value);
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return ref;
}

} // namespace

void append_page_copy(fz_context* ctx, pdf_graft_map* map, pdf_document* source, int page_index,
                      pdf_document* output) {
    static pdf_obj* const page_keys[] = {
        PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox),
        PDF_NAME(CropBox),  PDF_NAME(BleedBox),  PDF_NAME(TrimBox),
        PDF_NAME(ArtBox),   PDF_NAME(Rotate),    PDF_NAME(UserUnit),
    };
    pdf_obj* page = pdf_lookup_page_obj(ctx, source, page_index);
    pdf_obj* copy = pdf_new_dict(ctx, output, 8);
    pdf_obj* value = nullptr;
    pdf_obj* ref = nullptr;
    fz_var(value);
    fz_var(ref);
    fz_try(ctx) {
        pdf_dict_put(ctx, copy, PDF_NAME(Type), PDF_NAME(Page));
        for (pdf_obj* key : page_keys) {
            pdf_obj* item = pdf_dict_get_inheritable(ctx, page, key);
            if (item != nullptr) {
                value = pdf_graft_mapped_object(ctx, map, item);
                pdf_dict_put(ctx, copy, key, value);
                pdf_drop_obj(ctx, value);
                value = nullptr;
            }
        }
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        const int count = pdf_array_len(ctx, annots);
        if (count > 0) {
            pdf_obj* copies = pdf_dict_put_array(ctx, copy, PDF_NAME(Annots), count);
            for (int k = 0; k < count; ++k) {
                pdf_obj* annot = pdf_array_get(ctx, annots, k);
                if (!pdf_is_dict(ctx, annot) ||
                    pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)),
                                PDF_NAME(Popup)) ||
                    is_internal_link(ctx, annot)) {
                    continue;
                }
                value = copy_annotation(ctx, map, output, annot);
                pdf_array_push(ctx, copies, value);
                pdf_drop_obj(ctx, value);
                value = nullptr;
            }
        }
        ref = pdf_add_object(ctx, output, copy);
        pdf_insert_page(ctx, output, -1, ref);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, ref);
        pdf_drop_obj(ctx, value);
        pdf_drop_obj(ctx, copy);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

} // namespace orvik
