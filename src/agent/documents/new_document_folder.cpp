/*
 * Makes the folder that a new document is written into, and undoes a document whose making failed.
 */
#include "agent/documents/new_document_folder.hpp"

#include "services/documents/document_manager.hpp"

#include <stdexcept>

namespace orvik::documents_api {

namespace fs = std::filesystem;

fs::path create_document_folder(DocumentManager& documents, const std::string& document_id) {
    const fs::path folder = documents.document_folder(document_id);
    fs::create_directories(folder.parent_path());
    // create_directory returns false for a directory that is already there, so an id in use is
    // refused instead of sharing its folder.
    if (!fs::create_directory(folder)) {
        throw std::runtime_error("Document folder already exists: " + document_id);
    }
    return folder;
}

void discard_document(DocumentManager& documents, const std::string& document_id,
                      const fs::path& folder) {
    try {
        documents.delete_document(document_id);
    } catch (...) {
        // The folder goes below in any case.
    }
    remove_folder_inside(documents.root_dir(), folder);
}

} // namespace orvik::documents_api
