// The PDF a job prints. A job made from a preparation prints that
// preparation's PDF unchanged; an uploaded file is converted (Office) or
// taken as it is (PDF, image), then run through the preparation pipeline
// with the job's settings into "prepared.pdf" in the job's folder. An image
// is laid out by the pipeline itself, exactly as an image document's
// preparation is.
#include "common/ascii_text.hpp"
#include "common/errors.hpp"
#include "core/file_processor.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"
#include "platform/file_paths.hpp"
#include "platform/stored_file.hpp"
#include "services/documents/auto_converter.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/record_members.hpp"

#include <optional>
#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

constexpr const char* SOURCE_MISSING = "الملف الأصلي للمهمة غير موجود";
constexpr const char* OFFICE_FAILED = "تعذر تحويل ملف Office؛ ثبّت Microsoft Office أو LibreOffice";
constexpr const char* NOT_PRINTABLE = "نوع الملف غير مدعوم للطباعة";

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return !path.empty() && fs::is_regular_file(path, ignored);
}

std::string lower_extension(const fs::path& path) {
    return lower_ascii(path.extension().string());
}

// A file the engine made for this call, outside the job's folder: neither
// the input it was given nor anything of the job's own.
bool is_engine_temporary(const fs::path& path, const fs::path& input, const fs::path& job_folder) {
    std::error_code ignored;
    if (path.empty() || path == input || !fs::exists(path, ignored)) {
        return false;
    }
    const fs::path absolute = fs::absolute(path, ignored);
    return absolute.parent_path() != job_folder && !is_strictly_inside(job_folder, absolute);
}

// An uploaded file converted (Office) or taken as it is (PDF, image), then
// prepared into "prepared.pdf" in the job's folder. The uploaded file is
// read only as a regular file inside the spool folder, through the file
// opened by that check (the converter, another process, opens it by its
// path).
fs::path prepare_uploaded_file(const Json& job, const OfficeConverter& converter,
                               const fs::path& spool_dir) {
    const fs::path source = platform::path_from_utf8(text_of(job, "source_path"));
    const std::optional<platform::StoredFile> stored =
        platform::StoredFile::open(spool_dir, source);
    if (!stored) {
        throw FileNotFoundError(SOURCE_MISSING);
    }
    const fs::path job_folder = fs::absolute(source).parent_path();
    const std::string extension = lower_extension(source);
    const Json settings =
        job.contains("settings") && job["settings"].is_object() ? job["settings"] : Json::object();

    fs::path pdf_source;
    fs::path shown_name; // the name that tells an image from a PDF
    if (OFFICE_EXTENSIONS.contains(extension)) {
        const auto converted =
            converter ? converter(source, job_folder) : convert_to_pdf(source, job_folder);
        if (!converted) {
            throw std::runtime_error(OFFICE_FAILED);
        }
        pdf_source = *converted;
    } else if (IMAGE_EXTENSIONS.contains(extension) || extension == ".pdf") {
        pdf_source = stored->readable_path();
        shown_name = source;
    } else {
        throw std::runtime_error(NOT_PRINTABLE);
    }

    FileInfo info = FileInfo::from_settings(pdf_source, settings);
    info.name = shown_name;
    const fs::path prepared = PdfEngine::prepare_for_print(info);
    if (prepared == source) {
        return prepared;
    }
    // Removed once copied into place, and when the copy fails.
    const TemporaryFile engine_output(
        is_engine_temporary(prepared, pdf_source, job_folder) ? prepared : fs::path{});
    const fs::path final_path = job_folder / "prepared.pdf";
    std::error_code ignored;
    if (fs::absolute(prepared, ignored) != final_path) {
        fs::copy_file(prepared, final_path, fs::copy_options::overwrite_existing);
    }
    return final_path;
}

} // namespace

fs::path JobManager::prepare(const Json& job, const CancelSignal& signal) const {
    const fs::path prepared_path = platform::path_from_utf8(text_of(job, "prepared_path"));
    if (!text_of(job, "preparation_id").empty() && is_file(prepared_path)) {
        return prepared_path;
    }
    // An uploaded file's conversion and layout are heavy work like a
    // preparation's: they hold a slot and run under the same budget.
    const auto prepare_upload = [&] {
        return prepare_uploaded_file(job, options_.converter, spool_dir_);
    };
    if (options_.heavy_work == nullptr) {
        return prepare_upload();
    }
    HeavyWork& heavy_work = *options_.heavy_work;
    const StopProbe stop = [&signal] { return signal.is_set() || signal.is_abandoned(); };
    return heavy_work.run(heavy_work.budgets().preparation, stop, prepare_upload);
}

} // namespace orvik
