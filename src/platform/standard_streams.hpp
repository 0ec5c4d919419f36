// A process started without a console (or with closed descriptors) may lack
// standard output or error; writes to them must be discarded, not fail.
#pragma once

namespace orvik::platform {

// Replaces a missing standard output or error stream by the null device.
void repair_standard_streams();

} // namespace orvik::platform
