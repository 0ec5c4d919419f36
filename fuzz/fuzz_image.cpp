// libFuzzer target for uploaded images: the bytes go through verify_image
// and, when accepted, through PdfEngine::image_to_pdf. A refusal must be an
// ImageDecodeError, an accepted image must be placeable, and no temporary
// PDF may be left behind.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/image_decoder.hpp"
#include "core/pdf_engine.hpp"
#include "fuzz_scratch.hpp"

namespace fs = std::filesystem;

namespace {

const orvik::fuzz::Scratch& scratch() {
    return orvik::fuzz::scratch("orvik-fuzz-image", "upload.img");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& in = scratch().input;
    {
        std::ofstream file(in, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    bool accepted = false;
    try {
        orvik::verify_image(in);
        accepted = true;
    } catch (const orvik::ImageDecodeError&) {
    }
    if (accepted) {
        // Throws, and so ends the run, if a verified image cannot be placed.
        fs::remove(orvik::PdfEngine::image_to_pdf(in, "A4", "portrait"));
    }
    if (!orvik::fuzz::no_temporaries_left(scratch())) {
        std::abort();
    }
    return 0;
}
