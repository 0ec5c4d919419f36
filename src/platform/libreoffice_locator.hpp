// Where LibreOffice's command-line program is looked for on this system.
#pragma once

#include <filesystem>
#include <vector>

namespace orvik::platform {

// Candidate paths of soffice in the order they are tried; they need not exist.
std::vector<std::filesystem::path> libreoffice_program_candidates();

} // namespace orvik::platform
