/*
 * Runs desktop programs for the tests and starts private X and D-Bus servers. Programs are looked
 * up on the PATH first, and run_tool then runs one within a time limit. Both server constructors
 * start a child process and poll until its socket shows up, or throw when that fails. Each child
 * is kept in a member, so it belongs to the object that started it.
 */
#include "desktop_tools.hpp"

#include "platform/linux/program_path.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

// Gathers all missing names instead of stopping at the first, so one skipped run tells everything
// there is to install.
std::optional<std::string> missing_programs(const std::vector<std::string>& names) {
    std::string missing;
    for (const auto& name : names) {
        if (!platform::find_program(name)) {
            missing += (missing.empty() ? "" : ", ") + name;
        }
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    return "not on the PATH: " + missing + " (scripts/install-deps.sh installs them)";
}

// The list is taken by value because its first entry is replaced by the full path that was found.
// It must not be empty.
std::optional<int> run_tool(std::vector<std::string> arguments, std::chrono::milliseconds limit) {
    const auto program = platform::find_program(arguments.front());
    if (!program) {
        throw std::runtime_error(arguments.front() + " is not on the PATH");
    }
    arguments.front() = program->string();
    const auto run = platform::run_process(arguments, limit);
    if (run.timed_out || !run.exit) {
        return std::nullopt;
    }
    return run.exit->exit_code;
}

PrivateDisplay::PrivateDisplay() {
    const auto xvfb = platform::find_program("Xvfb");
    if (!xvfb) {
        throw std::runtime_error("Xvfb is not on the PATH");
    }
    // Display numbers far from the usual ones; a number whose socket or lock
    // exists belongs to someone else.
    const int first = 140 + static_cast<int>(std::random_device{}() % 500);
    // The start lies between 140 and 639, so test runs side by side seldom meet, and up to 50
    // numbers are tried from there.
    for (int number = first; number < first + 50; ++number) {
        const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const std::filesystem::path lock = "/tmp/.X" + std::to_string(number) + "-lock";
        if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) {
            continue;
        }
        name_ = ":" + std::to_string(number);
        server_.emplace(platform::ChildProcess::start(
            {xvfb->string(), name_, "-nolisten", "tcp", "-screen", "0", "800x600x24"}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // This wait is also the pause between two looks at the socket. A result means that the
            // server has already ended.
            if (server_->wait_for(std::chrono::milliseconds(20))) {
                break; // lost the number to another server: try the next one
            }
            if (std::filesystem::exists(socket)) {
                return;
            }
        }
        // Reached when the server ended or ten seconds passed; the child is dropped before the
        // next number is tried.
        server_.reset();
    }
    throw std::runtime_error("no private X display could be started");
}

} // namespace orvik::testing

namespace orvik::testing {

namespace {

// Every failure is a plain false, so the caller can simply ask again until its deadline.
bool accepts_connections(const std::filesystem::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // The terminating zero must fit as well: with the 108 bytes that Linux gives sun_path, 107
    // characters are accepted and 108 are not.
    if (path.size() >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

} // namespace

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder) {
    const auto program = platform::find_program("dbus-daemon");
    if (!program) {
        throw std::runtime_error("dbus-daemon is not on the PATH");
    }
    const auto socket = folder / "session-bus";
    address_ = "unix:path=" + socket.string();
    // --nofork keeps the daemon in the very process started here; otherwise that process would end
    // at once and the wait below would take it for a failed start.
    daemon_.emplace(platform::ChildProcess::start(
        {program->string(), "--session", "--nofork", "--nopidfile", "--address=" + address_}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (daemon_->wait_for(std::chrono::milliseconds(20))) {
            throw std::runtime_error("dbus-daemon ended at start");
        }
        // The socket file appears at bind(), before the daemon listens.
        if (std::filesystem::exists(socket) && accepts_connections(socket)) {
            return;
        }
    }
    throw std::runtime_error("dbus-daemon did not start listening");
}

} // namespace orvik::testing
