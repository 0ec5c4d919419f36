// Throughput of the imposition engine, in pages per second.
// Inputs: a generated 200-page PDF (argument 0), the PDF named by
// ORVIK_BENCH_REAL_PDF (1, skipped when unset), and the generated PDF with a
// filled form on every page: 8 printable text fields and 4 links (2). ORVIK_BENCH_MERGE_DIR
// receives the 50 merge inputs so that bench/engine.sh can time `mutool merge` on the same files.
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A page of text and a few shapes, like a typical office document.
std::string page_content(int index) {
    // The ' operator moves down by the 14-point leading before it shows text, so the 45 lines run
    // from y = 766 down to 780 - 45 * 14 = 150, clear of the bar and the rule at 40 to 60.
    std::string content = "BT /F1 11 Tf 56 780 Td 14 TL\n";
    for (int line = 0; line < 45; ++line) {
        // The page and line numbers make every page's stream different. The text sits in a PDF
        // string literal, so unbalanced parentheses or backslashes in it would break the stream.
        content += "(Page " + std::to_string(index + 1) + " line " + std::to_string(line) +
                   " the quick brown fox jumps over the lazy dog) '\n";
    }
    content += "ET 0.2 0.4 0.8 rg 56 40 480 20 re f 0 0 0 RG 1 w 56 60 m 536 60 l S\n";
    return content;
}

// Eight filled, printable text fields with their own appearances, two links
// to the next page and two to a web address, on page `index` of `doc`.
void add_form(fz_context* ctx, pdf_document* doc, pdf_obj* font, int index, int pages) {
    orvik::mupdf_guard(ctx, [&](fz_context* c) {
        // MuPDF lends this reference, so it is not dropped here.
        pdf_obj* page = pdf_lookup_page_obj(c, doc, index);
        // Room for the 8 widgets and 4 links added below.
        pdf_obj* annots = pdf_dict_put_array(c, page, PDF_NAME(Annots), 12);
        for (int k = 0; k < 8; ++k) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "0.9 0.9 1 rg 0 0 200 18 re f BT 0 g /Helv 10 Tf 2 5 Td (Value %d) Tj ET",
                          k);
            // The bytes are copied, which lets `text` be reused for the field name further down.
            fz_buffer* content = fz_new_buffer_from_copied_data(
                c, reinterpret_cast<const unsigned char*>(text), strlen(text));
            pdf_obj* resources = pdf_new_dict(c, doc, 1);
            // The key must match the /Helv that the appearance stream selects.
            pdf_dict_puts(c, pdf_dict_put_dict(c, resources, PDF_NAME(Font), 1), "Helv", font);
            // The box has the same 200 by 18 size as the widget's Rect below, so the appearance is
            // drawn unscaled.
            pdf_obj* appearance = pdf_new_xobject(c, doc, fz_make_rect(0, 0, 200, 18), fz_identity,
                                                  resources, content);
            pdf_drop_obj(c, resources);
            fz_drop_buffer(c, content);
            pdf_obj* widget = pdf_add_new_dict(c, doc, 8);
            pdf_dict_put(c, widget, PDF_NAME(Type), PDF_NAME(Annot));
            pdf_dict_put(c, widget, PDF_NAME(Subtype), PDF_NAME(Widget));
            pdf_dict_put(c, widget, PDF_NAME(FT), PDF_NAME(Tx));
            // Page and position together make the name unique, as in "field-3-0"; widgets that
            // share a name would count as one field.
            std::snprintf(text, sizeof text, "field-%d-%d", index, k);
            pdf_dict_put_text_string(c, widget, PDF_NAME(T), text);
            // 4 is the annotation's Print flag; without it the field would be left out of printed
            // output.
            pdf_dict_put_int(c, widget, PDF_NAME(F), 4);
            // Fields start at y = 100, 160 and so on up to 520, so the highest ends at 538, below
            // the links that begin at 700.
            const float y = 100.0f + 60.0f * static_cast<float>(k);
            pdf_dict_put_rect(c, widget, PDF_NAME(Rect), fz_make_rect(300, y, 500, y + 18));
            // The _drop variants hand the caller's reference to the container, so neither
            // `appearance` nor `widget` is released separately.
            pdf_dict_put_drop(c, pdf_dict_put_dict(c, widget, PDF_NAME(AP), 1), PDF_NAME(N),
                              appearance);
            pdf_array_push_drop(c, annots, widget);
        }
        for (int k = 0; k < 4; ++k) {
            pdf_obj* link = pdf_add_new_dict(c, doc, 5);
            pdf_dict_put(c, link, PDF_NAME(Type), PDF_NAME(Annot));
            pdf_dict_put(c, link, PDF_NAME(Subtype), PDF_NAME(Link));
            const float y = 700.0f + 25.0f * static_cast<float>(k);
            pdf_dict_put_rect(c, link, PDF_NAME(Rect), fz_make_rect(56, y, 256, y + 20));
            // Links 0 and 1 jump inside the document, 2 and 3 open a web address.
            if (k < 2) {
                pdf_obj* dest = pdf_dict_put_array(c, link, PDF_NAME(Dest), 5);
                // The modulo sends the last page's links to the first: index 199 of 200 gives page
                // 0. The target page must already be in the page tree.
                pdf_array_push(c, dest, pdf_lookup_page_obj(c, doc, (index + 1) % pages));
                pdf_array_push(c, dest, PDF_NAME(XYZ));
                pdf_array_push_int(c, dest, 0);
                pdf_array_push_int(c, dest, 800);
                // A null zoom in an XYZ destination keeps the reader's current zoom.
                pdf_array_push(c, dest, PDF_NULL);
            } else {
                pdf_obj* action = pdf_dict_put_dict(c, link, PDF_NAME(A), 2);
                pdf_dict_put(c, action, PDF_NAME(S), PDF_NAME(URI));
                // 20 is the byte length of the address and has to change with it.
                pdf_dict_put_string(c, action, PDF_NAME(URI), "https://example.com/", 20);
            }
            pdf_array_push_drop(c, annots, link);
        }
    });
}

// Builds the document in memory in a fixed order: the shared font, then the pages, then the
// optional forms, then one save to `path`, replacing a file already there.
void write_generated_pdf(const fs::path& path, int pages, bool with_forms = false) {
    fz_context* ctx = orvik::mupdf_context();
    orvik::PdfDocument doc(
        ctx, orvik::mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    // Added to the document as an indirect object, so all pages and form fields refer to one font
    // instead of carrying copies.
    orvik::PdfObject font(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                              return pdf_add_new_dict(c, doc.get(), 4);
                          }));
    orvik::mupdf_guard(ctx, [&](fz_context* c) {
        pdf_dict_put(c, font.get(), PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(c, font.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
        // Helvetica is one of the standard PDF fonts, so no font file needs embedding.
        pdf_dict_put_name(c, font.get(), PDF_NAME(BaseFont), "Helvetica");
    });
    for (int i = 0; i < pages; ++i) {
        const std::string content = page_content(i);
        orvik::FzBuffer buffer(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                                   return fz_new_buffer_from_copied_data(
                                       c, reinterpret_cast<const unsigned char*>(content.data()),
                                       content.size());
                               }));
        orvik::PdfObject resources(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                                       return pdf_new_dict(c, doc.get(), 1);
                                   }));
        orvik::mupdf_guard(ctx, [&](fz_context* c) {
            pdf_obj* fonts = pdf_dict_put_dict(c, resources.get(), PDF_NAME(Font), 1);
            pdf_dict_puts(c, fonts, "F1", font.get());
        });
        // pdf_add_page only creates the page object; it joins the page tree through
        // pdf_insert_page, where -1 means at the end.
        orvik::PdfObject page(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                                  return pdf_add_page(c, doc.get(),
                                                      fz_make_rect(0, 0, 595.28f, 841.89f), 0,
                                                      resources.get(), buffer.get());
                              }));
        orvik::mupdf_guard(ctx,
                           [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page.get()); });
    }
    // A second pass, because each page's links point to the page after it, which does not exist
    // while the pages are still being added.
    for (int i = 0; with_forms && i < pages; ++i) {
        add_form(ctx, doc.get(), font.get(), i, pages);
    }
    const std::string name = path.string();
    // Works on a copy, so MuPDF's shared defaults stay unchanged; the only departure from them is
    // compressed streams.
    pdf_write_options options = pdf_default_write_options;
    options.do_compress = 1;
    orvik::mupdf_guard(
        ctx, [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

struct Inputs {
    fs::path folder;
    fs::path generated;
    // Stays empty when no real PDF is named, and the benchmarks test for that to skip themselves.
    fs::path real;
    fs::path forms;
    fs::path merge_folder;
    std::vector<fs::path> merge_files;
    // Holds for both the plain and the form PDF.
    int generated_pages = 200;
    int real_pages = 0;
    int merge_pages = 0;
};

// The static is built once, on the first call, and shared by all benchmarks. Callers reach it
// before their timed loop, so generating the files does not count as engine time.
const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs made;
        made.folder = fs::temp_directory_path() / "orvik-bench-engine";
        fs::create_directories(made.folder);
        made.generated = made.folder / "generated-200.pdf";
        write_generated_pdf(made.generated, made.generated_pages);
        made.forms = made.folder / "forms-200.pdf";
        write_generated_pdf(made.forms, made.generated_pages, true);
        // A variable that is set but empty is treated like an unset one.
        if (const char* real = std::getenv("ORVIK_BENCH_REAL_PDF");
            real != nullptr && *real != '\0') {
            made.real = real;
            made.real_pages = orvik::pdf_page_count(made.real);
        }
        const char* merge_dir = std::getenv("ORVIK_BENCH_MERGE_DIR");
        made.merge_folder = merge_dir != nullptr ? fs::path(merge_dir) : made.folder / "merge";
        fs::create_directories(made.merge_folder);
        const fs::path part = made.merge_folder / "part-00.pdf";
        write_generated_pdf(part, 20);
        made.merge_files.push_back(part);
        for (int k = 1; k < 50; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "part-%02d.pdf", k);
            // The folder outlives the process, so a second run finds the copies already there;
            // without overwrite_existing copy_file would throw.
            fs::copy_file(part, made.merge_folder / name, fs::copy_options::overwrite_existing);
            made.merge_files.push_back(made.merge_folder / name);
        }
        made.merge_pages = 50 * 20;
        return made;
    }();
    return in;
}

// 0 is the generated PDF, 2 the one with forms, and any other value the real one, whose path may
// be empty.
const fs::path& source(int which) {
    return which == 0 ? inputs().generated : which == 2 ? inputs().forms : inputs().real;
}
int source_pages(int which) {
    return which == 1 ? inputs().real_pages : inputs().generated_pages;
}

// Shared body of the single-input benchmarks: `operation` takes the source path and returns the
// path of its result. The benchmark argument picks the source.
template <typename Operation> void run(benchmark::State& state, Operation operation) {
    const int which = static_cast<int>(state.range(0));
    if (source(which).empty()) {
        state.SkipWithError("ORVIK_BENCH_REAL_PDF not set");
        return;
    }
    // The real file shows its full name, the generated ones their stem, such as "forms-200".
    state.SetLabel(which == 1 ? source(which).filename().string() : source(which).stem().string());
    for (auto _ : state) {
        const fs::path out = operation(source(which));
        // An operation may hand back its input path; removing that would destroy the source for
        // the following iterations and benchmarks.
        if (out != source(which)) {
            fs::remove(out);
        }
    }
    // kIsRate divides the total by the measured time: 200 pages over 10 iterations in 2 seconds
    // report 1,000 pages per second. Input pages are counted, not the sheets that come out.
    state.counters["pages_per_second"] = benchmark::Counter(
        static_cast<double>(source_pages(which)) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_select_and_number(benchmark::State& state) {
    run(state, [](const fs::path& in) {
        return orvik::PdfEngine::select_and_number(in, "", "per_file", 1);
    });
}
void BM_sheet_layout(benchmark::State& state) {
    run(state, [](const fs::path& in) {
        return orvik::PdfEngine::apply_sheet_layout(in, "A4", "portrait", 90);
    });
}
void BM_nup_4(benchmark::State& state) {
    run(state, [](const fs::path& in) {
        return orvik::PdfEngine::apply_nup(in, 4, "A4", "portrait", true, 5.0);
    });
}
// Differs from BM_nup_4 only in the 9 pages per sheet, so the two rates compare directly.
void BM_nup_9(benchmark::State& state) {
    run(state, [](const fs::path& in) {
        return orvik::PdfEngine::apply_nup(in, 9, "A4", "portrait", true, 5.0);
    });
}
void BM_booklet(benchmark::State& state) {
    run(state, [](const fs::path& in) { return orvik::PdfEngine::apply_booklet(in); });
}

// Does not go through run, since merge_pdfs takes a list of files and writes to a path the caller
// chooses. One iteration counts 50 * 20 = 1,000 pages.
void BM_merge_50_files(benchmark::State& state) {
    const fs::path out = inputs().folder / "merged.pdf";
    for (auto _ : state) {
        orvik::PdfEngine::merge_pdfs(inputs().merge_files, out);
        fs::remove(out);
    }
    state.counters["pages_per_second"] = benchmark::Counter(
        static_cast<double>(inputs().merge_pages) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_merge_50_real(benchmark::State& state) {
    if (inputs().real.empty()) {
        state.SkipWithError("ORVIK_BENCH_REAL_PDF not set");
        return;
    }
    // The same path 50 times, unlike BM_merge_50_files, which opens 50 separate copies.
    const std::vector<fs::path> files(50, inputs().real);
    const fs::path out = inputs().folder / "merged-real.pdf";
    for (auto _ : state) {
        orvik::PdfEngine::merge_pdfs(files, out);
        fs::remove(out);
    }
    // Starting with 50.0 makes the whole product floating point; a 12-page file counts 600 pages
    // per iteration.
    state.counters["pages_per_second"] =
        benchmark::Counter(50.0 * inputs().real_pages * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

} // namespace

// The arguments are the numbers that source() understands; with no real PDF set, Arg(1) reports a
// skip while the other two still run.
BENCHMARK(BM_select_and_number)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sheet_layout)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nup_4)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nup_9)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_booklet)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// The merge benchmarks take no argument because they never read state.range(0).
BENCHMARK(BM_merge_50_files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_merge_50_real)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
