// Hostile inputs shared by the engine and document tests. The memory bombs
// are the regression seeds kept in fuzz/corpus (read from there, so the
// tests and the fuzz targets exercise the same bytes); the fan-out PDF is
// built here.
#pragma once

#include "support/document_fixtures.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::test {

// The bytes of fuzz/corpus/<target>/<name>.
inline std::string corpus_seed(const std::string& target, const std::string& name) {
    const std::filesystem::path path =
        std::filesystem::path(ORVIK_SOURCE_DIR) / "fuzz" / "corpus" / target / name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing corpus seed " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A seed of fuzz_open_pdf without its first byte, which picks the operation.
inline std::string pdf_seed(const std::string& name) {
    return corpus_seed("fuzz_open_pdf", name).substr(1);
}

// 35 bytes: a 1 × 1 logical screen holding one 65535 × 65535 frame.
inline std::string gif_frame_over_screen() {
    return corpus_seed("fuzz_image", "regression_gif_frame_over_screen");
}

// 191 bytes whose page tree claims 954,436,342 pages (it holds one).
inline std::string pdf_claiming_pages() {
    return pdf_seed("regression_page_tree_claim_op1");
}

// 2 MB: one page whose single content stream inflates to 2 GiB of spaces.
inline std::string pdf_inflating_stream() {
    return pdf_seed("regression_inflating_stream_op2");
}

using orvik::testing::pdf_of_objects;

inline std::string pdf_stream(const std::string& dictionary, const std::string& data) {
    return "<<" + dictionary + "/Length " + std::to_string(data.size()) + ">>stream\n" + data +
           "\nendstream";
}

// About 2 KB: one page that draws a form `fan` times, which draws the next
// `fan` times, `levels` deep: fan^levels filled rectangles (10^8 by
// default), minutes of drawing at preview size.
inline std::string pdf_fanning_out(int levels = 8, int fan = 10) {
    const std::string form = "/Type/XObject/Subtype/Form/BBox[0 0 612 792]";
    const int leaf = 5;
    const int top = leaf + levels;
    std::vector<std::string> objects = {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Count 1/Kids[3 0 R]>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</XObject<</X " +
            std::to_string(top) + " 0 R>>>>/Contents 4 0 R>>",
        pdf_stream("", "/X Do"),
        pdf_stream(form, "0 0 612 792 re f"),
    };
    std::string draws;
    for (int k = 0; k < fan; ++k) {
        draws += "/X Do ";
    }
    for (int level = 1; level <= levels; ++level) {
        objects.push_back(pdf_stream(form + "/Resources<</XObject<</X " +
                                         std::to_string(leaf + level - 1) + " 0 R>>>>",
                                     draws));
    }
    return pdf_of_objects(objects);
}

} // namespace orvik::test
