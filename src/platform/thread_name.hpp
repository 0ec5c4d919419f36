// Names the calling thread for debuggers and process listings. Where the
// system limits the length (15 bytes on Linux), the name is cut.
#pragma once

#include <string>

namespace orvik::platform {

void set_current_thread_name(const std::string& name) noexcept;

} // namespace orvik::platform
