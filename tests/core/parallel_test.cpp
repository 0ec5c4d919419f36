// Many threads running engine operations at once, each on its own files.
#include "core/engine_test_base.hpp"
#include "core/file_processor.hpp"
#include "core/fixtures.hpp"
#include "core/image_decoder.hpp"
#include "core/pdf_engine.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace orvik::test {
namespace {

// Twelve threads each take their own PDF and image through selection, n-up, booklet, print
// preparation, image conversion and merging, three rounds over. The input files are written before
// a thread starts, and the threads share just the failure counter and the temporary folder. Page
// counts show whether an operation mixed up its data, and the folder must hold no PDF at the end.
TEST_F(EngineTest, OperationsRunConcurrentlyOnDifferentFiles) {
    constexpr int THREADS = 12;
    constexpr int ROUNDS = 3;
    for (int t = 0; t < THREADS; ++t) {
        // Documents have 5 to 8 pages, so neighbouring threads expect different counts.
        write_colour_pdf(input("doc" + std::to_string(t) + ".pdf"), 5 + t % 4);
        write_webp(input("img" + std::to_string(t) + ".webp"), 40 + t, 30, {255, 0, 0});
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is copied because the loop changes it while the thread runs; the locals taken by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            const auto pdf = input("doc" + std::to_string(t) + ".pdf");
            const int pages = 5 + t % 4;
            try {
                for (int round = 0; round < ROUNDS; ++round) {
                    std::vector<std::filesystem::path> outputs;
                    outputs.push_back(PdfEngine::select_and_number(pdf, "2-3,1", "per_file", 3));
                    outputs.push_back(PdfEngine::apply_nup(pdf, 4, "A4", "portrait", true, 5.0));
                    outputs.push_back(PdfEngine::apply_booklet(pdf));
                    FileInfo fi;
                    fi.path = pdf;
                    fi.numbering_mode = "per_file";
                    outputs.push_back(PdfEngine::prepare_for_print(fi));
                    verify_image(input("img" + std::to_string(t) + ".webp"));
                    outputs.push_back(
                        PdfEngine::image_to_pdf(input("img" + std::to_string(t) + ".webp")));
                    // A folder for each thread keeps the equal file names apart.
                    const auto merged = temp_folder() / ("merged" + std::to_string(t)) / "m.pdf";
                    PdfEngine::merge_pdfs({outputs[0], outputs[3]}, merged);
                    // Four pages share a sheet side in n-up and a whole sheet in the booklet,
                    // rounded up: 5 pages give 2 n-up pages and 2 sheets, or 4 sides.
                    const bool ok =
                        page_count(outputs[0]) == 3 && page_count(outputs[1]) == (pages + 3) / 4 &&
                        page_count(outputs[2]) == (pages + 3) / 4 * 2 &&
                        page_count(outputs[3]) == pages && page_count(merged) == 3 + pages;
                    failures += ok ? 0 : 1;
                    for (const auto& out : outputs) {
                        std::filesystem::remove(out);
                    }
                    std::filesystem::remove(merged);
                }
            } catch (const std::exception& error) {
                // An exception leaving a thread's function would end the whole process, so it is
                // recorded here instead.
                ADD_FAILURE() << "thread " << t << ": " << error.what();
                ++failures;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(temp_pdfs(), 0);
}

} // namespace
} // namespace orvik::test
