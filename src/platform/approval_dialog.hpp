// The native dialog that asks the user whether a web origin may pair.
#pragma once

#include <string>

namespace orvik::platform {

// Shows the dialog for `origin` (UTF-8) and returns whether the user
// approved. Where there is no such dialog the answer is always false.
bool approve_origin(const std::string& origin);

} // namespace orvik::platform
