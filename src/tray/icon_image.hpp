// The tray icon's picture: a white sheet with three lines on a green square.
#pragma once

#include "platform/tray_icon.hpp"

namespace orvik {

inline constexpr int ICON_SIZE = 64;

// The 64 x 64 RGBA picture of the tray icon.
platform::RgbaImage icon_image();

} // namespace orvik
