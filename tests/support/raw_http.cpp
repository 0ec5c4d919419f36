/*
 * Sends prepared request bytes over a RawSocket, collects whatever arrives until the server
 * closes, and picks header values out of that unparsed text.
 */
#include "support/raw_http.hpp"

#include "support/raw_socket.hpp"

#include <chrono>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orvik::testing {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string raw_exchange(int port, const std::string& request) {
    RawSocket socket(port);
    if (!socket.connected() || !socket.send(request)) {
        throw std::runtime_error("cannot send a raw request to port " + std::to_string(port));
    }
    // The result is not checked: a reply still open after two minutes is returned as far as it
    // arrived.
    socket.closed_within(std::chrono::minutes(2));
    return socket.received();
}

std::string raw_header(const std::string& reply, const std::string& name) {
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    // The colon keeps "content" from matching "Content-Type".
    const std::string wanted = lower(name) + ":";
    // Starting at the first line break skips the status line; a reply without one has no headers
    // to search.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            const std::size_t value = line.find_first_not_of(' ', wanted.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = end;
    }
    return {};
}

} // namespace orvik::testing
