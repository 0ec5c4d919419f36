// The test of a stored file against the signature its extension promises.
#pragma once

#include "services/documents/heavy_work.hpp"

#include <filesystem>
#include <string_view>

namespace orvik {

// Refuses with http::HttpError 422 when the file does not look like its
// extension: "%PDF-" for ".pdf", "PK" for the Office Open XML formats, the
// compound-file magic D0 CF 11 E0 for the old Office formats, and a complete
// decode for images. Other extensions pass untested. The decode is heavy
// work: it waits for a slot of `heavy_work`, runs within its preparation
// budget and stops when `client_gone` answers true; an image it cannot
// finish is refused like a damaged one.
void validate_file_signature(const std::filesystem::path& path, std::string_view extension,
                             HeavyWork& heavy_work, const StopProbe& client_gone);

} // namespace orvik
