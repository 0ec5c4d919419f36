// The two places LibreOffice's Windows installers use.
#include "platform/libreoffice_locator.hpp"

namespace orvik::platform {

std::vector<std::filesystem::path> libreoffice_program_candidates() {
    return {
        std::filesystem::path(L"C:\\Program Files\\LibreOffice\\program\\soffice.exe"),
        std::filesystem::path(L"C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"),
    };
}

} // namespace orvik::platform
