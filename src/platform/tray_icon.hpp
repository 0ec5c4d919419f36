// The notification-area icon facility.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvik::platform {

// Pixels in rows from the top-left corner, four bytes each: red, green, blue,
// alpha.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// What a menu action may do with the icon that runs it.
class TrayIconControl {
  public:
    virtual ~TrayIconControl() = default;
    // Takes the icon off the screen and ends its loop; never throws.
    virtual void remove() noexcept = 0;
};

struct TrayMenuItem {
    std::string text; // UTF-8; unused for a separator
    bool separator = false;
    bool enabled = true;
    // Shown in the distinguished style and run when the icon itself is activated.
    bool is_default = false;
    // Runs on the icon's own thread; absent for an item without an action.
    std::function<void(TrayIconControl&)> action;
};

struct TrayIconDescription {
    std::string identifier;
    std::string tooltip;
    RgbaImage image;
    std::vector<TrayMenuItem> menu;
};

// Shows the icon for the rest of the process, with its loop on a background
// thread named "orvik-print-tray", and returns at once; false when no icon
// could be shown.
bool start_tray_icon(TrayIconDescription description);

} // namespace orvik::platform
