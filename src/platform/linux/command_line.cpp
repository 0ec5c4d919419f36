/*
 * Copies the arguments byte for byte, taking them as UTF-8 already.
 */
#include "platform/command_line.hpp"

namespace orvik::platform {

std::vector<std::string> utf8_arguments(int argc, const char* const* argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace orvik::platform
