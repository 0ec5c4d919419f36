// Merging prepared PDFs, and merging source documents after their own page
// selection. Every input and the size total are tested before any PDF opens;
// inputs are read only as regular files inside the documents folder.
#include "services/documents/document_manager.hpp"

#include "common/errors.hpp"
#include "common/json_members.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"
#include "platform/file_paths.hpp"
#include "platform/stored_file.hpp"
#include "services/store/job_store.hpp"

#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

// A stored input opened for the merge, with the name it is shown under.
struct MergeInputs {
    // The three vectors run in parallel: one index is one input. The files stay here until the
    // merge ends, because the paths were taken from them.
    std::vector<platform::StoredFile> files;
    std::vector<fs::path> paths;
    std::vector<std::string> names;
};

std::optional<platform::StoredFile> open_stored(const fs::path& root, const std::string& path) {
    // A record without a path is answered like a file that could not be opened, so callers need a
    // single test for both.
    if (path.empty()) {
        return std::nullopt;
    }
    return platform::StoredFile::open(root, platform::path_from_utf8(path));
}

// A merge input that vanished after it was tested is reported like one that
// was missing when tested, so that no file path reaches a reply.
fs::path merge_or_refuse(const MergeInputs& inputs, const fs::path& output_path,
                         const char* missing_message) {
    try {
        return PdfEngine::merge_pdfs(inputs.paths, output_path, inputs.names);
    } catch (const NotFoundError&) {
        throw InvalidValueError(missing_message);
    }
}

// Each entry's page selection, then the merge of all of them. Every size is
// tested before that entry's pages are selected; temporaries always go.
fs::path select_then_merge(JobStore& store, const fs::path& root,
                           const std::vector<std::pair<std::string, Json>>& entries,
                           const fs::path& output_path, std::int64_t max_source_bytes) {
    constexpr const char* not_ready = "انتظر تحليل كل الملفات أولًا";
    // Declared outside the loop so that the selected PDFs last through the merge; they are removed
    // on return and equally when a later entry throws.
    std::vector<TemporaryFile> temporaries;
    MergeInputs inputs;
    inputs.files.reserve(entries.size());
    std::int64_t total = 0;
    for (const auto& [document_id, settings] : entries) {
        const std::optional<Json> document = store.get_document(document_id);
        // A missing document gives an empty path here, and the next test refuses it with the same
        // message as an unfinished one.
        const std::string pdf_path = document ? text_of(*document, "pdf_path") : "";
        if (!document || document->at("status") != "ready" || pdf_path.empty()) {
            throw InvalidValueError(not_ready);
        }
        std::optional<platform::StoredFile> file = open_stored(root, pdf_path);
        if (!file) {
            throw InvalidValueError(not_ready);
        }
        // The total is cumulative and may equal the limit. With a limit of 100 and sizes 60 and
        // 50, the second entry brings it to 110 and is refused, although the first entry's pages
        // were already selected.
        total += static_cast<std::int64_t>(file->size());
        if (total > max_source_bytes) {
            throw InvalidValueError("إجمالي الملفات يتجاوز 250MB");
        }
        const fs::path& readable = file->readable_path();
        // Settings that are absent mean an empty page range, numbering "off" and a start at 1.
        const fs::path selected =
            PdfEngine::select_and_number(readable, settings.value("page_range", std::string()),
                                         settings.value("numbering_mode", std::string("off")),
                                         settings.value("numbering_start", 1));
        // The engine may hand back the path it was given. Only a different path is a new file to
        // delete; treating the input as a temporary would delete the document's own PDF.
        if (selected != readable) {
            temporaries.emplace_back(selected);
            inputs.names.push_back(platform::utf8_of(selected.filename()));
        } else {
            inputs.names.push_back(
                platform::utf8_of(platform::path_from_utf8(pdf_path).filename()));
        }
        inputs.paths.push_back(selected);
        // The move comes last because `readable` refers into *file.
        inputs.files.push_back(std::move(*file));
    }
    return merge_or_refuse(inputs, output_path, not_ready);
}

} // namespace

fs::path DocumentManager::merge_preparations(const std::vector<std::string>& preparation_ids,
                                             const fs::path& output_path,
                                             std::optional<std::int64_t> max_source_bytes,
                                             const StopProbe& client_gone) {
    // Refused before any store look-up or wait for a slot.
    if (preparation_ids.empty()) {
        throw InvalidValueError("اختر ملفاً واحداً على الأقل للدمج");
    }
    constexpr const char* not_ready = "إحدى نسخ PDF لم يكتمل تجهيزها";
    MergeInputs inputs;
    inputs.files.reserve(preparation_ids.size());
    std::int64_t total = 0;
    // All look-ups and size tests run before a slot is requested, so a refused merge never takes
    // one. An id listed twice is opened, counted and merged twice.
    for (const std::string& id : preparation_ids) {
        const std::optional<Json> preparation = store_.get_preparation(id);
        if (!preparation) {
            // An unknown id is reported as not found, while a known preparation that is unfinished
            // or has no usable file is an invalid value.
            throw NotFoundError(id);
        }
        const std::string prepared_path = text_of(*preparation, "prepared_path");
        std::optional<platform::StoredFile> file = open_stored(root_dir_, prepared_path);
        if (preparation->at("status") != "ready" || !file) {
            throw InvalidValueError(not_ready);
        }
        total += static_cast<std::int64_t>(file->size());
        // Without a limit the total is still summed but never refused.
        if (max_source_bytes && total > *max_source_bytes) {
            throw InvalidValueError("إجمالي ملفات الدمج يتجاوز 250MB");
        }
        // The path is copied out before the file is moved into `inputs`.
        inputs.paths.push_back(file->readable_path());
        inputs.names.push_back(
            platform::utf8_of(platform::path_from_utf8(prepared_path).filename()));
        inputs.files.push_back(std::move(*file));
    }
    // The lambda borrows `inputs`, which keeps the opened files in this frame until run returns.
    return heavy_work_.run(heavy_work_.budgets().preparation, client_gone,
                           [&] { return merge_or_refuse(inputs, output_path, not_ready); });
}

fs::path
DocumentManager::merge_source_documents(const std::vector<std::pair<std::string, Json>>& entries,
                                        const fs::path& output_path, std::int64_t max_source_bytes,
                                        const StopProbe& client_gone) {
    // Unlike merge_preparations, the look-ups and size tests run inside the slot as well, because
    // each one alternates with the engine's page selection for the same entry.
    const auto select_and_merge = [&] {
        return select_then_merge(store_, root_dir_, entries, output_path, max_source_bytes);
    };
    return heavy_work_.run(heavy_work_.budgets().preparation, client_gone, select_and_merge);
}

} // namespace orvik
