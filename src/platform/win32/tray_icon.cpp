#include "platform/tray_icon.hpp"

namespace orvik::platform {

// The notification-area icon is not built yet; the agent serves without one.
bool start_tray_icon(std::string_view, int) {
    return false;
}

} // namespace orvik::platform
