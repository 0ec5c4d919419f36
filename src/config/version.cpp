#include "config/settings.hpp"

#include "orvik_version.hpp"

namespace orvik::config {

// Only this file sees the configured version, so another version rebuilds
// one object and relinks.
const std::string_view APP_VERSION = ORVIK_APP_VERSION_TEXT;

} // namespace orvik::config
