// Finding a program by name on the PATH, as a shell would, so that it can be
// started without one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvik::platform {

// The first executable file called `name` in the folders of PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

} // namespace orvik::platform
