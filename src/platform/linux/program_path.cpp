/*
 * Walks the folders of PATH from left to right and returns the first executable regular file with
 * the given name.
 */
#include "platform/linux/program_path.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace orvik::platform {

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) {
        return std::nullopt;
    }
    const std::string folders(path);
    std::size_t start = 0;
    // Runs once more when start equals the size, as after the colon ending "/bin:"; the last
    // folder sets start to size + 1.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const auto candidate = std::filesystem::path(folder) / name;
            std::error_code error;
            // Directories can pass X_OK too, hence the file check.
            if (std::filesystem::is_regular_file(candidate, error) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace orvik::platform
