/*
 * Turns pages of an input PDF into Form XObjects of an output PDF and composes new pages from
 * them. PageFormMaker::make copies a page's content, printed annotations and links into a
 * PageForm; SheetPage::place then writes drawing operators for it and collects its links. A sheet
 * gathers operators in a string and resources in a dictionary, and finish() turns both into a page
 * of the output. Link targets stay open until OutputPdf::save, since the page a link points to may
 * be placed on a later sheet. Sheets of one output must therefore be finished in the order they
 * were constructed, and all before save().
 */
#include "core/pdf_composer.hpp"

#include "core/mupdf_context.hpp"
#include "core/mupdf_error.hpp"
#include "core/page_count.hpp"
#include "core/page_tree.hpp"
#include "core/printed_annotations.hpp"
#include "platform/file_paths.hpp"

#include <algorithm>
#include <cstdio>

namespace orvik {
namespace {

// Fixed notation matters here: PDF content streams have no exponent form for numbers. The trailing
// space separates the operand from whatever follows, so 0.5 becomes "0.5000 ".
void append_number(std::string& out, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f ", value);
    out += text;
}

} // namespace

// The limit itself still deduplicates: 300 objects give level 3, 301 give level 2.
int compaction_level(int object_count) {
    return object_count <= MAX_DEDUPLICATED_OBJECTS ? 3 : 2;
}

SourcePdf::SourcePdf(fz_context* ctx, const std::filesystem::path& path) : ctx_(ctx) {
    const std::string name = platform::utf8_of(path);
    // MuPDF takes file names as UTF-8, and `name` has to stay alive while its c_str() is in use.
    // The PDF opener is called directly, so the file's extension plays no part.
    doc_ = PdfDocument(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_open_document(c, name.c_str()); }));
}

int SourcePdf::page_count() const {
    return checked_pdf_page_count(ctx_, doc_.get());
}

OutputPdf::OutputPdf(fz_context* ctx)
    : ctx_(ctx), doc_(ctx, mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); })) {
}

// Before a page is appended, this count is also the zero-based index that page will get; SheetPage
// relies on that.
int OutputPdf::page_count() const {
    return mupdf_guard(ctx_, [&](fz_context* c) { return pdf_count_pages(c, doc_.get()); });
}

// Builds the font dictionary on the first call and returns the same object afterwards, so all
// numbered sheets share one font. The pointer is borrowed from helvetica_ and must not be dropped
// by the caller. Helvetica is one of the standard PDF fonts, so no font file is embedded.
pdf_obj* OutputPdf::helvetica() {
    if (!helvetica_) {
        helvetica_ = PdfObject(ctx_, mupdf_guard(ctx_, [&](fz_context* c) {
                                   return pdf_add_new_dict(c, doc_.get(), 4);
                               }));
        mupdf_guard(ctx_, [&](fz_context* c) {
            pdf_obj* font = helvetica_.get();
            pdf_dict_put(c, font, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(c, font, PDF_NAME(Subtype), PDF_NAME(Type1));
            pdf_dict_put_name(c, font, PDF_NAME(BaseFont), "Helvetica");
            pdf_dict_put(c, font, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        });
    }
    return helvetica_.get();
}

void OutputPdf::save(const std::filesystem::path& path, bool compact) {
    if (page_count() == 0) {
        throw MupdfError("cannot save a document without pages");
    }
    // Has to run before the file is written, and after the last sheet is finished, because
    // finish() is what registers links and place() what registers their possible targets.
    links_.resolve(ctx_, doc_.get());
    const std::string name = platform::utf8_of(path);
    pdf_write_options options = pdf_default_write_options;
    if (compact) {
        // The xref length counts slots, free ones included, so it can be somewhat higher than the
        // number of live objects.
        options.do_garbage = compaction_level(
            mupdf_guard(ctx_, [&](fz_context* c) { return pdf_xref_len(c, doc_.get()); }));
        options.do_compress = 1;
    }
    mupdf_guard(ctx_,
                [&](fz_context* c) { pdf_save_document(c, doc_.get(), name.c_str(), &options); });
}

// One graft map serves all pages made here, so a font or image used by several pages is copied to
// the output once. `source` and `output` are kept as plain pointers and must outlive this object.
PageFormMaker::PageFormMaker(fz_context* ctx, pdf_document* source, pdf_document* output)
    : ctx_(ctx), source_(source), output_(output),
      graft_map_(ctx,
                 mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_graft_map(c, output); })),
      source_pages_(ctx, source) {}

namespace {

// Every content stream of `page` joined into one Form XObject of the output
// over `box`; empty when the page has no content stream.
PdfObject content_form(fz_context* ctx, pdf_obj* page, fz_rect box, pdf_graft_map* map,
                       pdf_document* output) {
    pdf_obj* contents =
        mupdf_guard(ctx, [&](fz_context* c) { return pdf_dict_get(c, page, PDF_NAME(Contents)); });
    FzBuffer joined(ctx, mupdf_guard(ctx, [](fz_context* c) { return fz_new_buffer(c, 1024); }));
    bool has_stream = false;
    // Contents may be one stream or an array of them. A missing entry counts as one item, which
    // then fails the stream test below and leaves has_stream false.
    const int streams = mupdf_guard(ctx, [&](fz_context* c) {
        return pdf_is_array(c, contents) ? pdf_array_len(c, contents) : 1;
    });
    for (int k = 0; k < streams; ++k) {
        pdf_obj* stream = mupdf_guard(ctx, [&](fz_context* c) {
            pdf_obj* item = pdf_is_array(c, contents) ? pdf_array_get(c, contents, k) : contents;
            return pdf_is_stream(c, item) ? item : nullptr;
        });
        if (stream == nullptr) {
            continue;
        }
        has_stream = true;
        FzBuffer part(ctx,
                      mupdf_guard(ctx, [&](fz_context* c) { return pdf_load_stream(c, stream); }));
        // The newline keeps the last token of one stream from fusing with the first of the next:
        // "Q" followed by "q" would otherwise read as "Qq".
        mupdf_guard(ctx, [&](fz_context* c) {
            fz_append_buffer(c, joined.get(), part.get());
            fz_append_byte(c, joined.get(), '\n');
        });
    }
    if (!has_stream) {
        return {};
    }
    // Resources may sit on a parent node of the page tree, hence the inheritable lookup. A page
    // with none at all gets an empty dictionary.
    PdfObject resources(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                            pdf_obj* res = pdf_dict_get_inheritable(c, page, PDF_NAME(Resources));
                            return res != nullptr ? pdf_graft_mapped_object(c, map, res)
                                                  : pdf_new_dict(c, output, 0);
                        }));
    // With an identity matrix the form keeps the page's own user space, so page_ctm applies to it
    // unchanged; `box` clips what it draws.
    return PdfObject(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                         return pdf_new_xobject(c, output, box, fz_identity, resources.get(),
                                                joined.get());
                     }));
}

// A Form XObject over `box` that draws `content` (when there is one) and
// then each printed annotation's appearance in its place.
PdfObject annotated_form(fz_context* ctx, const PdfObject& content,
                         const std::vector<PrintedAnnotation>& printed, fz_rect box,
                         pdf_document* output) {
    PdfObject resources(
        ctx, mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, output, 1); }));
    std::string drawing;
    pdf_obj* xobjects = mupdf_guard(ctx, [&](fz_context* c) {
        return pdf_dict_put_dict(c, resources.get(), PDF_NAME(XObject),
                                 static_cast<int>(printed.size()) + 1);
    });
    // `content` is empty for a page that has annotations to print but no content stream.
    if (content) {
        mupdf_guard(ctx, [&](fz_context* c) { pdf_dict_puts(c, xobjects, "Pg", content.get()); });
        drawing += "q /Pg Do Q\n";
    }
    // Later entries paint over earlier ones. Each is wrapped in q … Q so that its cm does not
    // carry over to the next, as in "q 1.0000 … cm /An0 Do Q".
    for (std::size_t k = 0; k < printed.size(); ++k) {
        const std::string name = "An" + std::to_string(k);
        mupdf_guard(ctx, [&](fz_context* c) {
            pdf_dict_puts(c, xobjects, name.c_str(), printed[k].appearance.get());
        });
        const fz_matrix m = printed[k].matrix;
        drawing += "q ";
        for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
            append_number(drawing, v);
        }
        drawing += "cm /" + name + " Do Q\n";
    }
    FzBuffer buffer(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                        return fz_new_buffer_from_copied_data(
                            c, reinterpret_cast<const unsigned char*>(drawing.data()),
                            drawing.size());
                    }));
    // Same box and identity matrix as the plain content form, so callers can place either one the
    // same way.
    return PdfObject(ctx, mupdf_guard(ctx, [&](fz_context* c) {
                         return pdf_new_xobject(c, output, box, fz_identity, resources.get(),
                                                buffer.get());
                     }));
}

} // namespace

PageForm PageFormMaker::make(int page_index) {
    PageForm form;
    form.source_page = page_index;
    pdf_obj* page = nullptr;
    mupdf_guard(ctx_, [&](fz_context* c) {
        page = source_pages_.page(page_index);
        pdf_page_obj_transform(c, page, &form.box, &form.page_ctm);
    });
    // Moves the displayed page so that its top-left corner is at (0, 0), which place() takes for
    // granted. A shown rectangle of (10, 20) … (110, 220) is shifted by (-10, -20) and gives width
    // 100 and height 200. fz_concat applies its left matrix first.
    const fz_rect shown = fz_transform_rect(form.box, form.page_ctm);
    form.page_ctm = fz_concat(form.page_ctm, fz_translate(-shown.x0, -shown.y0));
    form.width = shown.x1 - shown.x0;
    form.height = shown.y1 - shown.y0;

    PdfObject content = content_form(ctx_, page, form.box, graft_map_.get(), output_);
    const std::vector<PrintedAnnotation> printed =
        printed_annotations(ctx_, source_, page_index, page, graft_map_.get());
    form.xobject = printed.empty() ? std::move(content)
                                   : annotated_form(ctx_, content, printed, form.box, output_);
    // Must follow the shift of page_ctm above, since the link rectangles are measured in that
    // displayed space.
    form.links =
        page_links(ctx_, source_, source_pages_, page, form.page_ctm, graft_map_.get(), output_);
    return form;
}

// sheet_number_ is the index this page will have once appended. Two unfinished sheets of one
// output would take the same number, and links would then point at the wrong sheet.
SheetPage::SheetPage(fz_context* ctx, OutputPdf& output, double width, double height)
    : ctx_(ctx), output_(output), width_(width), height_(height),
      resources_(ctx,
                 mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, output.get(), 2); })),
      sheet_number_(output.page_count()) {}

// Maps y to height - y: on a sheet 842 high, y = 100 becomes 742.
fz_matrix SheetPage::to_user_space() const {
    return fz_make_matrix(1, 0, 0, -1, 0, static_cast<float>(height_));
}

void SheetPage::append_matrix(fz_matrix m) {
    for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
        append_number(content_, v);
    }
    content_ += "cm ";
}

void SheetPage::draw_xobject(pdf_obj* object, const char* prefix, fz_matrix m) {
    // The counter is shared by all prefixes, so names never repeat on a sheet: a form and then an
    // image become Fm0 and Im1.
    const std::string name = prefix + std::to_string(next_name_++);
    mupdf_guard(ctx_, [&](fz_context* c) {
        if (xobjects_ == nullptr) {
            xobjects_ = pdf_dict_put_dict(c, resources_.get(), PDF_NAME(XObject), 4);
        }
        pdf_dict_puts(c, xobjects_, name.c_str(), object);
    });
    content_ += "q ";
    append_matrix(m);
    content_ += "/" + name + " Do Q\n";
}

void SheetPage::place(const PageForm& form, fz_rect target) {
    // Guards the divisions below; a default-constructed PageForm has zero size too.
    if (form.width <= 0 || form.height <= 0) {
        return;
    }
    const double tw = target.x1 - target.x0;
    const double th = target.y1 - target.y0;
    // The smaller ratio makes both sides fit, and the spare length is split evenly. A 200 × 400
    // page in a 300 × 400 target at the origin gets min(1.5, 1) = 1, so x = 50 and y = 0.
    const double factor = std::min(tw / form.width, th / form.height);
    const double x = target.x0 + (tw - form.width * factor) / 2;
    const double y = target.y0 + (th - form.height * factor) / 2;
    // The page as displayed, to this page's space.
    const fz_matrix shown_to_sheet =
        fz_concat(fz_scale(static_cast<float>(factor), static_cast<float>(factor)),
                  fz_translate(static_cast<float>(x), static_cast<float>(y)));
    // Read left to right: source user space, displayed page, sheet with y downward, sheet user
    // space with y upward.
    const fz_matrix m = fz_concat(fz_concat(form.page_ctm, shown_to_sheet), to_user_space());
    // Recorded before the xobject test, so a blank page can still be the target of a link.
    output_.links().page_placed(form.source_page, sheet_number_, m, form.box);
    if (form.xobject) {
        draw_xobject(form.xobject.get(), "Fm", m);
    }
    if (form.links.empty()) {
        return;
    }
    // `target` may reach past the sheet and is often larger than the fitted page, so links are cut
    // to the overlap of all three. A link wholly outside becomes empty and add_link drops it.
    fz_rect visible = fz_intersect_rect(target, make_rect(0, 0, width_, height_));
    visible = fz_intersect_rect(
        visible, fz_transform_rect(make_rect(0, 0, form.width, form.height), shown_to_sheet));
    for (const PageLink& link : form.links) {
        add_link(link, fz_intersect_rect(fz_transform_rect(link.rect, shown_to_sheet), visible));
    }
}

void SheetPage::add_link(const PageLink& link, fz_rect rect) {
    if (fz_is_empty_rect(rect)) {
        return;
    }
    const fz_rect user = fz_transform_rect(rect, to_user_space());
    // The form keeps its own annotation untouched, because the same PageForm can be placed again
    // and each placement needs its own Rect.
    AddedLink added{PdfObject(ctx_, mupdf_guard(ctx_,
                                                [&](fz_context* c) {
                                                    return pdf_deep_copy_obj(c,
                                                                             link.annotation.get());
                                                })),
                    link.target_page};
    mupdf_guard(ctx_, [&](fz_context* c) {
        pdf_dict_put_rect(c, added.annotation.get(), PDF_NAME(Rect), user);
    });
    // From here the handle holds the reference to the new indirect object instead of the
    // dictionary itself, so the page and the link registry refer to the same annotation.
    added.annotation =
        PdfObject(ctx_, mupdf_guard(ctx_, [&](fz_context* c) {
                      return pdf_add_object(c, output_.get(), added.annotation.get());
                  }));
    links_.push_back(std::move(added));
}

void SheetPage::place_image(pdf_obj* image, int pixel_width, int pixel_height,
                            fz_matrix orientation, fz_rect target) {
    if (pixel_width <= 0 || pixel_height <= 0) {
        return;
    }
    // A quarter turn has only b and c set. A 400 × 300 image turned this way counts as 300 × 400;
    // in a 300 × 300 target the factor is 0.75, the drawn size 225 × 300 and the side gap 37.5.
    const bool quarter_turn = orientation.a == 0 && orientation.d == 0;
    const double shown_width = quarter_turn ? pixel_height : pixel_width;
    const double shown_height = quarter_turn ? pixel_width : pixel_height;
    const double tw = target.x1 - target.x0;
    const double th = target.y1 - target.y0;
    const double factor = std::min(tw / shown_width, th / shown_height);
    const double w = shown_width * factor;
    const double h = shown_height * factor;
    const double x = target.x0 + (tw - w) / 2;
    const double y = target.y0 + (th - h) / 2;
    // A PDF image fills the unit square of its user space with row 0 at the
    // top (v = 1): flip to MuPDF's image space, turn, then scale and move in
    // page space and go over to the page's user space.
    fz_matrix m = fz_make_matrix(1, 0, 0, -1, 0, 1);
    // The turn works on the unit square, so it has to come before the scaling; w and h are already
    // the sides as displayed after turning.
    m = fz_concat(m, orientation);
    m = fz_concat(m, fz_scale(static_cast<float>(w), static_cast<float>(h)));
    m = fz_concat(m, fz_translate(static_cast<float>(x), static_cast<float>(y)));
    m = fz_concat(m, to_user_space());
    draw_xobject(image, "Im", m);
}

void SheetPage::stroke_outline(fz_rect rect) {
    content_ += "q 0.5 0.5 0.5 RG 0.5 w ";
    append_number(content_, rect.x0);
    // The re operator starts at the lower-left corner, which is y1 in page space. On a sheet 842
    // high, a rectangle from y = 100 to 200 starts at 642 and rises by 100.
    append_number(content_, height_ - rect.y1);
    append_number(content_, rect.x1 - rect.x0);
    append_number(content_, rect.y1 - rect.y0);
    content_ += "re S Q\n";
}

void SheetPage::write_centred_number(fz_rect box, long long number) {
    constexpr double font_size = 10.0;
    constexpr double digit_advance = 0.556; // every Helvetica digit, in ems
    constexpr double ascent = 1.075;        // ascender of MuPDF's Helvetica, in ems
    const std::string digits = std::to_string(number);
    // "42" is 2 × 0.556 × 10 = 11.12 points wide, so in a box 100 wide it starts 44.44 from the
    // left. The centring is horizontal only: the baseline lies 10.75 points below the top of the
    // box.
    const double text_width = static_cast<double>(digits.size()) * digit_advance * font_size;
    const double x = box.x0 + ((box.x1 - box.x0) - text_width) / 2;
    const double baseline = box.y0 + ascent * font_size;
    pdf_obj* font = output_.helvetica();
    mupdf_guard(ctx_, [&](fz_context* c) {
        pdf_obj* fonts = pdf_dict_get(c, resources_.get(), PDF_NAME(Font));
        if (fonts == nullptr) {
            fonts = pdf_dict_put_dict(c, resources_.get(), PDF_NAME(Font), 1);
        }
        pdf_dict_puts(c, fonts, "Helv", font);
    });
    // The size 10 written here must match font_size, or the centring goes off. The text needs no
    // escaping, as a decimal number contains no parentheses or backslashes.
    content_ += "q BT 0 g /Helv 10 Tf ";
    append_number(content_, x);
    append_number(content_, height_ - baseline);
    content_ += "Td (" + digits + ") Tj ET Q\n";
}

// Call once, after all drawing. pdf_add_page only creates the page object; append_page puts it
// into the page tree, after which sheet_number_ is a real page index.
void SheetPage::finish() {
    FzBuffer contents(ctx_, mupdf_guard(ctx_, [&](fz_context* c) {
                          return fz_new_buffer_from_copied_data(
                              c, reinterpret_cast<const unsigned char*>(content_.data()),
                              content_.size());
                      }));
    const fz_rect mediabox = make_rect(0, 0, width_, height_);
    PdfObject page(ctx_, mupdf_guard(ctx_, [&](fz_context* c) {
                       return pdf_add_page(c, output_.get(), mediabox, 0, resources_.get(),
                                           contents.get());
                   }));
    if (!links_.empty()) {
        mupdf_guard(ctx_, [&](fz_context* c) {
            pdf_obj* annots = pdf_dict_put_array(c, page.get(), PDF_NAME(Annots),
                                                 static_cast<int>(links_.size()));
            for (const AddedLink& link : links_) {
                pdf_array_push(c, annots, link.annotation.get());
            }
        });
    }
    mupdf_guard(ctx_, [&](fz_context* c) { append_page(c, output_.get(), page.get()); });
    // The Annots array holds its own references, so the handles can be moved away. Links with a
    // negative target_page have no page to be resolved to and stay as copied.
    for (AddedLink& link : links_) {
        if (link.target_page >= 0) {
            output_.links().link_added(std::move(link.annotation), sheet_number_, link.target_page);
        }
    }
    links_.clear();
}

} // namespace orvik
