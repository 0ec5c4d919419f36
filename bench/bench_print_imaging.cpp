// The print path per A4 page at 600 dpi, on two pages: dense text, and a
// photo filling the page; each in colour and in grey. The agent's path is
// what spooling does for a page: its size at the resolution, the fit into a
// typical A4 printable area, the page rendered straight at that size band
// by band, and every band drawn into a PWG raster side whose rows go nowhere.
// It runs on one thread and with the threads it takes by itself (several for
// a page with images, one for text), against `mutool draw` of the same page
// at the same final size in the same colours (one thread, the faster of the
// whole page and bands, its own timing of the page, so without its start-up).
//
//   bench_print_imaging [runs] [text|photo]   (bench/print_path.sh runs it)
#include "core/mupdf_context.hpp"
#include "core/mupdf_handles.hpp"
#include "core/pdf_engine.hpp"
#include "core/print_imaging.hpp"
#include "platform/linux/cups/cups_page_writer.hpp"
#include "services/printing/printer_service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int DPI = 600;
constexpr int PRINTABLE_WIDTH = 4760;
constexpr int PRINTABLE_HEIGHT = 6814;
// The sheet around it: A4 at 600 dpi.
constexpr unsigned SHEET_WIDTH = 4960;
constexpr unsigned SHEET_HEIGHT = 7016;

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

Inputs make_inputs(const fs::path& folder) {
    fs::create_directories(folder);
    Inputs made{folder / "text.pdf", folder / "photo.pdf"};
    write_text_pdf(made.text);
    write_photo_png(folder / "photo.png");
    const fs::path photo = orvik::PdfEngine::image_to_pdf(folder / "photo.png", "A4");
    fs::rename(photo, made.photo);
    return made;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One page through the agent's path; seconds.
double agent_page(const fs::path& pdf, bool grey, int threads) {
    const auto start = std::chrono::steady_clock::now();
    const orvik::PrintDocument document(pdf);
    const orvik::PixelSize rendered = document.page_pixels(0, DPI);
    const orvik::PlacedBitmap placed =
        orvik::fit_bitmap(PRINTABLE_WIDTH, PRINTABLE_HEIGHT, rendered.width, rendered.height);
    orvik::platform::cups::PageLayout layout;
    layout.sheet_width = SHEET_WIDTH;
    layout.sheet_height = SHEET_HEIGHT;
    layout.left = (SHEET_WIDTH - PRINTABLE_WIDTH) / 2;
    layout.top = (SHEET_HEIGHT - PRINTABLE_HEIGHT) / 2;
    layout.printable_width = PRINTABLE_WIDTH;
    layout.printable_height = PRINTABLE_HEIGHT;
    layout.channels = grey ? 1 : 3;
    std::uint64_t checksum = 0;
    orvik::platform::cups::PageWriter side(
        layout, [&](const std::uint8_t* row, std::size_t bytes) { checksum += row[bytes / 2]; });
    orvik::BandPlan plan;
    plan.size = {placed.width, placed.height};
    plan.grey = grey;
    plan.threads = threads;
    document.render_page(0, plan, [&](const orvik::PrintBand& band) {
        orvik::platform::BitmapView view;
        view.width = band.width;
        view.height = band.height;
        view.channels = band.channels;
        view.stride = band.stride;
        view.samples = band.samples;
        side.draw(placed.left + band.x, placed.top + band.y, view);
    });
    side.finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (checksum == 0) {
        std::fprintf(stderr, "no rows were written\n");
    }
    return seconds;
}

// `mutool draw` of the page at width × height, in RGB or grey, whole or in
// bands of `band_rows`; its own page time, seconds. (Without -c, PNM output
// is grey.)
double mutool_run(const fs::path& pdf, bool grey, int width, int height, int band_rows) {
    const std::string command =
        "mutool draw -q -s t -o /dev/null -F pnm -f -w " + std::to_string(width) + " -h " +
        std::to_string(height) + (grey ? " -c gray" : " -c rgb") +
        (band_rows > 0 ? " -B " + std::to_string(band_rows) : std::string()) + " '" + pdf.string() +
        "' 1 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return -1;
    }
    std::array<char, 512> line{};
    double milliseconds = -1;
    while (fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
        const std::string text(line.data());
        const auto end = text.rfind("ms");
        const auto begin = text.rfind(' ', end);
        if (text.rfind("page ", 0) == 0 && end != std::string::npos && begin != std::string::npos) {
            milliseconds = std::atof(text.substr(begin + 1, end - begin - 1).c_str());
        }
    }
    return milliseconds / 1000.0;
}

// mutool at its best: the page whole, or in bands of about the agent's size
// (4 MB of RGB).
double mutool_page(const fs::path& pdf, bool grey, int width, int height) {
    const int band_rows = std::max(16, (4 << 20) / (width * 3));
    return std::min(mutool_run(pdf, grey, width, height, 0),
                    mutool_run(pdf, grey, width, height, band_rows));
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    const Inputs inputs = make_inputs(fs::temp_directory_path() / "orvik-bench-print-path");
    std::printf("A4 page at %d dpi, printable %d x %d, median of %d runs (seconds); auto: up "
                "to %u threads for a page with images\n",
                DPI, PRINTABLE_WIDTH, PRINTABLE_HEIGHT, runs,
                std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::printf("%-14s %10s %10s %12s %10s %12s\n", "page", "mutool 1T", "agent 1T", "agent auto",
                "ratio 1T", "ratio auto");
    for (const auto& [name, pdf] :
         {std::pair{"text", inputs.text}, std::pair{"photo", inputs.photo}}) {
        if (!only.empty() && only != name) {
            continue;
        }
        for (const bool grey : {false, true}) {
            const orvik::PixelSize rendered = orvik::PrintDocument(pdf).page_pixels(0, DPI);
            const orvik::PlacedBitmap placed = orvik::fit_bitmap(PRINTABLE_WIDTH, PRINTABLE_HEIGHT,
                                                                 rendered.width, rendered.height);
            std::vector<double> mutool, single, several;
            for (int run = 0; run < runs; ++run) {
                mutool.push_back(mutool_page(pdf, grey, placed.width, placed.height));
                single.push_back(agent_page(pdf, grey, 1));
                several.push_back(agent_page(pdf, grey, 0));
            }
            const double m = median(mutool);
            const double a1 = median(single);
            const double an = median(several);
            std::printf("%-14s %10.3f %10.3f %12.3f %10.2f %12.2f\n",
                        (std::string(name) + (grey ? " grey" : " colour")).c_str(), m, a1, an,
                        a1 / m, an / m);
        }
    }
    return 0;
}
