// Desktop helpers for the tests: a private X server and the programs that
// look at it and type into it.
#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

// Why the named programs cannot all be found on the PATH, or nullopt.
std::optional<std::string> missing_programs(const std::vector<std::string>& names);

// Runs a program found on the PATH with a time limit; its exit code, or
// nullopt when it did not end by itself in time.
std::optional<int> run_tool(std::vector<std::string> arguments,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));

// An Xvfb server on a display number of its own, stopped with the object.
class PrivateDisplay {
  public:
    PrivateDisplay();
    const std::string& name() const noexcept { return name_; }

  private:
    std::string name_;
    std::optional<platform::ChildProcess> server_;
};

// A dbus-daemon of its own, listening on a socket in a temporary folder.
class PrivateSessionBus {
  public:
    explicit PrivateSessionBus(const std::filesystem::path& folder);
    // The address for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const noexcept { return address_; }

  private:
    std::string address_;
    std::optional<platform::ChildProcess> daemon_;
};

} // namespace orvik::testing
