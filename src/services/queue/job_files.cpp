// A job's files and the periodic clean-up. An uploaded job owns its folder
// inside the spool folder; a job made from a preparation owns nothing.
#include "common/logging.hpp"

#include "platform/file_paths.hpp"
#include "services/queue/job_manager.hpp"
#include "services/store/job_store.hpp"
#include "services/store/record_members.hpp"

#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

// Removes a job's file when it lies inside the spool folder: a path stored
// in a row never makes the agent delete anything elsewhere.
void remove_file_quietly(const fs::path& spool_dir, const std::string& text) {
    const fs::path path = platform::path_from_utf8(text);
    std::error_code ignored;
    if (!text.empty() && fs::is_regular_file(path, ignored) &&
        is_strictly_inside(spool_dir, path)) {
        fs::remove(path, ignored);
    }
}

} // namespace

void JobManager::delete_job_files(const std::optional<Json>& job, bool clear_paths) {
    if (!job || !text_of(*job, "preparation_id").empty()) {
        return;
    }
    JobRecord files;
    files.source_path = text_of(*job, "source_path");
    files.prepared_path = text_of(*job, "prepared_path");
    remove_job_folder(files);
    if (clear_paths) {
        store_.update_job(text_of(*job, "id"),
                          {{"source_path", nullptr}, {"prepared_path", nullptr}});
    }
}

void JobManager::remove_job_folder(const JobRecord& job) const {
    if (job.made_from_preparation()) {
        return;
    }
    const std::string source = job.source_path.value_or("");
    const std::string prepared = job.prepared_path.value_or("");
    remove_file_quietly(spool_dir_, source);
    if (prepared != source) {
        remove_file_quietly(spool_dir_, prepared);
    }
    if (!source.empty()) {
        std::error_code ignored;
        const fs::path folder =
            fs::absolute(platform::path_from_utf8(source), ignored).parent_path();
        // Only a job's own folder strictly inside the spool folder, never the
        // spool folder itself or anything outside it.
        remove_folder_inside(spool_dir_, folder);
    }
}

void JobManager::cleanup() {
    for (const Json& job : store_.cleanup(options_.retention_days)) {
        delete_job_files(job);
    }
    if (options_.document_manager) {
        options_.document_manager->cleanup(options_.document_retention_hours);
    }
}

} // namespace orvik
