// The tray indicator: an icon that tells the user the agent runs, with a menu
// to open the agent's status in the browser and to stop the agent.
#pragma once

#include "platform/tray_icon.hpp"

#include <string>
#include <string_view>

namespace orvik {

inline constexpr std::string_view TRAY_IDENTIFIER = "OrvikPrintAgent";
inline constexpr std::string_view TRAY_TOOLTIP = "Orvik Print — يعمل في الخلفية";

// The address the status command opens: the agent's status page.
std::string status_url(int port);

// Opens the agent's status for `port` in the default browser.
void open_status(int port) noexcept;

// Removes the icon (a failure there is ignored) and ends the process at once
// with exit code 0: no stop hook, no destructors, other threads abandoned.
[[noreturn]] void stop_agent(platform::TrayIconControl& icon) noexcept;

// The icon with its identifier, picture, tooltip and menu.
platform::TrayIconDescription tray_icon_description(std::string_view version, int port);

// Starts the tray icon unless ORVIK_PRINT_DISABLE_TRAY is "1"; returns at
// once, true when an icon was started.
bool start_tray(std::string_view version, int port);

} // namespace orvik
