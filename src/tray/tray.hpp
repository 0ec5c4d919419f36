// The tray indicator's entry point.
#pragma once

#include <string_view>

namespace orvik {

// Starts the tray icon unless ORVIK_PRINT_DISABLE_TRAY is "1"; returns at
// once, true when an icon was started.
bool start_tray(std::string_view version, int port);

} // namespace orvik
