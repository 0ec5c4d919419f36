// The page copy itself is written in MuPDF's own C style: each step runs as
// one guarded call, with fz_try/fz_always releasing what it made.
#include "core/page_copy.hpp"

#include "core/link_targets.hpp"
#include "core/mupdf_context.hpp"
#include "core/page_tree.hpp"
#include "core/work_bound.hpp"

#include <algorithm>

namespace orvik {
namespace {

// A copy of an annotation without its back references to the source page
// and its field.
// An internal link gets its destination in the form it had (/Dest or a GoTo
// action), made explicit and without its page.
pdf_obj* copy_annotation(fz_context* ctx, pdf_graft_map* map, pdf_document* output, pdf_obj* annot,
                         pdf_obj* internal_dest) {
    // Made before fz_try: if this raises, there is nothing to release yet.
    pdf_obj* copy = pdf_new_dict(ctx, output, pdf_dict_len(ctx, annot));
    pdf_obj* value = nullptr;
    pdf_obj* ref = nullptr;
    // fz_try is built on setjmp, so locals changed inside it need fz_var; otherwise fz_always
    // could see a stale pointer and leak the object or drop it twice.
    fz_var(value);
    fz_var(ref);
    fz_try(ctx) {
        const int n = pdf_dict_len(ctx, annot);
        for (int k = 0; k < n; ++k) {
            pdf_obj* key = pdf_dict_get_key(ctx, annot, k);
            // Grafting follows references, so keeping any of these keys would pull the source
            // page, the popup or the whole field into the output.
            if (pdf_name_eq(ctx, key, PDF_NAME(P)) || pdf_name_eq(ctx, key, PDF_NAME(Popup)) ||
                pdf_name_eq(ctx, key, PDF_NAME(Parent))) {
                continue;
            }
            // Both forms of target are left out here because they lead to a source page, which
            // grafting would copy as well. The one form that applies is rebuilt below.
            if (internal_dest != nullptr &&
                (pdf_name_eq(ctx, key, PDF_NAME(Dest)) || pdf_name_eq(ctx, key, PDF_NAME(A)))) {
                continue;
            }
            // The graft returns a reference owned here and the dictionary takes its own. Clearing
            // value after the drop keeps fz_always from dropping it again.
            value = pdf_graft_mapped_object(ctx, map, pdf_dict_get_val(ctx, annot, k));
            pdf_dict_put(ctx, copy, key, value);
            pdf_drop_obj(ctx, value);
            value = nullptr;
        }
        // The field a widget belongs to is not copied (its other widgets
        // would come along), so the widget takes along what it inherits from
        // it: the entries that decide whether and how it is drawn.
        if (pdf_dict_get(ctx, annot, PDF_NAME(Parent)) != nullptr &&
            pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
            static pdf_obj* const field_keys[] = {
                PDF_NAME(FT), PDF_NAME(T), PDF_NAME(V),      PDF_NAME(Ff),
                PDF_NAME(DA), PDF_NAME(Q), PDF_NAME(MaxLen), PDF_NAME(Opt),
            };
            // The look-up starts at the source annotation, since the copy has no Parent to climb.
            // An entry the widget had itself is already in the copy and wins over the inherited
            // one.
            for (pdf_obj* key : field_keys) {
                pdf_obj* inherited = pdf_dict_get_inheritable(ctx, annot, key);
                if (inherited != nullptr && pdf_dict_get(ctx, copy, key) == nullptr) {
                    value = pdf_graft_mapped_object(ctx, map, inherited);
                    pdf_dict_put(ctx, copy, key, value);
                    pdf_drop_obj(ctx, value);
                    value = nullptr;
                }
            }
        }
        if (internal_dest == nullptr) {
            // Not an internal link.
        } else if (pdf_dict_get(ctx, annot, PDF_NAME(Dest)) != nullptr) {
            // The put_drop form takes over the new destination, so no local has to hold it for
            // clean-up.
            pdf_dict_put_drop(ctx, copy, PDF_NAME(Dest),
                              destination_without_page(ctx, output, internal_dest));
        } else {
            pdf_obj* action = pdf_dict_put_dict(ctx, copy, PDF_NAME(A), 2);
            pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(GoTo));
            pdf_dict_put_drop(ctx, action, PDF_NAME(D),
                              destination_without_page(ctx, output, internal_dest));
        }
        // The output now holds the dictionary under an object number, and ref is an indirect
        // reference to it. The caller owns ref and must drop it.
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

// Appends page `page_index` of `source` as page `position` of `output` and
// records its internal links in `pending`.
void copy_page(fz_context* ctx, pdf_graft_map* map, pdf_document* source,
               const PageIndex& source_pages, int page_index, pdf_document* output, int position,
               pdf_obj* pending) {
    // These are read through the page's ancestors, because the copy gets a new parent: a MediaBox
    // or Rotate stated on a source tree node must be written on the page itself.
    static pdf_obj* const page_keys[] = {
        PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox),
        PDF_NAME(CropBox),  PDF_NAME(BleedBox),  PDF_NAME(TrimBox),
        PDF_NAME(ArtBox),   PDF_NAME(Rotate),    PDF_NAME(UserUnit),
    };
    pdf_obj* page = source_pages.page(page_index);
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
        // Annots is read from the page alone, as it is not an inheritable entry. A page without it
        // gives length 0 and gets no array.
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        const int count = pdf_array_len(ctx, annots);
        if (count > 0) {
            pdf_obj* copies = pdf_dict_put_array(ctx, copy, PDF_NAME(Annots), count);
            for (int k = 0; k < count; ++k) {
                pdf_obj* annot = pdf_array_get(ctx, annots, k);
                if (!pdf_is_dict(ctx, annot) ||
                    pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)),
                                PDF_NAME(Popup))) {
                    continue;
                }
                InternalTarget target;
                if (is_internal_link(ctx, annot)) {
                    target = internal_target(ctx, source, source_pages, annot);
                    // A link whose target page cannot be determined is left out before anything is
                    // copied for it.
                    if (target.page < 0) {
                        continue;
                    }
                }
                value = copy_annotation(ctx, map, output, annot, target.dest);
                pdf_array_push(ctx, copies, value);
                if (target.dest != nullptr) {
                    // The page's array and this entry hold the same indirect reference, so
                    // repoint_links edits the annotation the page shows. The order is the one read
                    // there: a link on output page 0 to source page 4 is stored as [0, link, 4].
                    pdf_obj* entry = pdf_array_push_array(ctx, pending, 3);
                    pdf_array_push_int(ctx, entry, position);
                    pdf_array_push(ctx, entry, value);
                    pdf_array_push_int(ctx, entry, target.page);
                }
                pdf_drop_obj(ctx, value);
                value = nullptr;
            }
        }
        ref = pdf_add_object(ctx, output, copy);
        append_page(ctx, output, ref);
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

// Points each recorded link at the output copy of its target page
// (`copies[source page]`, -1 when not copied), or removes it from its page.
void repoint_links(fz_context* ctx, pdf_document* output, const PageIndex& output_pages,
                   pdf_obj* pending, const int* copies, int source_pages) {
    const int n = pdf_array_len(ctx, pending);
    for (int k = 0; k < n; ++k) {
        pdf_obj* entry = pdf_array_get(ctx, pending, k);
        const int position = pdf_array_get_int(ctx, entry, 0);
        pdf_obj* link = pdf_array_get(ctx, entry, 1);
        const int target = pdf_array_get_int(ctx, entry, 2);
        // With copies {-1, -1, 0, -1, 2}, target 4 leads to output page 2, while target 3 gives -1
        // and the link is removed. The range test comes first so that the array is not read
        // outside its bounds.
        const int copy = target >= 0 && target < source_pages ? copies[target] : -1;
        if (copy >= 0) {
            pdf_obj* dest = pdf_dict_get(ctx, link, PDF_NAME(Dest));
            // copy_annotation wrote the destination either directly under Dest or as D of a GoTo
            // action, so the second place is tried when the first is empty.
            if (dest == nullptr) {
                dest = pdf_dict_get(ctx, pdf_dict_get(ctx, link, PDF_NAME(A)), PDF_NAME(D));
            }
            // Element 0 of an explicit destination is its page. Replacing just that element leaves
            // the view after it unchanged.
            pdf_array_put(ctx, dest, 0, output_pages.page(copy));
            continue;
        }
        remove_link(ctx, output, output_pages.page(position), link);
    }
}

} // namespace

// One graft map serves every append, which is how a font or image used by several pages is copied
// once. Members are built in the order they are declared, so if indexing the source fails, the map
// and the list are already owned and get dropped.
PageCopier::PageCopier(fz_context* ctx, pdf_document* source, pdf_document* output)
    : ctx_(ctx), source_(source), output_(output),
      map_(ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_graft_map(c, output); })),
      pending_links_(ctx,
                     mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_array(c, output, 8); })),
      source_pages_(ctx, source) {
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    copies_.assign(static_cast<std::size_t>(std::max(source_pages_.count(), 0)), -1);
}

void PageCopier::append(int page_index) {
    check_work_bound();
    // The page goes in last, so the count before the copy is its zero-based number: with three
    // pages in the output, the new one is page 3.
    const int position =
        mupdf_guard(ctx_, [&](fz_context* c) { return pdf_count_pages(c, output_); });
    mupdf_guard(ctx_, [&](fz_context* c) {
        copy_page(c, map_.get(), source_, source_pages_, page_index, output_, position,
                  pending_links_.get());
    });
    // Recorded after the copy succeeded, so a page that failed is not taken for a link target.
    // Appending pages 5, 2, 5 to an empty output stores 0 for page 5 and 1 for page 2; the third
    // call changes nothing.
    int& first_copy = copies_.at(static_cast<std::size_t>(page_index));
    if (first_copy < 0) {
        first_copy = position;
    }
}

void PageCopier::finish() {
    const int source_pages = static_cast<int>(copies_.size());
    const bool has_links = mupdf_guard(
        ctx_, [&](fz_context* c) { return pdf_array_len(c, pending_links_.get()) > 0; });
    if (has_links) {
        // Built here and not earlier because the index reflects the tree at the time of its walk,
        // and links may point at pages appended later. Without links the walk is saved.
        const PageIndex output_pages(ctx_, output_);
        mupdf_guard(ctx_, [&](fz_context* c) {
            repoint_links(c, output_, output_pages, pending_links_.get(), copies_.data(),
                          source_pages);
        });
    }
    // Drops the recorded links. The list is gone after this, so an append that needs to record a
    // link has to come before finish.
    pending_links_.reset();
}

} // namespace orvik
