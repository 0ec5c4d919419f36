// Page bitmaps for printing at 600 dpi, on two A4 pages: dense text, and a
// photo filling the page. For each: the render alone, the black-and-white
// print path (render, grey, Lanczos to the printer's fit) and the colour one
// (render, Lanczos), plus the grey and resampling stages on their own.
// The printable area is a typical A4 at 600 dpi less the margins.
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"
#include "core/print_imaging.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int DPI = 600;
// A whole A4 page at 600 dpi is about 4961 x 7016 pixels. This area leaves out about 100 pixels,
// or 4 mm, on each side.
constexpr int PRINTABLE_WIDTH = 4760;
constexpr int PRINTABLE_HEIGHT = 6814;

// 78 lines of 9-point Helvetica across the whole page.
void write_text_pdf(const fs::path& path) {
    // Each ' operator steps down 10 points before showing its line, so from y = 810 the first line
    // stands at 800 and the 78th at 30, still on the page.
    std::string content = "BT /F1 9 Tf 36 810 Td 10 TL\n";
    for (int line = 0; line < 78; ++line) {
        // The outer parentheses delimit a PDF string. The sentence inside must hold no unpaired
        // parenthesis or backslash, which would need escaping.
        content += "(" + std::to_string(line + 1) +
                   " The quick brown fox jumps over the lazy dog; pack my box with five dozen "
                   "liquor jugs, 0123456789.) '\n";
    }
    content += "ET\n";
    fz_context* ctx = orvik::mupdf_context();
    orvik::PdfDocument doc(
        ctx, orvik::mupdf_guard(ctx, [](fz_context* c) { return pdf_create_document(c); }));
    // The font is an object of the document, while the resources are a plain dictionary that
    // refers to it under F1, the name the content stream selects.
    orvik::PdfObject font(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                              return pdf_add_new_dict(c, doc.get(), 4);
                          }));
    orvik::PdfObject resources(
        ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) { return pdf_new_dict(c, doc.get(), 1); }));
    orvik::mupdf_guard(ctx, [&](fz_context* c) {
        pdf_dict_put(c, font.get(), PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(c, font.get(), PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(c, font.get(), PDF_NAME(BaseFont), "Helvetica");
        pdf_obj* fonts = pdf_dict_put_dict(c, resources.get(), PDF_NAME(Font), 1);
        pdf_dict_puts(c, fonts, "F1", font.get());
    });
    // The buffer takes its own copy of the text, so it does not depend on content staying alive.
    orvik::FzBuffer buffer(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                               return fz_new_buffer_from_copied_data(
                                   c, reinterpret_cast<const unsigned char*>(content.data()),
                                   content.size());
                           }));
    orvik::PdfObject page(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                              return pdf_add_page(c, doc.get(),
                                                  fz_make_rect(0, 0, 595.28f, 841.89f), 0,
                                                  resources.get(), buffer.get());
                          }));
    // pdf_add_page only makes the page object; it becomes the document's page here, at the end of
    // an empty page tree.
    orvik::mupdf_guard(ctx, [&](fz_context* c) { pdf_insert_page(c, doc.get(), -1, page.get()); });
    const std::string name = path.string();
    pdf_write_options options = pdf_default_write_options;
    options.do_compress = 1;
    orvik::mupdf_guard(
        ctx, [&](fz_context* c) { pdf_save_document(c, doc.get(), name.c_str(), &options); });
}

// A 2480 x 3508 picture (A4 at 300 dpi): colour gradients with noise, as PNG.
void write_photo_png(const fs::path& path) {
    constexpr int WIDTH = 2480;
    constexpr int HEIGHT = 3508;
    fz_context* ctx = orvik::mupdf_context();
    // RGB without alpha gives 3 bytes a pixel, and a new pixmap has no padding between rows. That
    // is why one pointer can walk all samples in steps of 3.
    orvik::FzPixmap pix(ctx, orvik::mupdf_guard(ctx, [&](fz_context* c) {
                            return fz_new_pixmap(c, fz_device_rgb(c), WIDTH, HEIGHT, nullptr, 0);
                        }));
    // A fixed start value makes the same picture in every run, so results can be compared.
    std::uint32_t noise = 12345;
    unsigned char* s = pix.get()->samples;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x, s += 3) {
            // A linear congruential generator; the unsigned product wraps at 2^32, which is well
            // defined.
            noise = noise * 1664525u + 1013904223u;
            // The top five bits give 0 to 31, so n runs from -16 to 15. The high bits are used
            // because the low bits of such a generator repeat after short periods.
            const int n = static_cast<int>(noise >> 27) - 16;
            const double wave = std::sin(x * 0.004 + y * 0.003);
            // Red grows from left to right and green from top to bottom. At the right edge 255 *
            // 2479 / 2480 is 254, and with noise up to 269, so the clamp is needed to keep the
            // value in a byte.
            s[0] = static_cast<unsigned char>(std::clamp(255 * x / WIDTH + n, 0, 255));
            s[1] = static_cast<unsigned char>(std::clamp(255 * y / HEIGHT + n, 0, 255));
            // The wave swings blue between 8 and 248. Noise can take it to -8 or 263, which the
            // clamp cuts off.
            s[2] = static_cast<unsigned char>(std::clamp(int(128 + 120 * wave) + n, 0, 255));
        }
    }
    const std::string name = path.string();
    // PNG is lossless, so the noise reaches the PDF step unchanged.
    orvik::mupdf_guard(ctx,
                       [&](fz_context* c) { fz_save_pixmap_as_png(c, pix.get(), name.c_str()); });
}

struct Inputs {
    fs::path text;
    fs::path photo;
};

// Made on the first call and kept for the program's life. The benchmarks ask for their page before
// their loops, so that building the files is not timed.
const Inputs& inputs() {
    static const Inputs in = [] {
        const fs::path folder = fs::temp_directory_path() / "orvik-bench-print-imaging";
        fs::create_directories(folder);
        Inputs made{folder / "text.pdf", folder / "photo.pdf"};
        write_text_pdf(made.text);
        write_photo_png(folder / "photo.png");
        // image_to_pdf chooses its own output path. The rename brings the result to the fixed name
        // and replaces one left by an earlier run.
        const fs::path photo = orvik::PdfEngine::image_to_pdf(folder / "photo.png", "A4");
        fs::rename(photo, made.photo);
        return made;
    }();
    return in;
}

// Maps the benchmark's argument to a file: 0 is the text page, anything else the photo.
const fs::path& page(const benchmark::State& state) {
    return state.range(0) == 0 ? inputs().text : inputs().photo;
}

// The size the page is drawn at: fitted into the printable area, proportions kept.
std::pair<int, int> fitted(const orvik::PrintBitmap& bitmap) {
    // The smaller ratio is used so that both sides fit. For 4961 x 7016 the ratios are about 0.959
    // and 0.971; the width decides, and the height becomes 6731, below the 6814 available. A
    // bitmap smaller than the area gets a ratio above 1 and is enlarged.
    const double ratio =
        std::min(double(PRINTABLE_WIDTH) / bitmap.width, double(PRINTABLE_HEIGHT) / bitmap.height);
    // Fractions are cut off, so the size does not grow past the area. The lower limit of 1 keeps a
    // very thin bitmap from ending with a side of 0.
    return {std::max(1, static_cast<int>(bitmap.width * ratio)),
            std::max(1, static_cast<int>(bitmap.height * ratio))};
}

// Shows the page kind and the sizes before and after scaling, as in "text 4961x7016 -> ...", so a
// result can be read without knowing the argument.
void label(benchmark::State& state, const orvik::PrintBitmap& from, int width, int height) {
    state.SetLabel(std::string(state.range(0) == 0 ? "text" : "photo") + " " +
                   std::to_string(from.width) + "x" + std::to_string(from.height) + " -> " +
                   std::to_string(width) + "x" + std::to_string(height));
}

void BM_render(benchmark::State& state) {
    // Opened outside the loop, so that opening the file is not part of the render time.
    const orvik::PdfReader reader(page(state));
    for (auto _ : state) {
        orvik::PrintBitmap bitmap = orvik::render_page_for_print(reader, 0, DPI);
        // Without a use of the samples the compiler could treat the bitmap as unneeded and drop
        // work.
        benchmark::DoNotOptimize(bitmap.samples.data());
    }
}

void BM_print_path_grey(benchmark::State& state) {
    const orvik::PdfReader reader(page(state));
    for (auto _ : state) {
        orvik::PrintBitmap bitmap = orvik::to_grey(orvik::render_page_for_print(reader, 0, DPI));
        // The size has to be taken before the bitmap is moved into the resampler on the next line.
        const auto [width, height] = fitted(bitmap);
        const orvik::PrintBitmap drawn = orvik::resample_lanczos(std::move(bitmap), width, height);
        benchmark::DoNotOptimize(drawn.samples.data());
    }
}

// The same steps as the grey path without to_grey, so the resampler works on colour samples.
// Comparing the two shows what turning the page grey early costs or saves.
void BM_print_path_colour(benchmark::State& state) {
    const orvik::PdfReader reader(page(state));
    for (auto _ : state) {
        orvik::PrintBitmap bitmap = orvik::render_page_for_print(reader, 0, DPI);
        const auto [width, height] = fitted(bitmap);
        const orvik::PrintBitmap drawn = orvik::resample_lanczos(std::move(bitmap), width, height);
        benchmark::DoNotOptimize(drawn.samples.data());
    }
}

// The stages alone, each on a fresh copy of the rendered page.
void BM_to_grey(benchmark::State& state) {
    // Rendered once before the loop. The reader is a temporary that ends with this statement; the
    // bitmap is used long after it.
    const orvik::PrintBitmap rendered =
        orvik::render_page_for_print(orvik::PdfReader(page(state)), 0, DPI);
    for (auto _ : state) {
        // to_grey is handed its bitmap by move, so each iteration needs a new one. The clock
        // stands still while the copy is made, leaving only the conversion in the result.
        state.PauseTiming();
        orvik::PrintBitmap copy = rendered;
        state.ResumeTiming();
        const orvik::PrintBitmap grey = orvik::to_grey(std::move(copy));
        benchmark::DoNotOptimize(grey.samples.data());
    }
}

// Shared body of the two resampling benchmarks; grey decides whether the page is converted first.
void resample_stage(benchmark::State& state, bool grey) {
    orvik::PrintBitmap rendered =
        orvik::render_page_for_print(orvik::PdfReader(page(state)), 0, DPI);
    // Done once, ahead of the loop, so the conversion is not counted as resampling.
    if (grey) {
        rendered = orvik::to_grey(std::move(rendered));
    }
    const auto [width, height] = fitted(rendered);
    label(state, rendered, width, height);
    for (auto _ : state) {
        state.PauseTiming();
        orvik::PrintBitmap copy = rendered;
        // Reserving changes the capacity but not the size, so the picture stays the same. Doing it
        // while the clock is paused keeps a reallocation for this room out of the measured time.
        copy.samples.reserve(copy.samples.size() + 64); // the scaler's read-ahead room
        state.ResumeTiming();
        const orvik::PrintBitmap drawn = orvik::resample_lanczos(std::move(copy), width, height);
        benchmark::DoNotOptimize(drawn.samples.data());
    }
}
void BM_resample_grey(benchmark::State& state) {
    resample_stage(state, true);
}
void BM_resample_colour(benchmark::State& state) {
    resample_stage(state, false);
}

} // namespace

// Argument 0: the text page, 1: the photo page. Wall-clock time: the
// resampler works on several threads.
BENCHMARK(BM_render)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The print paths run on both pages, so the cost for text and for a photo can be set side by side.
BENCHMARK(BM_print_path_grey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_print_path_colour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The single stages are registered for the text page only; the helpers they use would accept
// argument 1 as well.
BENCHMARK(BM_to_grey)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resample_grey)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resample_colour)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
