/*
 * Runs one parameterised body for each instantiated input, giving the same file on disk first to
 * verification and then to conversion, before counting leftover PDFs.
 */
#include "core/refused_images.hpp"

#include "core/fixtures.hpp"
#include "core/image_decoder.hpp"
#include "core/pdf_engine.hpp"

namespace orvik::test {

TEST_P(RefusedImages, AreRefusedAndLeaveNoFile) {
    const auto path = input(std::string(GetParam().name) + ".img");
    write_bytes(path, GetParam().bytes());
    EXPECT_THROW(verify_image(path), ImageDecodeError);
    EXPECT_THROW(PdfEngine::image_to_pdf(path), std::runtime_error);
    EXPECT_EQ(temp_pdfs(), 0);
}

} // namespace orvik::test
