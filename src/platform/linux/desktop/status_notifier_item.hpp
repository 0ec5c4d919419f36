// The tray icon on Linux desktops: an org.kde.StatusNotifierItem with its menu
// (com.canonical.dbusmenu), exported on the session bus and registered with
// the desktop's StatusNotifierWatcher. Its bus connection and loop run on a
// thread of its own named "orvik-print-tray"; menu actions run there too.
#pragma once

#include "platform/tray_icon.hpp"

#include <memory>
#include <string>
#include <thread>

namespace orvik::platform {

inline constexpr const char* ITEM_OBJECT_PATH = "/StatusNotifierItem";
inline constexpr const char* MENU_OBJECT_PATH = "/MenuBar";

class StatusNotifierItem final : public TrayIconControl {
  public:
    // Shows the icon, returning once the watcher has accepted it. Throws
    // std::runtime_error when there is no session bus or no watcher on it.
    explicit StatusNotifierItem(TrayIconDescription description);
    // Removes the icon and ends its thread, unless an action is running
    // there, in which case the icon is only removed.
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void remove() noexcept override;

    // The item's name on the bus, as given to the watcher.
    const std::string& bus_name() const noexcept;

    struct State;

  private:
    std::unique_ptr<State> state_;
    std::thread thread_;
};

} // namespace orvik::platform
