#include "platform/tray_icon.hpp"

namespace orvik::platform {

// No notification area here; the agent serves without an icon.
bool start_tray_icon(std::string_view, int) {
    return false;
}

} // namespace orvik::platform
