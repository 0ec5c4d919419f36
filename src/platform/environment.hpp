// The process environment as UTF-8 text (Windows keeps it in UTF-16; its
// narrow getenv answers in the ANSI code page).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik::platform {

// The value of the environment variable `name`, or nothing when it is unset.
std::optional<std::string> environment_variable(std::string_view name);

} // namespace orvik::platform
