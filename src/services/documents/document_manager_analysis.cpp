// Analysis of an uploaded source into the document's PDF.
#include "services/documents/document_manager.hpp"

#include "common/errors.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"
#include "platform/file_paths.hpp"
#include "services/store/job_store.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace orvik {

namespace fs = std::filesystem;

namespace {

// Moves the engine's temporary file into place; falls back to copying when
// the two lie on different file systems.
void move_file(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // A rename needs no second copy of the data, so it is tried first; any failure of it, not just
    // a move across file systems, leads to the copy.
    fs::rename(from, to, error);
    if (!error) {
        return;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // A source that cannot be removed is ignored, since the copy is already in place.
    fs::remove(from, error);
}

} // namespace

fs::path DocumentManager::convert_office(const fs::path& source, const fs::path& folder) const {
    const std::optional<fs::path> converted = converter_(source, folder);
    if (!converted) {
        throw std::runtime_error("تعذر تحويل ملف Office؛ ثبّت LibreOffice أو Microsoft Office");
    }
    return *converted;
}

Json DocumentManager::analyze(const std::string& document_id, const StopProbe& client_gone) {
    // The look-up and the field reads stay outside the try below, so a failure here leaves the
    // record as it was.
    const std::optional<Json> document = store_.get_document(document_id);
    if (!document) {
        throw NotFoundError(document_id);
    }
    const fs::path source =
        platform::path_from_utf8(document->at("source_path").get<std::string>());
    const std::string extension = document->at("extension").get<std::string>();
    // Output goes beside the stored source, as its recorded path has it.
    const fs::path folder = source.parent_path();

    // Conversion and page counting both happen in this lambda, so both run under the slot and the
    // budget.
    const auto make_pdf = [&] {
        fs::path pdf;
        if (OFFICE_EXTENSIONS.contains(extension)) {
            pdf = convert_office(source, folder);
        } else if (IMAGE_EXTENSIONS.contains(extension)) {
            const fs::path temporary = PdfEngine::image_to_pdf(source, "A4", "portrait");
            pdf = folder / "analyzed.pdf";
            try {
                move_file(temporary, pdf);
            } catch (...) {
                // Covers a failed move, where the temporary may still exist; its own error must
                // not replace the first one.
                std::error_code ignored;
                fs::remove(temporary, ignored);
                throw;
            }
        } else if (extension == ".pdf") {
            // A PDF upload is not copied: source_path and pdf_path then name the same file.
            pdf = source;
        } else {
            throw std::runtime_error("نوع الملف غير مدعوم للتحليل");
        }
        // A count below 1 is recorded as 1.
        return std::pair{pdf, std::max(1, pdf_page_count(pdf))};
    };

    try {
        const auto [pdf, page_count] =
            heavy_work_.run(heavy_work_.budgets().preparation, client_gone, make_pdf);
        // Written only once the PDF exists and its pages are counted; the null clears any earlier
        // error text.
        const std::optional<Json> updated =
            store_.update_document(document_id, Json{{"status", "ready"},
                                                     {"pdf_path", platform::utf8_of(pdf)},
                                                     {"page_count", page_count},
                                                     {"error", nullptr}});
        if (!updated) {
            // The record vanished during the work. The handler below catches this too, tries to
            // mark the failure, and rethrows it.
            throw NotFoundError(document_id);
        }
        return *updated;
    } catch (const std::exception& error) {
        // Held before the store is touched, so the caller gets the first failure with its own type
        // even when recording it throws.
        const std::exception_ptr failure = std::current_exception();
        try {
            store_.update_document(document_id, Json{{"status", "failed"},
                                                     {"error", truncate_error_text(error.what())}});
        } catch (...) {
            // The analysis error is the one the caller needs.
        }
        std::rethrow_exception(failure);
    }
}

} // namespace orvik
