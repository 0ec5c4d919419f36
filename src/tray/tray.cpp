#include "tray/tray.hpp"

#include "config/settings.hpp"
#include "platform/tray_icon.hpp"

namespace orvik {

bool start_tray(std::string_view version, int port) {
    if (config::environment_switch_on(config::DISABLE_TRAY_ENV)) {
        return false;
    }
    return platform::start_tray_icon(version, port);
}

} // namespace orvik
