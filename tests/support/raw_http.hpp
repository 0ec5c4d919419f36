// A raw HTTP/1.1 exchange over a loopback socket, for checks on the bytes of
// a reply's head that a client library would decode.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::testing {

// Sends `request` (complete, with "Connection: close") to 127.0.0.1:port and
// returns everything the server sent until it closed the connection.
std::string raw_exchange(int port, const std::string& request);

// The value of the first header `name` (case-insensitive) in a raw reply's
// head, exactly as sent.
std::string raw_header(const std::string& reply, const std::string& name);

class RawSocket;

// One reply read off a connection that may carry more.
struct RawReply {
    int status = 0;
    std::string head; // the status line and the headers
    std::string body;
    std::string header(const std::string& name) const { return raw_header(head, name); }
};

// Reads the reply that begins at `offset` of what `socket` has received (a
// head and a Content-Length body), waiting at most `wait`, and moves
// `offset` past it. nullopt when no whole reply came.
std::optional<RawReply> read_raw_reply(RawSocket& socket, std::size_t& offset,
                                       std::chrono::milliseconds wait);

} // namespace orvik::testing
