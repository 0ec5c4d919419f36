// Print preparations: one prepared PDF per call, with its sheet counts.
#include "services/documents/document_manager.hpp"

#include "common/errors.hpp"
#include "common/random.hpp"
#include "core/file_processor.hpp"
#include "core/pdf_engine.hpp"
#include "core/pdf_reader.hpp"
#include "core/temporary_files.hpp"
#include "platform/file_paths.hpp"
#include "platform/stored_file.hpp"
#include "services/documents/disk_full.hpp"
#include "services/store/job_store.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

// The text recorded for a failed preparation, which clients read: the
// user's own messages as they are; any other text (the engine's, the file
// system's) may name server paths and stays with the error, which the
// caller logs.
std::string recorded_failure(const std::exception& error) {
    if (is_disk_full_failure(error)) {
        return DISK_FULL_MESSAGE;
    }
    if (const auto* stopped = dynamic_cast<const WorkStopped*>(&error)) {
        return "تعذر تجهيز المستند: " + stopped_work_message(stopped->cause());
    }
    if (dynamic_cast<const InvalidValueError*>(&error) ||
        dynamic_cast<const FileNotFoundError*>(&error)) {
        return truncate_error_text(error.what());
    }
    return "تعذر تجهيز المستند: حدث خطأ غير متوقع أثناء المعالجة";
}

int copies_of(const Json& settings) {
    const auto found = settings.find("copies");
    if (found == settings.end() || found->is_null()) {
        return 1;
    }
    if (found->is_number()) {
        const int copies = found->get<int>();
        return copies == 0 ? 1 : copies;
    }
    if (found->is_string()) {
        const std::string text = found->get<std::string>();
        return text.empty() ? 1 : std::max(1, std::stoi(text));
    }
    return 1;
}

// What a preparation lays out: an image document's own image, so that the
// image is fitted to the requested paper rather than to the A4 page made at
// analysis (which stays the document's preview); any other document's PDF.
fs::path layout_source(const Json& document, const fs::path& pdf) {
    const Json extension = document.value("extension", Json());
    const Json source = document.value("source_path", Json());
    if (!extension.is_string() || !IMAGE_EXTENSIONS.contains(extension.get<std::string>()) ||
        !source.is_string()) {
        return pdf;
    }
    return platform::path_from_utf8(source.get<std::string>());
}

bool is_two_sided(const Json& settings) {
    return settings.value("sides_mode", std::string()) != "one_side" ||
           settings.value("layout_mode", std::string()) == "booklet";
}

} // namespace

Json DocumentManager::prepare(const std::string& document_id, const Json& settings,
                              const StopProbe& client_gone) {
    const std::optional<Json> document = store_.get_document(document_id);
    if (!document) {
        throw NotFoundError(document_id);
    }
    const Json& pdf_path = document->at("pdf_path");
    if (document->at("status") != "ready" || !pdf_path.is_string() ||
        pdf_path.get<std::string>().empty()) {
        const Json& error = document->at("error");
        throw InvalidValueError(error.is_string() && !error.get<std::string>().empty()
                                    ? error.get<std::string>()
                                    : std::string("المستند لم يكتمل تحليله بعد"));
    }
    const fs::path source_pdf = platform::path_from_utf8(pdf_path.get<std::string>());
    const int source_pages = document->at("page_count").get<int>();

    const std::string preparation_id = new_uuid4();
    const fs::path document_dir = document_folder(document_id);
    const fs::path folder = document_dir / "preparations" / preparation_id;
    // Removes this preparation's folder, and the document's when the
    // document was deleted meanwhile, so that no folder outlives its row.
    // Returns whether the document was deleted.
    const auto discard_folders = [&] {
        remove_folder_inside(root_dir_, folder);
        try {
            if (!store_.get_document(document_id)) {
                remove_folder_inside(root_dir_, document_dir);
                return true;
            }
        } catch (...) { // the start-up repair removes folders without a row
        }
        return false;
    };
    fs::create_directories(folder.parent_path());
    if (!fs::create_directory(folder)) {
        throw std::runtime_error("Preparation folder already exists: " + preparation_id);
    }
    try {
        store_.create_preparation(preparation_id, document_id, settings);
    } catch (...) {
        if (discard_folders()) {
            // Deleted between the look-up and the record (whose key then fails).
            throw WorkStopped(StopCause::cancelled);
        }
        throw;
    }

    try {
        // Read through the opened file: a link planted in its place, or in
        // place of a folder on its way, is never followed. An image whose
        // own file is gone is laid out from its analysed page.
        fs::path layout_file = layout_source(*document, source_pdf);
        std::optional<platform::StoredFile> source =
            platform::StoredFile::open(root_dir_, layout_file);
        if (!source && layout_file != source_pdf) {
            layout_file = source_pdf;
            source = platform::StoredFile::open(root_dir_, layout_file);
        }
        if (!source) {
            throw std::runtime_error("The document's PDF is not a regular file inside " +
                                     platform::utf8_of(root_dir_));
        }
        FileInfo info = FileInfo::from_settings(source->readable_path(), settings, source_pages);
        info.name = layout_file;
        const fs::path output = folder / "prepared.pdf";
        // The work is given up when its client leaves or its document is deleted.
        const StopProbe stop = [&] {
            return (client_gone && client_gone()) || !store_.get_document(document_id);
        };
        const int output_sides = heavy_work_.run(heavy_work_.budgets().preparation, stop, [&] {
            {
                // The engine hands back the document's own PDF when nothing changes.
                const fs::path produced = PdfEngine::prepare_for_print(info);
                std::error_code same_error;
                TemporaryFile temporary(
                    fs::equivalent(produced, source->readable_path(), same_error) ? fs::path()
                                                                                  : produced);
                check_work_bound();
                if (fs::absolute(produced) != fs::absolute(output)) {
                    copy_file_over(produced, output);
                }
            }
            return std::max(1, pdf_page_count(output));
        });
        const int copies = copies_of(settings);
        const int sheets_per_copy = is_two_sided(settings) ? (output_sides + 1) / 2 : output_sides;
        const std::optional<Json> updated = store_.update_preparation(
            preparation_id, Json{{"status", "ready"},
                                 {"prepared_path", platform::utf8_of(output)},
                                 {"source_pages", source_pages},
                                 {"output_sides", output_sides},
                                 {"physical_sheets", sheets_per_copy * copies},
                                 {"copies", copies},
                                 {"error", nullptr}});
        if (!updated) {
            throw NotFoundError(preparation_id);
        }
        return *updated;
    } catch (const std::exception& error) {
        const std::exception_ptr failure = std::current_exception();
        try {
            store_.update_preparation(
                preparation_id, Json{{"status", "failed"}, {"error", recorded_failure(error)}});
        } catch (...) {
            // The preparation error is the one the caller needs.
        }
        if (discard_folders()) {
            // Whatever failed first (its file gone, its record gone), the
            // work ended because its document was deleted.
            throw WorkStopped(StopCause::cancelled);
        }
        if (is_disk_full_failure(error)) {
            throw DiskFullError();
        }
        std::rethrow_exception(failure);
    }
}

} // namespace orvik
