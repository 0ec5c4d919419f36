// The program's arguments as UTF-8 text (Windows hands main() the ANSI code
// page's version, which loses letters outside it).
#pragma once

#include <string>
#include <vector>

namespace orvik::platform {

// All arguments, the program name first.
std::vector<std::string> utf8_arguments(int argc, const char* const* argv);

} // namespace orvik::platform
