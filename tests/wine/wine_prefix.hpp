// The Windows executables of the Windows build (scripts/build-windows.sh)
// run under Wine, headless, in a Wine prefix of their own whose Windows user
// has an Arabic name, so that the profile, LOCALAPPDATA and TEMP hold
// Arabic letters as they do for many of our users.
//
// These cases own the agent's fixed port 127.0.0.1:8008; tests/wine/run.sh
// runs them in a network namespace of their own (scripts/test.sh's Windows
// step) and sets ORVIK_WINE_TESTS=1. Anywhere else they are skipped, saying
// why.
#pragma once

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

// The Windows user of the prefixes (USER when Wine creates the profile).
inline constexpr const char* WINDOWS_USER = "عبدالله";

// The folder holding orvik-print-agent.exe and orvik-impose.exe:
// ORVIK_WINDOWS_BUILD_DIR, else build-windows in the source tree.
std::filesystem::path windows_build_dir();

// True when tests/wine/run.sh started the cases (ORVIK_WINE_TESTS=1).
bool wine_tests_requested();
// What the cases lack here (Wine, the Windows build); nullopt when nothing.
std::optional<std::string> wine_missing();

// "Z:\..." for a path of this machine (Wine maps Z: to /).
std::string windows_path(const std::filesystem::path& unix_path);

class WinePrefix {
  public:
    // Creates a fresh prefix under windows_build_dir()/wine-tests.
    WinePrefix();
    // Stops the prefix's processes and removes it.
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // C:\users\<WINDOWS_USER> on this machine.
    std::filesystem::path profile() const;
    // LOCALAPPDATA\OrvikPrintAgent, the agent's default data directory.
    std::filesystem::path default_data_dir() const;
    // A file for the standard output and error of the programs started here.
    std::filesystem::path log_file() const { return root_.path() / "wine.log"; }

    // Starts a Windows program under Wine; `variables` come on top of the
    // prefix's environment. Output goes to log_file().
    platform::ChildProcess start(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& variables = {}) const;
    // Runs one to its end (killed after `timeout`).
    platform::ProcessRun run(const std::vector<std::string>& arguments,
                             std::chrono::milliseconds timeout,
                             const std::map<std::string, std::string>& variables = {}) const;
    std::string log() const;
    // Waits until every Windows program of the prefix has ended; false when
    // some still run after `timeout`.
    bool wait_until_no_program_runs(std::chrono::milliseconds timeout) const;

  private:
    std::vector<std::string> command(const std::vector<std::string>& arguments) const;
    platform::ProcessOptions options(const std::map<std::string, std::string>& variables) const;

    TempDir root_;
    std::filesystem::path prefix_;
};

} // namespace orvik::testing
