/*
 * Builds small PDFs out of raw PDF objects through MuPDF, saves them, and reads back where their
 * pages and links ended up. Writing takes two passes over the same list: the first puts each page
 * into the document, the second looks the pages up by index and hangs annotations and links on
 * them, so a link can lead to a later page. The appearances share one font object, made between
 * the passes. The reading half takes only a path and reopens the saved file, so it works equally
 * on a PDF made by the engine.
 */
#include "core/annotated_fixtures.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"

#include <cstdio>

namespace orvik::test {
namespace {

using FzLink = MupdfHandle<fz_link, fz_drop_link>;

// Narrows to MuPDF's single precision and keeps the corners in the order given, without sorting
// them.
fz_rect to_fz(const PdfRect& r) {
    return fz_make_rect(static_cast<float>(r.x0), static_cast<float>(r.y0),
                        static_cast<float>(r.x1), static_cast<float>(r.y1));
}

std::string fill_command(Rgb colour, double x0, double y0, double w, double h) {
    char text[160];
    // Fixed notation matters here, as PDF numbers have no exponent form.
    std::snprintf(text, sizeof text, "%.4f %.4f %.4f rg %.4f %.4f %.4f %.4f re f\n",
                  colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, x0, y0, w, h);
    return text;
}

// With the default bbox of 0 0 100 20 the fill covers 0..50 by 0..20 and the text starts at (2,
// 5). The offsets are in the appearance's own space, before its matrix applies.
std::string appearance_content(const AnnotationFixture& wanted) {
    const PdfRect& b = wanted.bbox;
    std::string content = fill_command(wanted.colour, b.x0, b.y0, (b.x1 - b.x0) / 2, b.y1 - b.y0);
    if (!wanted.value.empty()) {
        char text[64];
        // `0 g` turns the fill colour back to black, or the text would take the colour set for the
        // rectangle. /Helv has to match the resource name that add_annotation registers. Only this
        // prefix goes through the fixed buffer; the value is appended as a string, so its length
        // is not bound by it.
        std::snprintf(text, sizeof text, "BT 0 g /Helv 10 Tf %.4f %.4f Td (", b.x0 + 2, b.y0 + 5);
        content += text + wanted.value + ") Tj ET\n";
    }
    return content;
}

// The bytes are copied into the buffer, so callers can pass a temporary string.
FzBuffer buffer_of(fz_context* ctx, const std::string& text) {
    return FzBuffer(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_buffer_from_copied_data(
                            c, reinterpret_cast<const unsigned char*>(text.data()), text.size());
                    }));
}

// Works from the inside out: content and resources, the appearance made of them, the annotation
// that refers to it, the form field for a widget, and last the page's /Annots. `page` and `font`
// are borrowed.
void add_annotation(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* font,
                    const AnnotationFixture& wanted, const std::string& field_name) {
    FzBuffer content = buffer_of(ctx, appearance_content(wanted));
    PdfObject resources(ctx,
                        mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, doc, 1); }));
    mupdf_guard(ctx, [&](fz_context* c) {
        pdf_dict_puts(c, pdf_dict_put_dict(c, resources.get(), PDF_NAME(Font), 1), "Helv", font);
    });
    // A viewer fits the bbox, transformed by the matrix, onto the annotation's /Rect. A 100 by 20
    // bbox in a 200 by 40 rect is therefore drawn at twice its size.
    PdfObject appearance(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                             return pdf_new_xobject(c, doc, to_fz(wanted.bbox), wanted.matrix,
                                                    resources.get(), content.get());
                         }));
    // An indirect object, because /Annots, /Kids and /Fields may each have to refer to this same
    // dictionary. The 9 is an initial capacity, not a limit.
    PdfObject annot(ctx,
                    mupdf_guard(ctx, [&](fz_context* c) { return pdf_add_new_dict(c, doc, 9); }));
    mupdf_guard(ctx, [&](fz_context* c) {
        pdf_obj* a = annot.get();
        pdf_dict_put(c, a, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put_name(c, a, PDF_NAME(Subtype), wanted.subtype.c_str());
        pdf_dict_put_int(c, a, PDF_NAME(F), wanted.flags);
        pdf_dict_put_rect(c, a, PDF_NAME(Rect), to_fz(wanted.rect));
        pdf_dict_put(c, a, PDF_NAME(P), page);
        pdf_dict_put(c, pdf_dict_put_dict(c, a, PDF_NAME(AP), 1), PDF_NAME(N), appearance.get());
        // Other subtypes get no form entries: their value is only drawn, and `named` and
        // `field_on_parent` have no effect.
        if (wanted.subtype == "Widget") {
            // By default field and widget are one merged dictionary. With a parent, `field` moves
            // on to it, so that /FT, /T and /V below land there instead.
            pdf_obj* field = a;
            if (wanted.field_on_parent) {
                field = pdf_add_new_dict(c, doc, 4);
                // Hands our reference to the widget's /Parent entry; `field` stays usable because
                // the document holds the object. /Kids then points back, as both directions are
                // needed to walk the field tree.
                pdf_dict_put_drop(c, a, PDF_NAME(Parent), field);
                pdf_array_push(c, pdf_dict_put_array(c, field, PDF_NAME(Kids), 1), a);
            }
            pdf_dict_put(c, field, PDF_NAME(FT), PDF_NAME(Tx));
            if (wanted.named) {
                pdf_dict_put_text_string(c, field, PDF_NAME(T), field_name.c_str());
            }
            pdf_dict_put_text_string(c, field, PDF_NAME(V), wanted.value.c_str());
            pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, doc), PDF_NAME(Root));
            pdf_obj* form = pdf_dict_get(c, root, PDF_NAME(AcroForm));
            // The first widget creates the form together with its /Fields, so later widgets can
            // count on finding both.
            if (form == nullptr) {
                form = pdf_dict_put_dict(c, root, PDF_NAME(AcroForm), 1);
                pdf_dict_put_array(c, form, PDF_NAME(Fields), 4);
            }
            // Only the top of the field goes in here: a widget below a parent is reached through
            // the parent's /Kids.
            pdf_array_push(c, pdf_dict_get(c, form, PDF_NAME(Fields)), field);
        }
        // Created by whichever comes first on the page, an annotation or a link; add_link makes
        // the same check.
        pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
        if (annots == nullptr) {
            annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 4);
        }
        pdf_array_push(c, annots, a);
    });
}

void add_link(fz_context* ctx, pdf_document* doc, pdf_obj* page, const LinkFixture& wanted) {
    mupdf_guard(ctx, [&](fz_context* c) {
        pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
        if (annots == nullptr) {
            annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 4);
        }
        // The array takes over the new reference, and the entry is fetched back from the end as a
        // borrowed pointer, so there is nothing to drop here.
        pdf_array_push_drop(c, annots, pdf_add_new_dict(c, doc, 6));
        pdf_obj* link = pdf_array_get(c, annots, pdf_array_len(c, annots) - 1);
        pdf_dict_put(c, link, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(c, link, PDF_NAME(Subtype), PDF_NAME(Link));
        pdf_dict_put_rect(c, link, PDF_NAME(Rect), to_fz(wanted.rect));
        // Without this entry a viewer draws a border one unit wide; three zeros give none.
        pdf_obj* border = pdf_dict_put_array(c, link, PDF_NAME(Border), 3);
        for (int k = 0; k < 3; ++k) {
            pdf_array_push_int(c, border, 0);
        }
        // Page 0 is a valid target, and a target page takes precedence over `uri`. The lookup
        // needs that page to be in the document already.
        if (wanted.target_page >= 0) {
            pdf_obj* dest = pdf_dict_put_array(c, link, PDF_NAME(Dest), 5);
            pdf_array_push(c, dest, pdf_lookup_page_obj(c, doc, wanted.target_page));
            pdf_array_push(c, dest, PDF_NAME(XYZ));
            pdf_array_push_real(c, dest, wanted.target_x);
            pdf_array_push_real(c, dest, wanted.target_y);
            // A zoom of 0 in an /XYZ destination keeps the reader's current zoom.
            pdf_array_push_int(c, dest, 0);
        } else {
            pdf_obj* action = pdf_dict_put_dict(c, link, PDF_NAME(A), 2);
            // /URI appears twice with different roles: here as the action's type, below as the key
            // of the address.
            pdf_dict_put(c, action, PDF_NAME(S), PDF_NAME(URI));
            pdf_dict_put_string(c, action, PDF_NAME(URI), wanted.uri.c_str(), wanted.uri.size());
        }
    });
}

} // namespace

void write_annotated_pdf(const std::filesystem::path& path,
                         const std::vector<AnnotatedPage>& pages) {
    fz_context* ctx = mupdf_context();
    PdfDocument doc(ctx, mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    for (const AnnotatedPage& wanted : pages) {
        // The fill spans the whole page box, which lets placement_of find the page's edges by
        // colour alone.
        FzBuffer content =
            buffer_of(ctx, fill_command(wanted.background, 0, 0, wanted.width, wanted.height));
        PdfObject resources(
            ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, doc.get(), 1); }));
        const fz_rect box = to_fz({0, 0, wanted.width, wanted.height});
        PdfObject page(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                           return pdf_add_page(c, doc.get(), box, wanted.rotate, resources.get(),
                                               content.get());
                       }));
        // -1 appends, so a page's number equals its index in `pages`; the second pass and the link
        // targets rely on that.
        mupdf_guard(ctx, [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page.get()); });
    }
    // Helvetica is one of the standard PDF fonts, so it needs neither an embedded font file nor
    // widths.
    PdfObject font(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_add_new_dict(c, doc.get(), 4); }));
    mupdf_guard(ctx, [&](fz_context* c) {
        pdf_dict_put(c, font.get(), PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(c, font.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(c, font.get(), PDF_NAME(BaseFont), "Helvetica");
    });
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pdf_obj* page = mupdf_guard(ctx, [&](fz_context* c) {
            return pdf_lookup_page_obj(c, doc.get(), static_cast<int>(i));
        });
        // Page and position make the name unique: the third annotation of the first page is
        // "field0_2". Annotations that are not widgets count too.
        for (std::size_t k = 0; k < pages[i].annotations.size(); ++k) {
            add_annotation(ctx, doc.get(), page, font.get(), pages[i].annotations[k],
                           "field" + std::to_string(i) + "_" + std::to_string(k));
        }
        for (const LinkFixture& link : pages[i].links) {
            add_link(ctx, doc.get(), page, link);
        }
    }
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    mupdf_guard(ctx,
                [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

void write_plain_pdf(const std::filesystem::path& path) {
    AnnotatedPage page;
    page.background = {120, 180, 120};
    write_annotated_pdf(path, {page});
}

// The first sheet showing the colour wins. The box encloses the pixels within 8 of `background` on
// each channel, so anything else on the sheet in a similar colour would widen it.
Placement placement_of(const std::filesystem::path& pdf, Rgb background, double zoom) {
    for (int sheet = 0; sheet < page_count(pdf); ++sheet) {
        if (const auto box = RenderedPage(pdf, sheet, zoom).ink(background, 8)) {
            return {sheet, *box};
        }
    }
    return {};
}

std::vector<ReadLink> read_links(const std::filesystem::path& pdf, int page_index) {
    OpenedPage opened = open_page(pdf, page_index);
    fz_context* ctx = mupdf_context();
    // The handle owns the head of the list and the loop only borrows its nodes. A page without
    // links gives a null head and so an empty result.
    FzLink links(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return fz_load_links(c, opened.page.get()); }));
    std::vector<ReadLink> read;
    for (fz_link* link = links.get(); link != nullptr; link = link->next) {
        ReadLink entry;
        entry.rect = {link->rect.x0, link->rect.y0, link->rect.x1, link->rect.y1};
        // MuPDF gives internal links a URI string as well, so the presence of `uri` does not tell
        // the two kinds apart.
        const bool external =
            mupdf_guard(ctx, [&](fz_context* c) { return fz_is_external_link(c, link->uri) != 0; });
        if (external) {
            entry.uri = link->uri;
        } else {
            const fz_link_dest dest = mupdf_guard(ctx, [&](fz_context* c) {
                return fz_resolve_link_dest(c, opened.document.get(), link->uri);
            });
            // The destination holds a chapter and a page within it; this flattens them into one
            // page number counted from 0.
            entry.target_page = mupdf_guard(ctx, [&](fz_context* c) {
                return fz_page_number_from_location(c, opened.document.get(), dest.loc);
            });
            entry.x = dest.x;
            entry.y = dest.y;
        }
        read.push_back(entry);
    }
    return read;
}

} // namespace orvik::test
