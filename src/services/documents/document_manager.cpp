// Construction, folder rules, deletion and expiry of documents.
#include "services/documents/document_manager.hpp"

#include "common/errors.hpp"
#include "common/logging.hpp"
#include "common/utf8_text.hpp"
#include "config/settings.hpp"
#include "services/documents/auto_converter.hpp"
#include "services/store/job_store.hpp"

#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

const std::set<std::string> OFFICE_EXTENSIONS = config::extensions_of(config::is_office, ".");
const std::set<std::string> IMAGE_EXTENSIONS = config::extensions_of(config::is_image, ".");

namespace {

// The logger is built on the first call rather than at program start, and later calls share it.
const Logger& manager_log() {
    static const Logger logger("services.document_manager");
    return logger;
}

// Makes a path absolute and follows the links in the part that exists; the rest may be missing. An
// empty result means that no absolute form could be made. When only the link step fails, the
// lexical form is used.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        return {};
    }
    fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

} // namespace

std::string truncate_error_text(std::string_view text, std::size_t max_characters) {
    return std::string(first_characters(text, max_characters));
}

bool is_strictly_inside(const fs::path& root, const fs::path& candidate) {
    const fs::path resolved_root = resolved(root);
    const fs::path resolved_candidate = resolved(candidate);
    // An unresolved path counts as outside, and so does one under another root name, such as a
    // different drive, which no relative path can reach.
    if (resolved_root.empty() || resolved_candidate.empty() ||
        resolved_root.root_name() != resolved_candidate.root_name()) {
        return false;
    }
    // With root /data/docs, candidate /data/docs/a/b gives "a/b", the root itself gives ".", and
    // /data/other gives "../other".
    const fs::path relative = resolved_candidate.lexically_relative(resolved_root);
    if (relative.empty() || relative == ".") {
        return false;
    }
    // Compares the whole first component, so a folder named "..a" still counts as inside.
    return *relative.begin() != "..";
}

bool remove_folder_inside(const fs::path& root, const fs::path& folder) {
    if (!is_strictly_inside(root, folder)) {
        return false;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return true;
}

DocumentManager::DocumentManager(JobStore& store, const fs::path& root_dir,
                                 OfficeConverter converter)
    : store_(store), root_dir_(fs::absolute(root_dir).lexically_normal()),
      converter_(std::move(converter)) {
    if (!converter_) {
        converter_ = [](const fs::path& input, const fs::path& output_dir) {
            return convert_to_pdf(input, output_dir);
        };
    }
    fs::create_directories(root_dir_);
}

fs::path DocumentManager::document_folder(const std::string& document_id) const {
    return root_dir_ / document_id;
}

bool DocumentManager::delete_document(const std::string& document_id) {
    if (store_.document_in_use(document_id)) {
        throw InvalidValueError("لا يمكن حذف المستند أثناء وجود مهمة طباعة نشطة مرتبطة به");
    }
    // The records go before the folder, so when the store throws, the files are still there.
    if (!store_.delete_document(document_id)) {
        return false;
    }
    // An empty id would name the root itself, which the strict test refuses to remove.
    remove_folder_inside(root_dir_, document_folder(document_id));
    return true;
}

void DocumentManager::cleanup(int retention_hours) {
    const Json expired = store_.expired_documents(retention_hours);
    for (const Json& document : expired) {
        const std::string id = document.value("id", std::string());
        try {
            // Tests again whether the document is in use; that refusal arrives as an exception, so
            // one busy document does not stop the loop.
            delete_document(id);
        } catch (const std::exception& error) {
            manager_log().warning("Could not remove expired document " + id + ": " + error.what());
        }
    }
}

} // namespace orvik
