// Rows the document tests need but the document API does not make: a print
// job on a preparation (which makes its document "in use"), and ready
// preparations or documents whose files are sparse files of a given size.
#pragma once

#include "common/json.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvik {
class JobStore;
}

namespace orvik::testing {

// Inserts a job row in `status` that prints `preparation_id`.
void insert_job(const std::filesystem::path& db_path, const std::string& preparation_id,
                const std::string& status);

// A sparse file of exactly `size` bytes (takes no disk space).
void make_sparse_file(const std::filesystem::path& path, std::int64_t size);

// A ready document whose PDF is `pdf_path`, and a ready preparation of it
// whose prepared file is `prepared_path`.
void insert_ready_document(JobStore& store, const std::string& id,
                           const std::filesystem::path& pdf_path);
void insert_ready_preparation(JobStore& store, const std::string& id,
                              const std::string& document_id,
                              const std::filesystem::path& prepared_path,
                              const Json& settings = Json::object());

} // namespace orvik::testing
