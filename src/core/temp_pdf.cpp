/*
 * Reserves uniquely named PDF files by creating them empty, and deletes files without reporting
 * failure. A name that is already taken leads to another random one, up to 16 times, while other
 * errors end the attempt at once.
 */
#include "core/temp_pdf.hpp"

#include "common/random.hpp"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvik {

std::filesystem::path create_temp_pdf(const std::filesystem::path& folder) {
    const std::filesystem::path dir =
        folder.empty() ? std::filesystem::temp_directory_path() : folder;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Twelve bytes encode to 16 characters, none of them a path separator, so the name stays
        // directly inside the folder.
        const auto random = secure_random_bytes(12);
        std::filesystem::path candidate =
            dir / ("orvik-" + base64url_encode(random.data(), random.size()) + ".pdf");
        // "x" makes fopen fail when the file exists (O_EXCL).
        std::FILE* file = std::fopen(candidate.string().c_str(), "wbx");
        if (file != nullptr) {
            // The empty file stays on disk and keeps the name reserved until a later step writes
            // to it.
            std::fclose(file);
            return candidate;
        }
        // A missing folder or denied access would fail the same way under a new name, so only a
        // name clash is retried.
        if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create a temporary PDF in " + dir.string());
        }
    }
    throw std::runtime_error("cannot create a unique temporary PDF in " + dir.string());
}

void remove_quietly(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace orvik
