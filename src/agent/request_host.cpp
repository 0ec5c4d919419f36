/*
 * Compares a Host value with the loopback names and the port given, without resolving any name.
 */
#include "agent/request_host.hpp"

#include <array>
#include <string>

namespace orvik {

namespace {

bool same_ascii_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t index = 0; index < a.size(); ++index) {
        // Folds only A to Z, so the result does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[index]) != lower(b[index])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_agent_host(std::string_view host, int port) {
    // The colon is part of the suffix: for port 8080, "localhost:18080" does not match,
    // "LOCALHOST:8080" leaves "LOCALHOST", and a bare "localhost" is refused.
    const std::string suffix = ":" + std::to_string(port);
    if (port <= 0 || host.size() <= suffix.size() || !host.ends_with(suffix)) {
        return false;
    }
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    constexpr std::array<std::string_view, 3> LOOPBACK_NAMES{"127.0.0.1", "localhost", "[::1]"};
    for (const std::string_view loopback : LOOPBACK_NAMES) {
        if (same_ascii_text(name, loopback)) {
            return true;
        }
    }
    return false;
}

} // namespace orvik
