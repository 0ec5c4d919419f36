// The signed-in user's home directory.
#pragma once

#include <filesystem>

namespace orvik::platform {

// USERPROFILE on Windows; HOME, else the password database, elsewhere.
// Empty when none is known.
std::filesystem::path home_directory();

} // namespace orvik::platform
