// The notification-area icon facility.
#pragma once

#include <string_view>

namespace orvik::platform {

// Starts the icon on its own background thread and returns at once; false
// when no icon could be started (or the platform has none).
bool start_tray_icon(std::string_view version, int port);

} // namespace orvik::platform
