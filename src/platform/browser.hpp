// Opening an address in the user's default web browser.
#pragma once

#include <string>

namespace orvik::platform {

// Hands `url` to the desktop's default browser without waiting for it and
// without looking at the outcome.
void open_in_browser(const std::string& url) noexcept;

} // namespace orvik::platform
