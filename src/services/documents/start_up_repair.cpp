/*
 * Brings the store and the folders on disk back into agreement after an interrupted run.
 * Unfinished records are failed first and their folders removed, then document folders are
 * compared with the ids the store still knows. Leftover exports and the temporary folders of ended
 * processes follow, outside the try block, so a store failure does not skip them.
 */
#include "services/documents/start_up_repair.hpp"

#include "common/logging.hpp"
#include "core/temporary_files.hpp"
#include "platform/folder_ownership.hpp"
#include "services/documents/document_manager.hpp"
#include "services/store/job_store.hpp"

#include <set>
#include <string>
#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

namespace {

const Logger& repair_log() {
    static const Logger logger("services.start_up_repair");
    return logger;
}

void fail_unfinished_work(JobStore& store, const fs::path& documents) {
    // The store returns the preparations it has just failed; their ids form the folder paths
    // below.
    const Json failed = store.fail_unfinished_work(INTERRUPTED_ANALYSIS, INTERRUPTED_PREPARATION);
    for (const Json& preparation : failed) {
        const fs::path folder = documents / preparation.value("document_id", std::string()) /
                                "preparations" / preparation.value("id", std::string());
        remove_folder_inside(documents, folder);
    }
}

void remove_folders_without_record(JobStore& store, const fs::path& documents) {
    // If this query throws, no folder has been touched yet, so a failed read is never taken for an
    // empty store.
    const std::vector<std::string> ids = store.document_ids();
    const std::set<std::string> owned(ids.begin(), ids.end());
    std::error_code error;
    // With the error code, a missing folder gives an empty range instead of an exception.
    for (const auto& entry : fs::directory_iterator(documents, error)) {
        std::error_code ignored;
        // is_directory follows links, so the symlink test is what keeps linked folders out of the
        // removal.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored) &&
            !owned.contains(entry.path().filename().string())) {
            remove_folder_inside(documents, entry.path());
        }
    }
}

void remove_stale_exports(const fs::path& exports) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(exports, error)) {
        std::error_code ignored;
        // Real subfolders stay. A link to a folder is removed as a link, its target untouched.
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) {
            fs::remove(entry.path(), ignored);
        }
    }
}

} // namespace

void repair_after_interruption(JobStore& store, const fs::path& data_dir) {
    const fs::path documents = data_dir / "documents";
    // One try covers both steps: if failing the records throws, the folder comparison is skipped
    // too.
    try {
        fail_unfinished_work(store, documents);
        remove_folders_without_record(store, documents);
    } catch (const std::exception& error) {
        repair_log().warning(std::string("Unable to repair interrupted documents: ") +
                             error.what());
    }
    remove_stale_exports(data_dir / "spool" / "exports");
    const auto report_ended = [](const platform::EndedProcess& process, const fs::path& folder) {
        repair_log().warning("Ended converter process " + std::to_string(process.id) + " (" +
                             process.executable.string() + ") left running in " + folder.string());
    };
    if (const std::size_t removed = remove_abandoned_temp_folders(report_ended); removed > 0) {
        repair_log().warning("Removed the temporary folders of " + std::to_string(removed) +
                             " ended processes");
    }
}

} // namespace orvik
