// Debian's package puts soffice under /usr/lib/libreoffice with a link in
// /usr/bin; the official packages install under /opt/libreofficeX.Y.
#include "platform/libreoffice_locator.hpp"

#include <algorithm>
#include <system_error>

namespace orvik::platform {

namespace {

// /opt/libreoffice*/program/soffice in name order.
std::vector<std::filesystem::path> official_package_programs() {
    std::vector<std::filesystem::path> programs;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/opt", error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.rfind("libreoffice", 0) == 0) {
            programs.push_back(it->path() / "program" / "soffice");
        }
    }
    std::sort(programs.begin(), programs.end());
    return programs;
}

} // namespace

std::vector<std::filesystem::path> libreoffice_program_candidates() {
    std::vector<std::filesystem::path> candidates{"/usr/bin/soffice",
                                                  "/usr/lib/libreoffice/program/soffice"};
    for (auto& program : official_package_programs()) {
        candidates.push_back(std::move(program));
    }
    return candidates;
}

} // namespace orvik::platform
