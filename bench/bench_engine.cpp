// Throughput of the imposition engine, in pages per second.
// Inputs: a generated 200-page PDF, and the PDF named by ORVIK_BENCH_REAL_PDF
// (skipped when unset). ORVIK_BENCH_MERGE_DIR receives the 50 merge inputs
// so that bench/engine.sh can time `mutool merge` on the same files.
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A page of text and a few shapes, like a typical office document.
std::string page_content(int index) {
    // The ' operator moves down one line of 14 points before it shows its text. From y = 780 the
    // first line therefore stands at 766 and the 45th at 150, clear of the shapes below.
    std::string content = "BT /F1 11 Tf 56 780 Td 14 TL\n";
    for (int line = 0; line < 45; ++line) {
        // The page and line numbers make every page's content stream different, so no two pages
        // can be stored as one.
        content += "(Page " + std::to_string(index + 1) + " line " + std::to_string(line) +
                   " the quick brown fox jumps over the lazy dog) '\n";
    }
    // A filled bar from y = 40 to 60 with a line along its top edge, both from x = 56 to 536.
    content += "ET 0.2 0.4 0.8 rg 56 40 480 20 re f 0 0 0 RG 1 w 56 60 m 536 60 l S\n";
    return content;
}

// MuPDF reports errors with longjmp, which must not jump over C++ destructors, so every MuPDF call
// on the document goes through mupdf_guard. The handles own what those calls return and release it
// on each way out.
void write_generated_pdf(const fs::path& path, int pages) {
    fz_context* ctx = orvik::mupdf_context();
    orvik::PdfDocument doc(
        ctx, orvik::mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    // Added to the document as an object of its own, so all pages refer to one font instead of
    // each holding a copy.
    orvik::PdfObject font(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                              return pdf_add_new_dict(c, doc.get(), 4);
                          }));
    orvik::mupdf_guard(ctx, [&](fz_context* c) {
        pdf_dict_put(c, font.get(), PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(c, font.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
        // Helvetica is one of PDF's standard fonts, so no font file has to be embedded.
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
            // The key F1 must be the name that page_content selects with /F1, or the text would
            // have no font.
            pdf_obj* fonts = pdf_dict_put_dict(c, resources.get(), PDF_NAME(Font), 1);
            pdf_dict_puts(c, fonts, "F1", font.get());
        });
        // This makes the page object but does not yet place it in the page tree; pdf_insert_page
        // below does that.
        orvik::PdfObject page(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                                  return pdf_add_page(c, doc.get(),
                                                      fz_make_rect(0, 0, 595.28f, 841.89f), 0,
                                                      resources.get(), buffer.get());
                              }));
        // Position -1 means after the last page, so the pages keep the order of the loop.
        orvik::mupdf_guard(ctx,
                           [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page.get()); });
    }
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    // Compresses the streams, so reading this file includes inflating them.
    options.do_compress = 1;
    orvik::mupdf_guard(
        ctx, [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

struct Inputs {
    fs::path folder;
    fs::path generated;
    // Stays empty, with real_pages at 0, when no real PDF is named; the benchmarks test for this
    // to skip themselves.
    fs::path real;
    fs::path merge_folder;
    std::vector<fs::path> merge_files;
    int generated_pages = 200;
    int real_pages = 0;
    int merge_pages = 0;
};

// Built once, on the first call. The benchmarks call it before their timing loops, so that making
// the files is not measured.
const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs made;
        made.folder = fs::temp_directory_path() / "orvik-bench-engine";
        fs::create_directories(made.folder);
        made.generated = made.folder / "generated-200.pdf";
        write_generated_pdf(made.generated, made.generated_pages);
        // A variable set to nothing counts as unset.
        if (const char* real = std::getenv("ORVIK_BENCH_REAL_PDF");
            real != nullptr && *real != '\0') {
            made.real = real;
            made.real_pages = orvik::pdf_page_count(made.real);
        }
        const char* merge_dir = std::getenv("ORVIK_BENCH_MERGE_DIR");
        made.merge_folder = merge_dir != nullptr ? fs::path(merge_dir) : made.folder / "merge";
        fs::create_directories(made.merge_folder);
        // One 20-page file is generated and then copied 49 times, so the merge inputs are equal in
        // content but are separate files.
        const fs::path part = made.merge_folder / "part-00.pdf";
        write_generated_pdf(part, 20);
        made.merge_files.push_back(part);
        for (int k = 1; k < 50; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "part-%02d.pdf", k);
            // The folder name is fixed and stays after a run, so copies from an earlier run may be
            // there; without overwrite_existing the copy would fail on them.
            fs::copy_file(part, made.merge_folder / name, fs::copy_options::overwrite_existing);
            made.merge_files.push_back(made.merge_folder / name);
        }
        made.merge_pages = 50 * 20;
        return made;
    }();
    return in;
}

// The reference stays valid to the end of the program, as it points into the static inputs. 0 is
// the generated file, any other value the real one.
const fs::path& source(int which) {
    return which == 0 ? inputs().generated : inputs().real;
}
int source_pages(int which) {
    return which == 0 ? inputs().generated_pages : inputs().real_pages;
}

// Shared body of the benchmarks that turn one PDF into another. operation gets the source path and
// returns the path of its result.
template <typename Operation> void run(benchmark::State& state, Operation operation) {
    const int which = static_cast<int>(state.range(0));
    if (source(which).empty()) {
        state.SkipWithError("ORVIK_BENCH_REAL_PDF not set");
        return;
    }
    state.SetLabel(which == 0 ? "generated-200" : source(which).filename().string());
    for (auto _ : state) {
        const fs::path out = operation(source(which));
        // An operation may hand back the source itself. Deleting that would take the input away
        // from the next iterations, so only a different file is removed.
        if (out != source(which)) {
            fs::remove(out);
        }
    }
    // kIsRate divides the total by the measured time: 200 pages over 10 iterations in 2 seconds
    // give 1,000 pages per second.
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
// Differs from BM_nup_9 only in the pages per sheet, so the two can be compared. The rate counts
// source pages: 200 pages laid 4 to a sheet count as 200, not as 50 sheets.
void BM_nup_4(benchmark::State& state) {
    run(state, [](const fs::path& in) {
        return orvik::PdfEngine::apply_nup(in, 4, "A4", "portrait", true, 5.0);
    });
}
void BM_nup_9(benchmark::State& state) {
    run(state, [](const fs::path& in) {
        return orvik::PdfEngine::apply_nup(in, 9, "A4", "portrait", true, 5.0);
    });
}
void BM_booklet(benchmark::State& state) {
    run(state, [](const fs::path& in) { return orvik::PdfEngine::apply_booklet(in); });
}

// Does not use run, because merge_pdfs takes many inputs and is told where to write. The output
// never is one of the inputs, so it can be removed without a check.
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
    // The same path 50 times: the one real file is merged with itself, without copies on disk.
    const std::vector<fs::path> files(50, inputs().real);
    const fs::path out = inputs().folder / "merged-real.pdf";
    for (auto _ : state) {
        orvik::PdfEngine::merge_pdfs(files, out);
        fs::remove(out);
    }
    state.counters["pages_per_second"] =
        benchmark::Counter(50.0 * inputs().real_pages * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

} // namespace

// The argument reaches source(): 0 for the generated PDF, 1 for the real one, which reports itself
// as skipped when none is named.
BENCHMARK(BM_select_and_number)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sheet_layout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nup_4)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nup_9)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_booklet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The merge benchmarks take no argument, as they never read state.range.
BENCHMARK(BM_merge_50_files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_merge_50_real)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
