// A raw HTTP/1.1 exchange over a loopback socket, for checks on the bytes of
// a reply's head that a client library would decode.
#pragma once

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

} // namespace orvik::testing
