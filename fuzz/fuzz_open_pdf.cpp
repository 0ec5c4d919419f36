// libFuzzer target for opening hostile PDFs through the engine: the first
// byte picks the operation, the rest is the file. Every failure must be one
// of the engine's documented errors, an operation must never leave a
// temporary PDF behind, and a merge that fails must leave no output.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/errors.hpp"
#include "core/file_processor.hpp"
#include "core/mupdf_error.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"
#include "fuzz_scratch.hpp"

namespace fs = std::filesystem;

namespace {

const orvik::fuzz::Scratch& scratch() {
    return orvik::fuzz::scratch("orvik-fuzz-pdf", "input.pdf");
}

fs::path run(std::uint8_t choice, const fs::path& in) {
    switch (choice % 7) {
    case 0:
        return orvik::PdfEngine::select_and_number(in, "1-2", "off", 1);
    case 1:
        return orvik::PdfEngine::select_and_number(in, "", "per_file", 3);
    case 2:
        return orvik::PdfEngine::apply_sheet_layout(in, "A5", "landscape", 90);
    case 3:
        return orvik::PdfEngine::apply_nup(in, 4, "A4", "portrait", true, 5.0);
    case 4:
        return orvik::PdfEngine::apply_booklet(in, "A4", true, "left", 100);
    case 5: {
        orvik::PdfReader reader(in);
        if (reader.page_count() > 0) {
            reader.page_size(0);
            reader.render_rgb(0, 0.05);
        }
        return in;
    }
    default: {
        const fs::path out = scratch().temp / "merged" / "out.pdf";
        try {
            orvik::PdfEngine::merge_pdfs({in}, out);
        } catch (...) {
            if (fs::exists(out)) {
                std::abort(); // a failed merge left its output
            }
            throw;
        }
        return out;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const fs::path& in = scratch().input;
    {
        std::ofstream file(in, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    try {
        const fs::path out = run(data[0], in);
        if (out != in) {
            fs::remove(out);
        }
    } catch (const orvik::MupdfError&) {
    } catch (const orvik::InvalidValueError&) {
    }
    std::error_code ignored;
    fs::remove_all(scratch().temp / "merged", ignored);
    if (!orvik::fuzz::no_temporaries_left(scratch())) {
        std::abort(); // an operation left a temporary file behind
    }
    return 0;
}
