/*
 * Describes the tray icon and its menu and hands the description to the platform layer, which
 * starts the icon. start_tray checks the environment switch first, so a disabled tray builds
 * nothing. The menu's actions are closures that run later, when an item is chosen, and lead to
 * open_status or stop_agent.
 */
#include "tray/tray.hpp"

#include "config/settings.hpp"
#include "platform/browser.hpp"
#include "tray/icon_image.hpp"

#include <cstdlib>

namespace orvik {

std::string status_url(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/status";
}

void open_status(int port) noexcept {
    // The function is noexcept, so an exception leaving it would end the agent; a browser that
    // fails to open is ignored instead.
    try {
        platform::open_in_browser(status_url(port));
    } catch (...) {
    }
}

void stop_agent(platform::TrayIconControl& icon) noexcept {
    icon.remove();
    std::_Exit(0);
}

platform::TrayIconDescription tray_icon_description(std::string_view version, int port) {
    platform::TrayIconDescription description;
    description.identifier = std::string(TRAY_IDENTIFIER);
    description.tooltip = std::string(TRAY_TOOLTIP);
    description.image = icon_image();

    platform::TrayMenuItem title;
    title.text = "Orvik Print " + std::string(version) + " — يعمل";
    title.enabled = false;

    platform::TrayMenuItem status;
    status.text = "فحص حالة الاتصال";
    status.is_default = true;
    // The port is captured by value because the action outlives this call.
    status.action = [port](platform::TrayIconControl&) { open_status(port); };

    platform::TrayMenuItem separator;
    separator.separator = true;

    platform::TrayMenuItem stop;
    stop.text = "إيقاف Orvik Print";
    stop.action = [](platform::TrayIconControl& icon) { stop_agent(icon); };

    description.menu = {title, status, separator, stop};
    return description;
}

bool start_tray(std::string_view version, int port) {
    if (config::environment_switch_on(config::DISABLE_TRAY_ENV)) {
        return false;
    }
    return platform::start_tray_icon(tray_icon_description(version, port));
}

} // namespace orvik
