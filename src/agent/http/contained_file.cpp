/*
 * Locates the file below the folder first, then opens it, and returns the path rebuilt from the
 * located base and relative parts.
 */
#include "agent/http/contained_file.hpp"

#include "platform/stored_file.hpp"

#include <system_error>

namespace orvik::http {

namespace fs = std::filesystem;

std::optional<fs::path> contained_regular_file(const fs::path& root, const fs::path& file) {
    const std::optional<platform::StoredLocation> location =
        platform::locate_stored_file(root, file);
    if (!location) {
        return std::nullopt;
    }
    const fs::path& base = location->base;
    const fs::path& relative = location->relative;
    // The same rule as every read of a stored file.
    const fs::path current = base / relative;
    // Only the success of the open counts; the opened file is dropped at once.
    if (!platform::StoredFile::open(base, current)) {
        return std::nullopt;
    }
    return current;
}

} // namespace orvik::http
