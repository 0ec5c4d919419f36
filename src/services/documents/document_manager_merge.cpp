// Merging prepared PDFs, and merging source documents after their own page
// selection. Every input and the size total are tested before any PDF opens.
#include "services/documents/document_manager.hpp"

#include "common/errors.hpp"
#include "core/pdf_engine.hpp"
#include "core/temporary_files.hpp"
#include "services/store/job_store.hpp"

#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

std::optional<std::int64_t> regular_file_size(const std::string& path) {
    std::error_code error;
    if (path.empty() || !fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    const auto size = fs::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(size);
}

std::string text_member(const Json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A merge input that vanished after it was tested is reported like one that
// was missing when tested, so that no file path reaches a reply.
fs::path merge_or_refuse(const std::vector<fs::path>& paths, const fs::path& output_path,
                         const char* missing_message) {
    try {
        return PdfEngine::merge_pdfs(paths, output_path);
    } catch (const NotFoundError&) {
        throw InvalidValueError(missing_message);
    }
}

// Each entry's page selection, then the merge of all of them. Every size is
// tested before that entry's pages are selected; temporaries always go.
fs::path select_then_merge(JobStore& store,
                           const std::vector<std::pair<std::string, Json>>& entries,
                           const fs::path& output_path, std::int64_t max_source_bytes) {
    constexpr const char* not_ready = "انتظر تحليل كل الملفات أولًا";
    std::vector<TemporaryFile> temporaries;
    std::vector<fs::path> paths;
    paths.reserve(entries.size());
    std::int64_t total = 0;
    for (const auto& [document_id, settings] : entries) {
        const std::optional<Json> document = store.get_document(document_id);
        const std::string pdf_path = document ? text_member(*document, "pdf_path") : "";
        if (!document || document->at("status") != "ready" || pdf_path.empty()) {
            throw InvalidValueError(not_ready);
        }
        const std::optional<std::int64_t> size = regular_file_size(pdf_path);
        if (!size) {
            throw InvalidValueError(not_ready);
        }
        total += *size;
        if (total > max_source_bytes) {
            throw InvalidValueError("إجمالي الملفات يتجاوز 250MB");
        }
        const fs::path selected =
            PdfEngine::select_and_number(pdf_path, settings.value("page_range", std::string()),
                                         settings.value("numbering_mode", std::string("off")),
                                         settings.value("numbering_start", 1));
        if (selected != fs::path(pdf_path)) {
            temporaries.emplace_back(selected);
        }
        paths.push_back(selected);
    }
    return merge_or_refuse(paths, output_path, not_ready);
}

} // namespace

fs::path DocumentManager::merge_preparations(const std::vector<std::string>& preparation_ids,
                                             const fs::path& output_path,
                                             std::optional<std::int64_t> max_source_bytes,
                                             const StopProbe& client_gone) {
    if (preparation_ids.empty()) {
        throw InvalidValueError("اختر ملفاً واحداً على الأقل للدمج");
    }
    constexpr const char* not_ready = "إحدى نسخ PDF لم يكتمل تجهيزها";
    std::vector<fs::path> paths;
    paths.reserve(preparation_ids.size());
    std::int64_t total = 0;
    for (const std::string& id : preparation_ids) {
        const std::optional<Json> preparation = store_.get_preparation(id);
        if (!preparation) {
            throw NotFoundError(id);
        }
        const std::string prepared_path = text_member(*preparation, "prepared_path");
        const std::optional<std::int64_t> size = regular_file_size(prepared_path);
        if (preparation->at("status") != "ready" || !size) {
            throw InvalidValueError(not_ready);
        }
        total += *size;
        if (max_source_bytes && total > *max_source_bytes) {
            throw InvalidValueError("إجمالي ملفات الدمج يتجاوز 250MB");
        }
        paths.emplace_back(prepared_path);
    }
    return heavy_work_.run(heavy_work_.budgets().preparation, client_gone,
                           [&] { return merge_or_refuse(paths, output_path, not_ready); });
}

fs::path
DocumentManager::merge_source_documents(const std::vector<std::pair<std::string, Json>>& entries,
                                        const fs::path& output_path, std::int64_t max_source_bytes,
                                        const StopProbe& client_gone) {
    const auto select_and_merge = [&] {
        return select_then_merge(store_, entries, output_path, max_source_bytes);
    };
    return heavy_work_.run(heavy_work_.budgets().preparation, client_gone, select_and_merge);
}

} // namespace orvik
