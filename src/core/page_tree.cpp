/*
 * Finds the pages of a document in one walk of its page tree and appends pages without a walk
 * where the tree is flat. The constructor sizes a table from the checked count and fills it; a
 * library error or an unmodelled tree empties it again, and look-ups then go to the library. The
 * table holds kept references that the destructor drops, so context and document must outlive the
 * index.
 */
#include "core/page_tree.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/page_count.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace orvik {
namespace {

// One entry of a Kids array, read with the rules of MuPDF's page look-up.
struct Kid {
    pdf_obj* object = nullptr; // borrowed from the array
    bool is_node = false;      // an inner node: Type /Pages, or Kids without MediaBox
    int count = 0;             // an inner node's stated page count
};

Kid read_kid(fz_context* ctx, pdf_obj* kids, int at) {
    return mupdf_guard(ctx, [&](fz_context* c) {
        Kid kid;
        kid.object = pdf_array_get(c, kids, at);
        pdf_obj* type = pdf_dict_get(c, kid.object, PDF_NAME(Type));
        // A stated Type decides alone: an entry of Type /Page is a page even if it has Kids.
        kid.is_node = type != nullptr
                          ? pdf_name_eq(c, type, PDF_NAME(Pages))
                          : pdf_dict_get(c, kid.object, PDF_NAME(Kids)) != nullptr &&
                                pdf_dict_get(c, kid.object, PDF_NAME(MediaBox)) == nullptr;
        if (kid.is_node) {
            kid.count = pdf_dict_get_int(c, kid.object, PDF_NAME(Count));
        }
        return kid;
    });
}

// A node still to be read, kept: its pages take the places [first, end).
struct PendingNode {
    PdfObject node;
    std::int64_t first;
    std::int64_t end;
};

// Thrown inside the walk when the tree is one the index does not model.
struct UnmodelledTree {};

} // namespace

PageIndex::PageIndex(fz_context* ctx, pdf_document* doc)
    : ctx_(ctx), doc_(doc), count_(checked_pdf_page_count(ctx, doc)) {
    // A negative count gives an empty table. A null slot is what sends page() to the library.
    pages_.assign(static_cast<std::size_t>(std::max(count_, 0)), nullptr);
    try {
        walk();
    } catch (const MupdfError&) {
        forget();
    } catch (const UnmodelledTree&) {
        forget();
    }
}

PageIndex::~PageIndex() {
    forget();
}

// Nulls the slots but keeps the table's size, so page() can still index it by count_. A second
// call, as from the destructor, finds only nulls.
void PageIndex::forget() noexcept {
    for (pdf_obj*& page : pages_) {
        pdf_drop_obj(ctx_, std::exchange(page, nullptr));
    }
    numbers_.clear();
}

// Everything read is kept at once: loading one object can make the library
// repair the file and drop what it had loaded before.
void PageIndex::walk() {
    // An explicit stack instead of recursion, so a deeply nested tree cannot exhaust the call
    // stack.
    std::vector<PendingNode> pending;
    pending.push_back({PdfObject(ctx_, mupdf_guard(ctx_,
                                                   [&](fz_context* c) {
                                                       return pdf_keep_obj(
                                                           c, pdf_dict_getp(c, pdf_trailer(c, doc_),
                                                                            "Root/Pages"));
                                                   })),
                       0, count_});
    std::unordered_set<int> seen_nodes;
    while (!pending.empty()) {
        const PendingNode node = std::move(pending.back());
        pending.pop_back();
        const int number = pdf_to_num(ctx_, node.node.get());
        // A node written directly in the array has number 0 and is not recorded; no second
        // reference can lead to it.
        if (number > 0 && !seen_nodes.insert(number).second) {
            throw UnmodelledTree(); // a cycle, or a node under two parents
        }
        const PdfObject kids(ctx_, mupdf_guard(ctx_, [&](fz_context* c) {
                                 return pdf_keep_obj(
                                     c, pdf_dict_get(c, node.node.get(), PDF_NAME(Kids)));
                             }));
        const int length =
            mupdf_guard(ctx_, [&](fz_context* c) { return pdf_array_len(c, kids.get()); });
        std::int64_t place = node.first;
        for (int at = 0; at < length && place < node.end; ++at) {
            const Kid kid = read_kid(ctx_, kids.get(), at);
            if (!kid.is_node) {
                // Each node's end is clamped to its parent's, and the root's is count_, so this
                // index stays inside the table.
                pages_[static_cast<std::size_t>(place)] = pdf_keep_obj(ctx_, kid.object);
                const int page_number = pdf_to_num(ctx_, kid.object);
                if (page_number > 0) {
                    numbers_.emplace(page_number, static_cast<int>(place));
                }
                ++place;
                continue;
            }
            if (kid.count < 0) {
                throw UnmodelledTree();
            }
            // A node at place 4 stating 10 pages under a parent that ends at 8 gets [4, 8). The
            // sum is 64-bit because two large counts would overflow an int.
            const std::int64_t end = std::min(place + kid.count, node.end);
            if (end > place) {
                pending.push_back({PdfObject(ctx_, pdf_keep_obj(ctx_, kid.object)), place, end});
            }
            // Moves by the stated count, not by the pages found: places a node claims but does not
            // fill stay null.
            place += kid.count;
        }
    }
}

pdf_obj* PageIndex::page(int index) const {
    if (index >= 0 && index < count_ && pages_[static_cast<std::size_t>(index)] != nullptr) {
        return pages_[static_cast<std::size_t>(index)];
    }
    return pdf_lookup_page_obj(ctx_, doc_, index);
}

int PageIndex::number_of(pdf_obj* page) const {
    const auto found = numbers_.find(pdf_to_num(ctx_, page));
    // A direct object has number 0, which the walk never stores, so it ends here as -1.
    return found != numbers_.end() ? found->second : -1;
}

void append_page(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    pdf_obj* kids = pdf_dict_get(ctx, root, PDF_NAME(Kids));
    const int count = pdf_dict_get_int(ctx, root, PDF_NAME(Count));
    const int length = pdf_array_len(ctx, kids);
    // Looks only at the lengths and the last kid, so the cost of an append does not grow with the
    // page count.
    const bool flat =
        pdf_is_array(ctx, kids) && length == count && count == pdf_count_pages(ctx, doc) &&
        (length == 0 ||
         pdf_name_eq(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, kids, length - 1), PDF_NAME(Type)),
                     PDF_NAME(Page)));
    // A root with a Parent would need the counts above it raised too, which the direct path does
    // not do.
    if (!flat || pdf_dict_get(ctx, root, PDF_NAME(Parent)) != nullptr) {
        pdf_insert_page(ctx, doc, -1, page);
        return;
    }
    pdf_array_push(ctx, kids, page);
    pdf_dict_put(ctx, page, PDF_NAME(Parent), root);
    // Length and Count must grow together, as from 3 to 4, or the next call no longer finds the
    // tree flat.
    pdf_dict_put_int(ctx, root, PDF_NAME(Count), count + 1);
}

} // namespace orvik
