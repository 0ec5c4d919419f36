// The tray menu as com.canonical.dbusmenu describes it: item 0 is the root,
// items 1..n the menu's entries in order.
#pragma once

#include "platform/tray_icon.hpp"

#include <gio/gio.h>

#include <vector>

namespace orvik::platform {

inline constexpr const char* DBUS_MENU_INTERFACE = "com.canonical.dbusmenu";
inline constexpr int DBUS_MENU_ROOT = 0;

// The item with dbusmenu id `id`, or nullptr for the root or an unknown id.
const TrayMenuItem* menu_item(const std::vector<TrayMenuItem>& menu, int id);

bool menu_has_item(const std::vector<TrayMenuItem>& menu, int id);

// The (ia{sv}av) layout of item `id` with its children down to `depth` levels
// (-1 for all), each carrying only `names` of its properties (all when empty).
// A floating reference.
GVariant* menu_layout(const std::vector<TrayMenuItem>& menu, int id, int depth,
                      const std::vector<std::string>& names);

// The a{sv} properties of item `id`, filtered like menu_layout. Floating.
GVariant* menu_properties(const std::vector<TrayMenuItem>& menu, int id,
                          const std::vector<std::string>& names);

} // namespace orvik::platform
