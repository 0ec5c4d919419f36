#include "platform/tray_icon.hpp"

#include "platform/linux/desktop/status_notifier_item.hpp"

#include <exception>

namespace orvik::platform {

bool start_tray_icon(TrayIconDescription description) {
    try {
        // The icon stays for the rest of the process; its thread does not keep
        // the process alive.
        static_cast<void>(new StatusNotifierItem(std::move(description)));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace orvik::platform
