/*
 * Sorts failures by type to tell a full disk from the rest, and copies files so that running out
 * of room surfaces as DiskFullError.
 */
#include "services/documents/disk_full.hpp"

#include "common/errors.hpp"
#include "services/store/sqlite/error.hpp"

#include <sqlite3.h>

#include <system_error>

namespace orvik {

namespace fs = std::filesystem;

bool is_disk_full_failure(const std::exception& failure) noexcept {
    if (dynamic_cast<const DiskFullError*>(&failure) != nullptr) {
        return true;
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        return is_disk_full(system->code());
    }
    if (const auto* database = dynamic_cast<const sqlite::SqliteError*>(&failure)) {
        // Extended SQLite result codes keep the primary code in their low byte, so the mask
        // matches both forms.
        return (database->code() & 0xff) == SQLITE_FULL;
    }
    return false;
}

void copy_file_over(const fs::path& from, const fs::path& to) {
    try {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& error) {
        std::error_code unknown;
        const auto needed = fs::file_size(from, unknown);
        const auto space = fs::space(to.parent_path(), unknown);
        if (is_disk_full(error.code()) || (!unknown && space.available < needed)) {
            throw DiskFullError();
        }
        // Passes on the original filesystem_error with its type, code and paths.
        throw;
    }
}

} // namespace orvik
