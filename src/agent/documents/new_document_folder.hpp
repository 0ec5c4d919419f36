// The folder of a document being made by an upload or a combine, and its
// removal when making it fails.
#pragma once

#include <filesystem>
#include <string>

namespace orvik {

class DocumentManager;

namespace documents_api {

// Creates the document's folder; throws when it exists already.
std::filesystem::path create_document_folder(DocumentManager& documents,
                                             const std::string& document_id);

// Removes whatever was made of the document: its records, if any, and its folder.
void discard_document(DocumentManager& documents, const std::string& document_id,
                      const std::filesystem::path& folder);

} // namespace documents_api

} // namespace orvik
