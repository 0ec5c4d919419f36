/*
 * Rebuilds the arguments from the process's UTF-16 command line, since a narrow argv on Windows
 * can lose characters outside the ANSI code page; argv serves only when that parsing fails.
 */
#include "platform/command_line.hpp"

#include "platform/win32/utf16.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace orvik::platform {

namespace {

// CommandLineToArgvW returns pointers and strings in one block, so one LocalFree releases
// everything.
struct FreeLocal {
    void operator()(LPWSTR* arguments) const noexcept { LocalFree(arguments); }
};

} // namespace

std::vector<std::string> utf8_arguments(int argc, const char* const* argv) {
    int count = 0;
    const std::unique_ptr<LPWSTR, FreeLocal> wide(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!wide) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(win32::to_utf8(wide.get()[i]));
    }
    return arguments;
}

} // namespace orvik::platform
